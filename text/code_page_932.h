// Code page 932 itself, one implementation per system: Windows' own tables where the program
// runs, iconv on the host. Used by text.cpp only.
#pragma once

#include <cstddef>

namespace text::cp932 {

// Converts length bytes of code page 932 as Windows' MultiByteToWideChar(932, 0) does: an
// undefined or incomplete double-byte character becomes U+30FB. Returns the units written; 0 when
// they would be more than outUnits (out then holds nothing of use).
std::size_t Decode(const char* bytes, std::size_t length, char16_t* out, std::size_t outUnits);

// The code page 932 form of length UTF-16 units, when every unit converts exactly (no best-fit
// look-alike, the same text back when decoded). Returns the bytes written, 0 when it does not
// convert exactly or does not fit in outSize.
std::size_t EncodeExact(const char16_t* wide, std::size_t length, char* out, std::size_t outSize);

}  // namespace text::cp932
