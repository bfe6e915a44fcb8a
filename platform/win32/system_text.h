// The program's texts handed to and taken from the wide Windows entry points: every conversion
// goes through text/.
#pragma once

#include <windows.h>

#include <cstdint>

#include "text/text.h"

// The wide form of a program text, for the length of one call.
class WideText {
public:
    explicit WideText(const char* text) { text::ToWide(text, buffer_, text::kWideBufferSize); }
    WideText(const WideText&) = delete;
    WideText& operator=(const WideText&) = delete;
    const wchar_t* Get() const { return reinterpret_cast<const wchar_t*>(buffer_); }

private:
    char16_t buffer_[text::kWideBufferSize];
};

// The program's form of a wide system text; false when it does not fit in size bytes.
inline bool ProgramText(const wchar_t* wide, char* out, size_t size) {
    return text::FromWide(reinterpret_cast<const char16_t*>(wide), out, size);
}

// RegQueryValueEx for the program: a string value (REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ) in the
// program's form up to its first zero, with its terminator; any other type as its raw bytes. On
// entry *size is the buffer's size; ERROR_MORE_DATA when the value does not fit (data then holds
// nothing), else *size is the bytes written.
LONG QueryValueAsProgramText(HKEY key, const char* name, unsigned char* data, DWORD* size);

// RegOpenKeyEx with KEY_READ for a program text.
LONG OpenKeyForRead(HKEY root, const char* subkey, HKEY* key, REGSAM view = 0);

// GetShortPathName for a program text, in the program's form: its length, 0 on failure; a result
// of outSize or more is the size needed (out was not written).
uint32_t ShortPathAsProgramText(const char* path, char* out, uint32_t outSize);

// platform::FileNameHash and platform::HashFolderNames for the Windows worlds: each name upper-
// cased by the file system's rules (LCMapString without linguistic casing), as NTFS and Wine
// match names.
uint64_t WideFileNameHash(const char* name);
bool HashWideFolderNames(const char* folder, void (*add)(void* context, uint64_t hash), void* context);
