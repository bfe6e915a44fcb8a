// Code pages through iconv, the source of the host builds' tables (generate.cpp), with Windows'
// answers where iconv has none: under code page 932 the single bytes Windows maps to
// private-use characters and U+30FB for an undefined or incomplete double-byte character; under
// the single-byte code pages the bytes they leave undefined as U+0080 to U+00FF (as code page
// 1252 passes 0x81, 0x8D, 0x8F, 0x90 and 0x9D). Elsewhere a byte iconv cannot convert becomes '?',
// which never reads back as that byte, so such a form never counts as exact.
#include <iconv.h>

#include <cerrno>
#include <cstdio>

#include "tools/code_page_tables/code_page_iconv.h"

namespace codepage_iconv {

namespace {

constexpr unsigned kJapanese = 932;
constexpr char16_t kJapaneseDefaultUnit = 0x30FB;
constexpr char16_t kQuestionMark = 0x3F;
constexpr std::size_t kRoundTripUnits = 4096;

bool IsJapaneseLeadByte(unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }

bool IsSingleByte(unsigned codePage) { return codePage == 874 || (codePage >= 1250 && codePage <= 1258); }

struct Converters {
    iconv_t toWide;
    iconv_t fromWide;
};

const iconv_t kNoConverter = reinterpret_cast<iconv_t>(-1);

// One pair of converters per code page for the process's life (a few code pages at most: the
// host tools are single-threaded and ask for one or two). Unusable converters for a code page
// iconv does not know, or beyond the table.
Converters ConvertersFor(unsigned codePage) {
    struct Opened {
        unsigned codePage;
        Converters converters;
    };
    static Opened opened[16];
    static std::size_t count = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (opened[i].codePage == codePage) return opened[i].converters;
    }
    if (count == sizeof opened / sizeof opened[0]) return Converters{kNoConverter, kNoConverter};
    char name[32];
    if (codePage == 65001) {
        std::snprintf(name, sizeof name, "UTF-8");
    } else {
        std::snprintf(name, sizeof name, "CP%u", codePage);
    }
    opened[count] = Opened{codePage, Converters{iconv_open("UTF-16LE", name), iconv_open(name, "UTF-16LE")}};
    return opened[count++].converters;
}

bool Usable(iconv_t converter) { return converter != kNoConverter; }

// length bytes through iconv into one unit; false when iconv has no such character.
bool DecodeCharacter(iconv_t converter, const unsigned char* bytes, std::size_t length, char16_t* unit) {
    char* in = const_cast<char*>(reinterpret_cast<const char*>(bytes));
    std::size_t left = length;
    unsigned char buffer[4];
    char* o = reinterpret_cast<char*>(buffer);
    std::size_t room = sizeof buffer;
    const std::size_t result = iconv(converter, &in, &left, &o, &room);
    // glibc's 1255 and 1258 hold a base letter back to compose it with the next byte; Windows
    // reads each byte on its own, so what is held is written out here.
    iconv(converter, nullptr, nullptr, &o, &room);
    iconv(converter, nullptr, nullptr, nullptr, nullptr);
    if (result == static_cast<std::size_t>(-1) || left != 0 || room != 2) return false;
    *unit = static_cast<char16_t>(buffer[0] | (buffer[1] << 8));
    return true;
}

char16_t DecodeJapaneseSingle(unsigned char c) {
    if (c < 0x80) return c;
    if (c >= 0xA1 && c <= 0xDF) return static_cast<char16_t>(0xFF61 + (c - 0xA1));  // half-width katakana
    if (c == 0x80) return 0x0080;
    if (c == 0xA0) return 0xF8F0;
    if (c >= 0xFD) return static_cast<char16_t>(0xF8F1 + (c - 0xFD));
    return kJapaneseDefaultUnit;  // a lead byte with nothing after it
}

std::size_t DecodeJapanese(iconv_t converter, const unsigned char* p, std::size_t length, char16_t* out,
                           std::size_t outUnits) {
    std::size_t units = 0;
    std::size_t i = 0;
    while (i < length) {
        if (units == outUnits) return 0;
        if (IsJapaneseLeadByte(p[i]) && i + 1 < length) {
            char16_t unit = 0;
            out[units++] = DecodeCharacter(converter, p + i, 2, &unit) ? unit : kJapaneseDefaultUnit;
            i += 2;
        } else {
            out[units++] = DecodeJapaneseSingle(p[i]);
            ++i;
        }
    }
    return units;
}

// A single-byte code page: each byte on its own, those it leaves undefined as U+0080 to U+00FF.
std::size_t DecodeSingleBytes(iconv_t converter, const unsigned char* p, std::size_t length, char16_t* out,
                              std::size_t outUnits) {
    if (length > outUnits) return 0;
    for (std::size_t i = 0; i < length; ++i) {
        if (!DecodeCharacter(converter, p + i, 1, &out[i])) out[i] = p[i];
    }
    return length;
}

// Any other code page: iconv over the whole text, one replacement for each byte it refuses.
std::size_t DecodeOther(iconv_t converter, const unsigned char* p, std::size_t length,
                        char16_t* out, std::size_t outUnits) {
    std::size_t units = 0;
    std::size_t i = 0;
    while (i < length) {
        if (units == outUnits) return 0;
        char* in = const_cast<char*>(reinterpret_cast<const char*>(p + i));
        std::size_t left = length - i;
        unsigned char buffer[2 * 64];
        char* o = reinterpret_cast<char*>(buffer);
        std::size_t room = sizeof buffer;
        const std::size_t result = iconv(converter, &in, &left, &o, &room);
        const int error = errno;
        iconv(converter, nullptr, nullptr, nullptr, nullptr);
        const std::size_t produced = (sizeof buffer - room) / 2;
        if (units + produced > outUnits) return 0;
        for (std::size_t k = 0; k < produced; ++k) {
            out[units++] = static_cast<char16_t>(buffer[2 * k] | (buffer[2 * k + 1] << 8));
        }
        i = length - left;
        if (result != static_cast<std::size_t>(-1) || left == 0) continue;
        if (error == E2BIG) continue;  // the buffer is full: go on from where iconv stopped
        if (units == outUnits) return 0;
        out[units++] = kQuestionMark;
        ++i;
    }
    return units;
}

}  // namespace

std::size_t Decode(unsigned codePage, const char* bytes, std::size_t length, char16_t* out, std::size_t outUnits) {
    if (length == 0 || outUnits == 0) return 0;
    const Converters converters = ConvertersFor(codePage);
    if (!Usable(converters.toWide)) return 0;
    const auto* p = reinterpret_cast<const unsigned char*>(bytes);
    if (codePage == kJapanese) return DecodeJapanese(converters.toWide, p, length, out, outUnits);
    if (IsSingleByte(codePage)) return DecodeSingleBytes(converters.toWide, p, length, out, outUnits);
    return DecodeOther(converters.toWide, p, length, out, outUnits);
}

std::size_t EncodeExact(unsigned codePage, const char16_t* wide, std::size_t length, char* out, std::size_t outSize) {
    if (length == 0 || outSize == 0 || length > kRoundTripUnits) return 0;
    const Converters converters = ConvertersFor(codePage);
    if (!Usable(converters.fromWide)) return 0;
    unsigned char little[2 * kRoundTripUnits];
    for (std::size_t i = 0; i < length; ++i) {
        little[2 * i] = static_cast<unsigned char>(wide[i] & 0xFF);
        little[2 * i + 1] = static_cast<unsigned char>(wide[i] >> 8);
    }
    char* in = reinterpret_cast<char*>(little);
    std::size_t left = 2 * length;
    char* o = out;
    std::size_t room = outSize;
    const std::size_t result = iconv(converters.fromWide, &in, &left, &o, &room);
    iconv(converters.fromWide, nullptr, nullptr, nullptr, nullptr);
    std::size_t bytes = outSize - room;
    if (result == static_cast<std::size_t>(-1) || left != 0) {
        // The bytes a single-byte code page leaves undefined stand for U+0080 to U+00FF, as
        // Decode reads them: iconv knows nothing of them, Windows does.
        if (!IsSingleByte(codePage)) return 0;
        bytes = 0;
        for (std::size_t i = 0; i < length; ++i) {
            if (bytes == outSize) return 0;
            char one[4];
            char* oneIn = reinterpret_cast<char*>(little + 2 * i);
            std::size_t oneLeft = 2;
            char* oneOut = one;
            std::size_t oneRoom = sizeof one;
            const std::size_t r = iconv(converters.fromWide, &oneIn, &oneLeft, &oneOut, &oneRoom);
            iconv(converters.fromWide, nullptr, nullptr, nullptr, nullptr);
            if (r != static_cast<std::size_t>(-1) && oneRoom == sizeof one - 1) {
                out[bytes++] = one[0];
            } else if (wide[i] >= 0x80 && wide[i] <= 0xFF) {
                out[bytes++] = static_cast<char>(wide[i]);  // checked against Decode below
            } else {
                return 0;
            }
        }
    }
    // Only a form that reads back as the same text names the same file.
    char16_t back[kRoundTripUnits];
    if (Decode(codePage, out, bytes, back, kRoundTripUnits) != length) return 0;
    for (std::size_t i = 0; i < length; ++i) {
        if (back[i] != wide[i]) return 0;
    }
    return bytes;
}

}  // namespace codepage_iconv
