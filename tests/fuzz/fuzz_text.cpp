// Text conversions: any program text, into buffers of any size, never writes past the buffer and
// always ends with a terminator; any UTF-16 text the program takes in comes back out unchanged.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "text/text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const std::size_t outSize = 1 + data[0] % 64;

    // The input as program text (bytes up to the first zero).
    const std::string program(reinterpret_cast<const char*>(data + 1), size - 1);
    std::vector<char16_t> wide(outSize + 8, u'X');
    const std::size_t units = text::ToWide(program.c_str(), wide.data(), outSize);
    if (units >= outSize || wide[units] != 0) std::abort();
    for (std::size_t i = outSize; i < wide.size(); ++i) {
        if (wide[i] != u'X') std::abort();
    }

    // The input as UTF-16 (little-endian pairs up to the first zero unit).
    std::u16string system;
    for (std::size_t i = 1; i + 1 < size; i += 2) {
        const char16_t unit = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
        if (unit == 0) break;
        system += unit;
    }
    std::vector<char> held(system.size() * text::kEscapeSize + 1);
    if (!text::FromWide(system.c_str(), held.data(), held.size())) std::abort();
    std::vector<char16_t> back(system.size() + 1);
    if (text::ToWide(held.data(), back.data(), back.size()) != system.size()) std::abort();
    if (std::u16string(back.data(), system.size()) != system) std::abort();
    return 0;
}
