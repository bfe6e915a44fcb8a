// The host builds convert code pages through tables made at build time from iconv; these tests
// hold the tables' conversion to iconv's own (with Windows' answers where iconv has none) over
// texts of many characters, which the tables' byte-by-byte and pair-by-pair making does not see.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "text/code_page.h"
#include "text/text.h"
#include "tools/code_page_tables/code_page_iconv.h"

namespace {

constexpr unsigned kCodePages[] = {874, 932, 936, 949, 950, 1250, 1251, 1252, 1253, 1254, 1255, 1256, 1257, 1258, 65001};

std::u16string Decoded(bool tables, unsigned codePage, const std::string& bytes) {
    char16_t out[64];
    const std::size_t units = tables ? text::codepage::Decode(codePage, bytes.data(), bytes.size(), out, 64)
                                     : codepage_iconv::Decode(codePage, bytes.data(), bytes.size(), out, 64);
    return std::u16string(out, units);
}

std::string Encoded(bool tables, unsigned codePage, const std::u16string& wide) {
    char out[64];
    const std::size_t bytes = tables ? text::codepage::EncodeExact(codePage, wide.data(), wide.size(), out, sizeof out)
                                     : codepage_iconv::EncodeExact(codePage, wide.data(), wide.size(), out, sizeof out);
    return std::string(out, bytes);
}

std::string Hex(const std::string& bytes) {
    std::string out;
    for (const unsigned char c : bytes) out += "0123456789ABCDEF"[c >> 4], out += "0123456789ABCDEF"[c & 15], out += ' ';
    return out;
}

}  // namespace

TEST(CodePageTables, ReadAndWriteTextsAsIconvDoes) {
    std::mt19937 random(20261215);
    for (const unsigned codePage : kCodePages) {
        SCOPED_TRACE(codePage);
        for (int round = 0; round < 20000; ++round) {
            // Texts of up to eight bytes, weighted to lead bytes and cut characters.
            std::string bytes(1 + random() % 8, '\0');
            for (char& c : bytes) c = static_cast<char>(random() % 3 == 0 ? random() % 0x80 : 0x80 + random() % 0x80);
            const std::u16string wide = Decoded(false, codePage, bytes);
            ASSERT_EQ(Decoded(true, codePage, bytes), wide) << Hex(bytes);
            ASSERT_EQ(Encoded(true, codePage, wide), Encoded(false, codePage, wide)) << Hex(bytes);
            // The same text with a character no code page but UTF-8 holds, and a lone surrogate.
            for (const char16_t odd : {u'\u4E02', u'\xD800'}) {
                const std::u16string mixed = wide + odd;
                ASSERT_EQ(Encoded(true, codePage, mixed), Encoded(false, codePage, mixed)) << Hex(bytes);
            }
        }
    }
}

TEST(CodePageTables, KnowWindowsSystemCodePagesOnly) {
    for (const unsigned codePage : kCodePages) EXPECT_TRUE(text::IsKnownCodePage(codePage)) << codePage;
    // Code pages that are no system's (OEM 437 and 850, UTF-16, EBCDIC), and none.
    for (const unsigned codePage : {0u, 437u, 850u, 937u, 1200u, 37u, 99999u}) EXPECT_FALSE(text::IsKnownCodePage(codePage)) << codePage;
}

TEST(CodePageTables, TextThatDoesNotFitIsRefused) {
    char16_t out[2];
    EXPECT_EQ(text::codepage::Decode(932, "\x83\x41\x83\x43", 4, out, 2), 2u);
    EXPECT_EQ(text::codepage::Decode(932, "\x83\x41\x83\x43" "A", 5, out, 2), 0u);
    // A character beyond U+FFFF takes two units: one unit of room is none.
    EXPECT_EQ(text::codepage::Decode(65001, "\xF0\x9F\x98\x80", 4, out, 1), 0u);
    char bytes[3];
    const char16_t wide[] = {0x30A2, 0x30A4};
    EXPECT_EQ(text::codepage::EncodeExact(932, wide, 2, bytes, sizeof bytes), 0u);
}
