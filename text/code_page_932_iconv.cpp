// Code page 932 through iconv, for the host builds (unit tests, the publisher's tool on Linux),
// with Windows' answers where iconv has none: the single bytes Windows maps to private-use
// characters, and U+30FB for an undefined or incomplete double-byte character.
#include <iconv.h>

#include <cerrno>

#include "text/code_page_932.h"

namespace text::cp932 {

namespace {

constexpr char16_t kDefaultUnit = 0x30FB;
constexpr std::size_t kRoundTripUnits = 4096;

bool IsLeadByte(unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }

// One converter per direction for the process's life: the host tools are single-threaded.
iconv_t Converter(bool toWide) {
    static iconv_t decoder = iconv_open("UTF-16LE", "CP932");
    static iconv_t encoder = iconv_open("CP932", "UTF-16LE");
    return toWide ? decoder : encoder;
}

// length bytes (at most 2) through iconv into one unit; false when iconv has no such character.
bool DecodeCharacter(const unsigned char* bytes, std::size_t length, char16_t* unit) {
    iconv_t converter = Converter(true);
    if (converter == reinterpret_cast<iconv_t>(-1)) return false;
    char* in = const_cast<char*>(reinterpret_cast<const char*>(bytes));
    std::size_t left = length;
    unsigned char buffer[4];
    char* o = reinterpret_cast<char*>(buffer);
    std::size_t room = sizeof buffer;
    const std::size_t result = iconv(converter, &in, &left, &o, &room);
    iconv(converter, nullptr, nullptr, nullptr, nullptr);
    if (result == static_cast<std::size_t>(-1) || left != 0 || room != 2) return false;
    *unit = static_cast<char16_t>(buffer[0] | (buffer[1] << 8));
    return true;
}

char16_t DecodeSingle(unsigned char c) {
    if (c < 0x80) return c;
    if (c >= 0xA1 && c <= 0xDF) return static_cast<char16_t>(0xFF61 + (c - 0xA1));  // half-width katakana
    if (c == 0x80) return 0x0080;
    if (c == 0xA0) return 0xF8F0;
    if (c >= 0xFD) return static_cast<char16_t>(0xF8F1 + (c - 0xFD));
    return kDefaultUnit;  // a lead byte with nothing after it
}

}  // namespace

std::size_t Decode(const char* bytes, std::size_t length, char16_t* out, std::size_t outUnits) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes);
    std::size_t units = 0;
    std::size_t i = 0;
    while (i < length) {
        if (units == outUnits) return 0;
        if (IsLeadByte(p[i]) && i + 1 < length) {
            char16_t unit = 0;
            out[units++] = DecodeCharacter(p + i, 2, &unit) ? unit : kDefaultUnit;
            i += 2;
        } else {
            out[units++] = DecodeSingle(p[i]);
            ++i;
        }
    }
    return units;
}

std::size_t EncodeExact(const char16_t* wide, std::size_t length, char* out, std::size_t outSize) {
    if (length == 0 || outSize == 0 || length > kRoundTripUnits) return 0;
    iconv_t converter = Converter(false);
    if (converter == reinterpret_cast<iconv_t>(-1)) return 0;
    unsigned char little[2 * kRoundTripUnits];
    for (std::size_t i = 0; i < length; ++i) {
        little[2 * i] = static_cast<unsigned char>(wide[i] & 0xFF);
        little[2 * i + 1] = static_cast<unsigned char>(wide[i] >> 8);
    }
    char* in = reinterpret_cast<char*>(little);
    std::size_t left = 2 * length;
    char* o = out;
    std::size_t room = outSize;
    const std::size_t result = iconv(converter, &in, &left, &o, &room);
    iconv(converter, nullptr, nullptr, nullptr, nullptr);
    if (result == static_cast<std::size_t>(-1) || left != 0) return 0;
    const std::size_t bytes = outSize - room;
    // Only a form that reads back as the same text names the same file.
    char16_t back[kRoundTripUnits];
    if (Decode(out, bytes, back, kRoundTripUnits) != length) return 0;
    for (std::size_t i = 0; i < length; ++i) {
        if (back[i] != wide[i]) return 0;
    }
    return bytes;
}

}  // namespace text::cp932
