#include "platform/win32/system_text.h"

#include <cstring>

#include "platform/name_hash.h"

LONG QueryValueAsProgramText(HKEY key, const char* name, unsigned char* data, DWORD* size) {
    // Larger than any value the program accepts, in any form.
    constexpr DWORD kReadUnits = 2 * text::kTextBufferSize;
    wchar_t value[kReadUnits + 1];
    DWORD type = 0;
    DWORD bytes = kReadUnits * sizeof(wchar_t);
    const LONG status =
        RegQueryValueExW(key, WideText(name).Get(), nullptr, &type, reinterpret_cast<BYTE*>(value), &bytes);
    if (status != ERROR_SUCCESS) return status;
    if (type != REG_SZ && type != REG_EXPAND_SZ && type != REG_MULTI_SZ) {
        if (bytes > *size) return ERROR_MORE_DATA;
        memcpy(data, value, bytes);
        *size = bytes;
        return ERROR_SUCCESS;
    }
    value[bytes / sizeof(wchar_t)] = L'\0';  // stored without a terminator, or with an odd byte
    char converted[2 * text::kTextBufferSize * text::kEscapeSize];
    if (!ProgramText(value, converted, sizeof converted)) return ERROR_MORE_DATA;
    const DWORD length = static_cast<DWORD>(strlen(converted)) + 1;
    if (length > *size) return ERROR_MORE_DATA;
    memcpy(data, converted, length);
    *size = length;
    return ERROR_SUCCESS;
}

LONG OpenKeyForRead(HKEY root, const char* subkey, HKEY* key, REGSAM view) {
    return RegOpenKeyExW(root, WideText(subkey).Get(), 0, KEY_READ | view, key);
}

uint32_t ShortPathAsProgramText(const char* path, char* out, uint32_t outSize) {
    wchar_t shortForm[text::kWideBufferSize];
    const DWORD units = GetShortPathNameW(WideText(path).Get(), shortForm, text::kWideBufferSize);
    if (units == 0) return 0;
    char converted[text::kTextBufferSize];
    if (units >= text::kWideBufferSize || !ProgramText(shortForm, converted, sizeof converted)) {
        return outSize;  // too long for any buffer of the program
    }
    const uint32_t length = static_cast<uint32_t>(strlen(converted));
    if (length >= outSize) return length + 1;
    memcpy(out, converted, length + 1);
    return length;
}

namespace {

uint64_t UpperCasedHash(const wchar_t* name, int length) {
    wchar_t upper[MAX_PATH * 4];
    const int written =
        length == 0 ? 0 : LCMapStringW(LOCALE_INVARIANT, LCMAP_UPPERCASE, name, length, upper, MAX_PATH * 4);
    // A name the mapping cannot take (none is longer than 255 units) is hashed as it is: a name
    // the folder holds is then merely looked for on the disk.
    if (written <= 0) return NameHashOf(name, static_cast<std::size_t>(length) * sizeof(wchar_t));
    return NameHashOf(upper, static_cast<std::size_t>(written) * sizeof(wchar_t));
}

}  // namespace

uint64_t WideFileNameHash(const char* name) {
    const WideText wide(name);
    return UpperCasedHash(wide.Get(), lstrlenW(wide.Get()));
}

bool HashWideFolderNames(const char* folder, void (*add)(void* context, uint64_t hash), void* context) {
    // A program text of n bytes is at most n units: a folder that fits a text fits here whole.
    if (std::strlen(folder) >= text::kTextBufferSize) return false;
    char16_t pattern[text::kWideBufferSize + 2];
    const std::size_t length = text::ToWide(folder, pattern, text::kWideBufferSize);
    pattern[length] = u'\\';
    pattern[length + 1] = u'*';
    pattern[length + 2] = u'\0';
    WIN32_FIND_DATAW data;
    HANDLE listing = FindFirstFileW(reinterpret_cast<const wchar_t*>(pattern), &data);
    if (listing == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
    }
    do {
        const wchar_t* name = data.cFileName;
        if (lstrcmpW(name, L".") != 0 && lstrcmpW(name, L"..") != 0) add(context, UpperCasedHash(name, lstrlenW(name)));
    } while (FindNextFileW(listing, &data));
    const bool whole = GetLastError() == ERROR_NO_MORE_FILES;
    FindClose(listing);
    return whole;
}
