// Windows code pages as glibc's iconv converts them, with Windows' answers where iconv has none:
// the conversions the host builds' tables are made from, and the measure the tables are tested
// against. The same contract as text/code_page.h.
#pragma once

#include <cstddef>

namespace codepage_iconv {

std::size_t Decode(unsigned codePage, const char* bytes, std::size_t length, char16_t* out, std::size_t outUnits);
std::size_t EncodeExact(unsigned codePage, const char16_t* wide, std::size_t length, char* out, std::size_t outSize);

}  // namespace codepage_iconv
