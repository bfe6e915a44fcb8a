// Windows code pages, one implementation per system: Windows' own tables where the program runs,
// iconv on the host. Used by text.cpp only.
#pragma once

#include <cstddef>

namespace text::codepage {

constexpr unsigned kJapanese = 932;

// Converts length bytes of codePage as Windows' MultiByteToWideChar(codePage, 0) does: under code
// page 932 an undefined or incomplete double-byte character becomes U+30FB. Returns the units
// written; 0 when they would be more than outUnits (out then holds nothing of use) or when the
// code page is unknown.
std::size_t Decode(unsigned codePage, const char* bytes, std::size_t length, char16_t* out, std::size_t outUnits);

// The codePage form of length UTF-16 units, when every unit converts exactly (no best-fit
// look-alike, the same text back when decoded). Returns the bytes written, 0 when it does not
// convert exactly or does not fit in outSize.
std::size_t EncodeExact(unsigned codePage, const char16_t* wide, std::size_t length, char* out, std::size_t outSize);

}  // namespace text::codepage
