/*
 * Checks the conversions between the program's byte form of text (code page 932 plus four-byte
 * escapes for characters code page 932 cannot hold) and UTF-16 or UTF-8. ToWide and FromWide must
 * stay within their buffer sizes and cut only at whole characters, and every defined code page 932
 * pair must survive a round trip. LastSeparator, FormatText and the UTF-8 helpers must never split
 * an escape or a double-byte character. The last two tests cover which names Windows refuses and
 * how letter case in names folds.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/format.h"
#include "text/text.h"
#include "text/utf8.h"
#include "text/windows_names.h"

namespace {

// Writes a sentinel one unit past outSize, which the array holds even at the default size, then
// checks that it is untouched and that ToWide put a terminator at the unit count it returned;
// outSize counts the terminator's unit.
std::u16string Wide(const std::string& program, std::size_t outSize = text::kWideBufferSize) {
    char16_t out[text::kWideBufferSize + 1];
    out[outSize] = u'X';
    const std::size_t units = text::ToWide(program.c_str(), out, outSize);
    EXPECT_EQ(out[outSize], u'X') << "a unit past the buffer was written";
    EXPECT_EQ(out[units], 0) << "no terminator";
    return std::u16string(out, units);
}

// Shows bytes as hex so that a failed comparison of code page 932 output is readable; digits holds
// "XX " and its zero.
std::string Hex(const std::string& bytes) {
    std::string out;
    char digits[4];
    for (unsigned char c : bytes) {
        std::snprintf(digits, sizeof digits, "%02X ", c);
        out += digits;
    }
    return out;
}

TEST(TextToWide, CodePage932AsWindowsConvertsIt) {
    struct Case {
        const char* name;
        std::string bytes;
        std::u16string wide;
    };
    // A lone lead byte at the end and an undefined pair both become U+30FB. The single bytes in
    // the private-use case map to private-use units. An escape cut short, or its first byte alone,
    // is dropped and shows nothing.
    const Case cases[] = {
        {"ASCII and a backslash", "C:\\Game", u"C:\\Game"},
        {"double-byte", "\x8A\x6D\x94\x46", u"確認"},
        {"trail byte 0x5C", "\x83\x5C\x83\x74\x83\x67\\\x95\x5C", u"ソフト\\表"},
        {"ASCII between double-byte characters, and as trail bytes", "a\x83\x41-\x83\x5C~", u"aア-ソ~"},
        {"half-width katakana", "\xB1\xB2\xDF", u"\uFF71\uFF72\uFF9F"},
        {"NEC row 13", "\x87\x40\x87\x54\x87\x8A", u"①Ⅰ㈱"},
        {"IBM extensions", "\xFA\x40\xFA\x55\xFB\x40\xFC\x4B", u"ⅰ￤\u6D96\u9ED1"},
        {"a lone lead byte at the end", "ab\x82", u"ab\u30FB"},
        {"an undefined double-byte character", "\x85\x40", u"\u30FB"},
        {"bytes Windows maps to private use", "\x80\xA0\xFD\xFE\xFF", u"\u0080\uF8F0\uF8F1\uF8F2\uF8F3"},
        {"escapes among code page 932", "Zo\xFD\x80\x83\xAB\\\xFD\x8D\x95\x9C.txt\x8A\x6D", u"Zoë\\한.txt確"},
        {"a surrogate pair, escaped unit by unit", "\xFD\x8D\xA0\xBD\xFD\x8D\xB8\x80", u"\U0001F600"},
        {"an escape cut short at the end is dropped", "ab\xFD\x80\x83", u"ab"},
        {"an escape byte alone at the end is dropped", "ab\xFD", u"ab"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Wide(c.bytes), c.wide);
    }
}

TEST(TextToWide, TextLongerThanItsBufferIsCutBeforeAWholeCharacter) {
    struct Case {
        std::size_t outSize;
        std::u16string wide;
    };
    // "a確" then an escaped é: 1 + 2 + 4 bytes, three units.
    const std::string text = "a\x8A\x6D\xFD\x80\x83\xA9";
    // outSize leaves room for outSize - 1 units: 1 gives nothing, 2 gives "a", 3 gives "a確", and 4
    // or more give all three. The four escape bytes of é make a single unit.
    const Case cases[] = {{1, u""}, {2, u"a"}, {3, u"a確"}, {4, u"a確é"}, {9, u"a確é"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.outSize);
        EXPECT_EQ(Wide(text, c.outSize), c.wide);
    }
}

TEST(TextFromWide, CodePage932WhereItHoldsTheTextEscapesElsewhere) {
    struct Case {
        const char* name;
        std::u16string wide;
        std::string bytes;
    };
    // Where code page 932 has both an NEC and a JIS form, FromWide takes the JIS one. Characters
    // it lacks, the private-use unit that would be the escape byte and an unpaired surrogate are
    // escaped, and ¥ gets an escape rather than a look-alike byte. Every result must convert back
    // to the same UTF-16.
    const Case cases[] = {
        {"ASCII", u"C:\\Game\\a~b.txt", "C:\\Game\\a~b.txt"},
        {"Japanese", u"確認\\ソフト", "\x8A\x6D\x94\x46\\\x83\x5C\x83\x74\x83\x67"},
        {"half-width katakana", u"\uFF71", "\xB1"},
        {"a character of both NEC and JIS rows takes the JIS one", u"≒∵", "\x81\xE0\x81\xE6"},
        {"NEC row 13 and IBM extensions", u"①ⅰ\u9ED1", "\x87\x40\xFA\x40\xFC\x4B"},
        {"é and 한", u"Zoë 한", "Zo\xFD\x80\x83\xAB \xFD\x8D\x95\x9C"},
        {"no best-fit look-alike: ¥ is no backslash", u"¥", "\xFD\x80\x82\xA5"},
        {"the private-use character that would be the escape byte", u"\uF8F1", "\xFD\x8F\xA3\xB1"},
        {"an unpaired surrogate", u"a\xD800", "a\xFD\x8D\xA0\x80"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        char out[64];
        ASSERT_TRUE(text::FromWide(c.wide.c_str(), out, sizeof out));
        EXPECT_EQ(Hex(out), Hex(c.bytes));
        EXPECT_EQ(Wide(out), c.wide) << "does not convert back";
    }
}

TEST(TextFromWide, TextThatDoesNotFitIsRefusedNotCut) {
    char out[8];
    // With size 7 the text may take 6 bytes: "確認ab" is 2+2+1+1 and fits, "abcdefg" is 7 and "abcé"
    // is 3+4, so both are refused. A refusal leaves an empty string rather than a cut one, and the
    // byte past the given size keeps its 'X'.
    std::memset(out, 'X', sizeof out);
    EXPECT_TRUE(text::FromWide(u"確認ab", out, 7));  // 6 bytes and the terminator
    EXPECT_TRUE(text::FromWide(u"abcdef", out, 7));
    EXPECT_FALSE(text::FromWide(u"abcdefg", out, 7));
    EXPECT_STREQ(out, "");
    EXPECT_FALSE(text::FromWide(u"確認abc", out, 7));
    EXPECT_STREQ(out, "");
    EXPECT_FALSE(text::FromWide(u"abcé", out, 7)) << "an escape counts four bytes";
    EXPECT_EQ(out[7], 'X');
}

// Every character code page 932 defines converts back to the same text, and to the same bytes
// except the NEC and IBM duplicates (rows 0x87, 0xED, 0xEE, 0xFA to 0xFC), which Windows writes in
// one preferred form: the updater's texts and names stay byte for byte what they were on a
// Japanese system.
TEST(TextRoundTrip, EveryCodePage932CharacterKeepsItsBytes) {
    int characters = 0;
    // Lead bytes skip 0xA0 to 0xDF, the single-byte range, and trail bytes skip 0x7F.
    for (int lead = 0x81; lead <= 0xFC; ++lead) {
        if (lead >= 0xA0 && lead < 0xE0) continue;
        for (int trail = 0x40; trail <= 0xFC; ++trail) {
            if (trail == 0x7F) continue;
            const char bytes[3] = {static_cast<char>(lead), static_cast<char>(trail), 0};
            const std::u16string wide = Wide(bytes);
            // U+30FB marks an undefined pair, except for 0x81 0x45, whose own character it is.
            if (wide == u"\u30FB" && !(lead == 0x81 && trail == 0x45)) continue;  // undefined
            ++characters;
            char back[8];
            ASSERT_TRUE(text::FromWide(wide.c_str(), back, sizeof back)) << Hex(bytes);
            ASSERT_EQ(Wide(back), wide) << Hex(bytes);
            // A pair that comes back as different bytes is allowed only in the duplicate rows
            // named above.
            if (std::string(back) != bytes) {
                EXPECT_TRUE(lead == 0x87 || lead == 0xED || lead == 0xEE || lead >= 0xFA) << Hex(bytes);
            }
        }
    }
    // More than 9000 defined characters show that the conversion table is really there.
    EXPECT_GT(characters, 9000) << "the table is missing";
}

TEST(TextRoundTrip, FormattedTextCutInsideAnEscapeShowsNoPartOfIt) {
    char path[64];
    ASSERT_TRUE(text::FromWide(u"C:\\Zoë", path, sizeof path));
    char message[7];  // "x:C:\Zo" then one byte of the escape
    FormatText(message, sizeof message, "x:%s", path);
    EXPECT_EQ(Wide(message), u"x:C:\\Z");
    // With 8 bytes of room the text takes "x:C:\Zo" and the first of é's four escape bytes, and
    // that lone byte shows as nothing.
    char longer[9];
    FormatText(longer, sizeof longer, "x:%s", path);
    EXPECT_EQ(Wide(longer), u"x:C:\\Zo");
}

TEST(TextPath, TheLastSeparatorIsNeverACharactersSecondByteNorAnEscapesByte) {
    char thai[32];  // U+0E01 is escaped, its last byte 0x81 looks like a lead byte
    ASSERT_TRUE(text::FromWide(u"\u0E01\\b", thai, sizeof thai));
    const struct {
        const char* path;
        long separator;
    } cases[] = {
        {"data\\x.dat", 4},       {"x.dat", -1},         {"", -1},
        {"\x83\x5C", -1},         // "ソ": its second byte is 0x5C
        {"a\\\x83\x5C", 1},       {"a\\\x83", 1},       // a lead byte cut by the end
        {thai, 4},
    };
    // LastSeparator returns the byte index of the last backslash that stands alone, or -1. A 0x5C
    // second byte, as in "ソ", does not count, and a lead byte cut off by the end does not hide an
    // earlier backslash. In thai, the backslash at index 4 follows the four escape bytes and is
    // found.
    for (const auto& c : cases) EXPECT_EQ(text::LastSeparator(c.path), c.separator) << c.path;
}

TEST(TextUtf8, ProgramFormOfHostNames) {
    std::string program;
    // ProgramFromUtf8 escapes the characters code page 932 lacks, and Utf8FromProgram restores the
    // same UTF-8. HasEscape finds those escapes, but a lone escape byte at the end is not an
    // escape. A cut sequence, an encoded surrogate and an overlong form are refused, and an
    // escaped surrogate pair comes back as one four-byte UTF-8 character.
    ASSERT_TRUE(text::ProgramFromUtf8("セーブ/café/한.txt", &program));
    EXPECT_EQ(text::Utf8FromProgram(program), "セーブ/café/한.txt");
    EXPECT_TRUE(text::HasEscape(program.c_str()));
    EXPECT_FALSE(text::HasEscape("\x83\x5C\xFD"));
    EXPECT_FALSE(text::ProgramFromUtf8("\xC3", &program)) << "cut UTF-8";
    EXPECT_FALSE(text::ProgramFromUtf8("\xED\xA0\x80", &program)) << "an encoded surrogate";
    EXPECT_FALSE(text::ProgramFromUtf8("\xC0\xAF", &program)) << "overlong";
    EXPECT_EQ(text::Utf8FromProgram("\xFD\x8D\xA0\xBD\xFD\x8D\xB8\x80"), "\xF0\x9F\x98\x80");
}

}  // namespace

TEST(WindowsNames, TheNamesWindowsRefuses) {
    struct Case {
        const char16_t* name;
        bool refused;
    };
    // Refused: empty names, a trailing dot or space, reserved characters, control units, and
    // device names such as CON, COM0 or LPT with a digit or superscript 1 to 3, alone or before
    // any extension, even with a space before the dot. Accepted: longer words, COM10, a
    // superscript 4, and a trailing ideographic space or underscore.
    const Case cases[] = {
        {u"readme.txt", false},  {u"音楽.dat", false},   {u"", true},           {u"a.", true},
        {u"a ", true},           {u"a|b", true},        {u"•\\.dat", true},    {u"ƒ|.txt", true},
        {u"a\x1f", true},        {u"CON", true},        {u"con.txt", true},    {u"CON .txt", true},
        {u"CON.tar.gz", true},   {u"CONSOLE", false},   {u"COM0", true},       {u"lpt9.log", true},
        {u"COM\u00B9", true},    {u"LPT\u00B3.x", true}, {u"COM\u2074", false}, {u"COM10", false},
        {u"NUL\u3000", false},   {u"AUX_", false},
    };
    for (const Case& c : cases) {
        const std::u16string name(c.name);
        EXPECT_EQ(text::WindowsRefusesName(name.data(), name.size()), c.refused) << text::Utf8FromWide(name);
    }
}

TEST(WindowsNames, LetterCaseFoldsAsWindowsFoldsIt) {
    struct Case {
        const char* a;
        const char* b;
        bool same;
    };
    // FoldedUtf8Name folds full-width Latin, Greek (final sigma included), Cyrillic, Latin-1 and
    // Latin Extended-A letters. Half-width and full-width kana stay apart, and dotless i and long
    // s do not fold onto ASCII.
    const Case cases[] = {
        {"readme.TXT", "README.txt", true},   {"ａｂｃ.txt", "ＡＢＣ.txt", true},  // full-width Latin
        {"αβγ.dat", "ΑΒΓ.dat", true},         {"ς", "Σ", true},                     // Greek, final sigma
        {"данные", "ДАННЫЕ", true},           {"ё", "Ё", true},                     // Cyrillic
        {"café", "CAFÉ", true},               {"ÿ", "Ÿ", true},                     // Latin-1
        {"ł", "Ł", true},                                                           // Latin Extended-A
        {"データ", "データ", true},           {"ｱ", "ア", false},                   // kana are no letters
        {"ı", "I", false},                    {"ſ", "S", false},                    // not folded onto ASCII
        {"a", "b", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(text::FoldedUtf8Name(c.a) == text::FoldedUtf8Name(c.b), c.same) << c.a << " " << c.b;
    }
}
