// Code pages through Windows' own tables: the conversion Windows itself applies to the ANSI entry
// points of a system with that code page.
#include <windows.h>

#include "text/code_page.h"

namespace text::codepage {

namespace {
constexpr std::size_t kRoundTripUnits = 4096;
}  // namespace

std::size_t Decode(unsigned codePage, const char* bytes, std::size_t length, char16_t* out, std::size_t outUnits) {
    if (length == 0 || outUnits == 0) return 0;
    const int units = MultiByteToWideChar(codePage, 0, bytes, static_cast<int>(length),
                                          reinterpret_cast<wchar_t*>(out), static_cast<int>(outUnits));
    return units > 0 ? static_cast<std::size_t>(units) : 0;
}

std::size_t EncodeExact(unsigned codePage, const char16_t* wide, std::size_t length, char* out, std::size_t outSize) {
    if (length == 0 || outSize == 0 || length > kRoundTripUnits) return 0;
    BOOL usedDefault = FALSE;
    // UTF-7 and UTF-8 take neither flag nor default-character report; their forms are exact anyway.
    const bool utf = codePage == CP_UTF7 || codePage == CP_UTF8;
    const int bytes = WideCharToMultiByte(codePage, utf ? 0 : WC_NO_BEST_FIT_CHARS,
                                          reinterpret_cast<const wchar_t*>(wide), static_cast<int>(length), out,
                                          static_cast<int>(outSize), nullptr, utf ? nullptr : &usedDefault);
    if (bytes <= 0 || usedDefault) return 0;
    // Only a form that reads back as the same text names the same file.
    char16_t back[kRoundTripUnits];
    const std::size_t units = Decode(codePage, out, static_cast<std::size_t>(bytes), back, kRoundTripUnits);
    if (units != length) return 0;
    for (std::size_t i = 0; i < length; ++i) {
        if (back[i] != wide[i]) return 0;
    }
    return static_cast<std::size_t>(bytes);
}

}  // namespace text::codepage
