// info.txt reader: any bytes give a table whose values are at most 254 bytes, each followed by
// two zero bytes, with every absent slot empty; and the bytes held in memory (as the updater reads
// info.txt) give the very tokens a file read in parts gives.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "settings/info_tokens.h"
#include "settings/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::FILE* file = fmemopen(const_cast<uint8_t*>(data), size, "rb");
    if (size == 0) file = std::fopen("/dev/null", "rb");
    if (file == nullptr) return 0;
    ResetSettings();
    ReadInfoFrom(file);
    std::fclose(file);
    for (int slot = 0; slot < kSettingSlotCount; ++slot) {
        const char* value = g_settingValues[slot];
        const std::size_t length = strnlen(value, kSettingFieldSize);
        if (length > kMaxSettingValueLength || value[length + 1] != '\0') std::abort();
        if (g_settingPresent[slot] != 0 && g_settingPresent[slot] != 1) std::abort();
        if (g_settingPresent[slot] == 0 && length != 0) std::abort();
        // A value never holds whitespace: it is one token.
        for (std::size_t i = 0; i < length; ++i) {
            const unsigned char c = static_cast<unsigned char>(value[i]);
            if (c == ' ' || (c >= 0x09 && c <= 0x0D) || c == 0x1A) std::abort();
        }
    }
    // The same bytes in memory and through a file, token by token.
    std::FILE* again = size == 0 ? std::fopen("/dev/null", "rb") : fmemopen(const_cast<uint8_t*>(data), size, "rb");
    if (again == nullptr) return 0;
    InfoTokenReader fromFile(again);
    InfoTokenReader fromMemory(reinterpret_cast<const char*>(data), size);
    InfoToken a{};
    InfoToken b{};
    for (;;) {
        const bool gotA = fromFile.Read(&a);
        const bool gotB = fromMemory.Read(&b);
        if (gotA != gotB) std::abort();
        if (!gotA) break;
        if (a.bytes != b.bytes || a.overLong != b.overLong || std::strcmp(a.text, b.text) != 0) std::abort();
    }
    std::fclose(again);
    return 0;
}
