#include "platform/win32/system_text.h"

#include <cstring>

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

LONG OpenKeyForRead(HKEY root, const char* subkey, HKEY* key) {
    return RegOpenKeyExW(root, WideText(subkey).Get(), 0, KEY_READ, key);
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
