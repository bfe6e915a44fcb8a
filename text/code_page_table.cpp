// Code pages through tables for the host builds (unit tests, the publisher's tool on Linux): the
// tables are made at build time from glibc's iconv with Windows' answers where iconv has none
// (tools/code_page_tables), so the tool converts the same way on any Linux, with or without iconv's
// modules. 65001 is UTF-8, converted here. A byte that starts no character becomes '?', which never
// reads back as that byte, so such a form never counts as exact.
#include <algorithm>

#include "text/code_page.h"
#include "text/code_page_tables.h"
#include "text/utf8.h"

namespace text::codepage {

namespace {

constexpr unsigned kUtf8 = 65001;
constexpr char16_t kQuestionMark = 0x3F;
constexpr std::size_t kRoundTripUnits = 4096;

const tables::Table* TableOf(unsigned codePage) {
    for (std::size_t i = 0; i < tables::kTableCount; ++i) {
        if (tables::kTables[i].codePage == codePage) return &tables::kTables[i];
    }
    return nullptr;
}

// One character at p[0] (n > 0 bytes left): its units and the bytes it takes.
std::size_t DecodeOne(const tables::Table& table, const unsigned char* p, std::size_t n, char16_t* units,
                      std::size_t* taken) {
    if (table.leadRow != nullptr && table.leadRow[p[0]] != tables::kNotLead && n > 1) {
        const char16_t unit = table.pairs[table.leadRow[p[0]]][p[1]];
        if (unit != tables::kNoUnit) {
            units[0] = unit;
            *taken = 2;
            return 1;
        }
    }
    units[0] = table.single[p[0]];
    *taken = 1;
    return 1;
}

std::size_t DecodeOneUtf8(const unsigned char* p, std::size_t n, char16_t* units, std::size_t* taken) {
    char32_t c = 0;
    *taken = Utf8Sequence(p, n, &c);
    if (*taken == 0) {
        *taken = 1;
        units[0] = kQuestionMark;
        return 1;
    }
    if (c < 0x10000) {
        units[0] = static_cast<char16_t>(c);
        return 1;
    }
    c -= 0x10000;
    units[0] = static_cast<char16_t>(0xD800 + (c >> 10));
    units[1] = static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    return 2;
}

// The exact form of one unit: its bytes, 0 when it has none.
std::size_t EncodeOne(const tables::Table& table, char16_t unit, unsigned char* bytes) {
    const tables::EncodedUnit* end = table.encoded + table.encodedCount;
    const tables::EncodedUnit* found = std::lower_bound(
        table.encoded, end, unit, [](const tables::EncodedUnit& e, char16_t u) { return e.unit < u; });
    if (found == end || found->unit != unit) return 0;
    if (found->code < 0x100) {
        bytes[0] = static_cast<unsigned char>(found->code);
        return 1;
    }
    bytes[0] = static_cast<unsigned char>(found->code >> 8);
    bytes[1] = static_cast<unsigned char>(found->code & 0xFF);
    return 2;
}

// UTF-8 of length units, surrogates paired: false for a lone surrogate, which has no form.
std::size_t EncodeUtf8(const char16_t* wide, std::size_t length, char* out, std::size_t outSize) {
    for (std::size_t i = 0; i < length; ++i) {
        const bool high = wide[i] >= 0xD800 && wide[i] <= 0xDBFF;
        const bool low = wide[i] >= 0xDC00 && wide[i] <= 0xDFFF;
        if (low) return 0;
        if (high && (i + 1 == length || wide[i + 1] < 0xDC00 || wide[i + 1] > 0xDFFF)) return 0;
        if (high) ++i;
    }
    const std::string utf8 = Utf8FromWide(std::u16string(wide, length));
    if (utf8.size() > outSize) return 0;
    std::copy(utf8.begin(), utf8.end(), out);
    return utf8.size();
}

}  // namespace

std::size_t Decode(unsigned codePage, const char* bytes, std::size_t length, char16_t* out, std::size_t outUnits) {
    if (length == 0 || outUnits == 0) return 0;
    const tables::Table* table = TableOf(codePage);
    if (table == nullptr && codePage != kUtf8) return 0;
    const auto* p = reinterpret_cast<const unsigned char*>(bytes);
    std::size_t units = 0;
    for (std::size_t i = 0; i < length;) {
        char16_t one[2];
        std::size_t taken = 0;
        const std::size_t count = table != nullptr ? DecodeOne(*table, p + i, length - i, one, &taken)
                                                   : DecodeOneUtf8(p + i, length - i, one, &taken);
        if (count > outUnits - units) return 0;
        for (std::size_t k = 0; k < count; ++k) out[units++] = one[k];
        i += taken;
    }
    return units;
}

std::size_t EncodeExact(unsigned codePage, const char16_t* wide, std::size_t length, char* out, std::size_t outSize) {
    if (length == 0 || outSize == 0 || length > kRoundTripUnits) return 0;
    std::size_t bytes = 0;
    if (codePage == kUtf8) {
        bytes = EncodeUtf8(wide, length, out, outSize);
    } else {
        const tables::Table* table = TableOf(codePage);
        if (table == nullptr) return 0;
        for (std::size_t i = 0; i < length; ++i) {
            unsigned char one[2];
            const std::size_t size = EncodeOne(*table, wide[i], one);
            if (size == 0 || size > outSize - bytes) return 0;
            for (std::size_t k = 0; k < size; ++k) out[bytes++] = static_cast<char>(one[k]);
        }
    }
    if (bytes == 0) return 0;
    // Only a form that reads back as the same text names the same file.
    char16_t back[kRoundTripUnits];
    if (Decode(codePage, out, bytes, back, kRoundTripUnits) != length) return 0;
    for (std::size_t i = 0; i < length; ++i) {
        if (back[i] != wide[i]) return 0;
    }
    return bytes;
}

}  // namespace text::codepage
