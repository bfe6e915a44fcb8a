/*
 * Checks how ReadInfoFile fills the global slot table g_settingPresent and g_settingValues from
 * info.txt, and also tests FindSettingSlot, ReadNumber and text::EqualsIgnoringAsciiCase. Tokens
 * are split at whitespace and taken as key and value pairs. Most cases pin how a dropped "//"
 * token, an over-long token, 0x1A, a zero byte or a byte-order mark shifts that pairing. Every
 * case checks all slots, so a setting that appears where it should not fails just as one that is
 * missing does.
 */
#include <gtest/gtest.h>

#include <map>
#include <utility>
#include <string>

#include "settings/settings.h"
#include "tests/unit/support/test_support.h"
#include "text/text.h"

namespace {

class SettingsTest : public ProgramTest {};

struct ReaderCase {
    const char* name;
    std::string file;
    // Every slot not named here must read as absent, with an empty value.
    std::map<std::string, std::string> present;  // key name -> value; every other slot absent
};

std::string Repeat(char c, std::size_t n) { return std::string(n, c); }

TEST_F(SettingsTest, ReadsInfoFileByTheTokenRules) {
    // Cp932 turns the UTF-8 literal into the code page 932 bytes the file would hold.
    const std::string sjisName = Cp932("ゲーム名");
    // A "//" token is dropped only where a key is expected and kept as a value, so "// set the
    // reg\nreg Foo" leaves "set" taking "the", "reg" taking "reg", and "Foo" alone. A value is cut
    // to 254 bytes. One of 256 or more is stored empty and its remaining bytes become the next
    // token, so of 300 bytes the 44 left over form an unknown key that takes "mutex". A byte-order
    // mark glued to "reg" makes an unknown key that takes "A".
    const ReaderCase cases[] = {
        {"empty file", "", {}},
        {"only whitespace", " \t\r\n\v\f ", {}},
        {"key case ignored, value kept", "REG Foo", {{"reg", "Foo"}}},
        {"later pair overwrites", "reg A reg B", {{"reg", "B"}}},
        {"key without value at end", "reg A mutex", {{"reg", "A"}}},
        {"comment token alone dropped", "// reg Foo", {{"reg", "Foo"}}},
        {"comment glued to word", "//reg Foo reg Bar", {}},
        {"comment glued to word shifts pairing", "//reg Foo mutex reg A", {{"reg", "A"}}},
        {"odd comment shifts pairing", "// set the reg\nreg Foo", {{"reg", "reg"}}},
        {"value may look like a comment", "reg //x", {{"reg", "//x"}}},
        {"dummy is a key with no effect", "dummy x", {{"dummy", "x"}}},
        {"no-effect keys stored", "middleVersion 3 systemfile 1 hiddenfile 1",
         {{"middleVersion", "3"}, {"systemfile", "1"}, {"hiddenfile", "1"}}},
        {"unknown key and its value dropped", "colour red reg A", {{"reg", "A"}}},
        {"pairs span lines and share lines", "reg\nA mutex M\tdir D", {{"reg", "A"}, {"mutex", "M"}, {"dir", "D"}}},
        {"value of 254 bytes whole", "reg " + Repeat('v', 254), {{"reg", Repeat('v', 254)}}},
        {"value of 255 bytes cut to 254", "reg " + Repeat('v', 255), {{"reg", Repeat('v', 254)}}},
        {"value of 256 bytes empties it; rest is next key", "reg " + Repeat('v', 256) + "dir X",
         {{"reg", ""}, {"dir", "X"}}},
        {"rest of an over-long value shifts pairing", "reg " + Repeat('v', 300) + " mutex M", {{"reg", ""}}},
        {"over-long key drops itself and its value", Repeat('k', 300) + " reg A reg B", {{"reg", "B"}}},
        {"CRLF reads like LF", "reg\r\nA\r\nmutex\r\nM\r\n", {{"reg", "A"}, {"mutex", "M"}}},
        {"lone CR is whitespace too", "reg\rA", {{"reg", "A"}}},
        {"0x1A ends the file", std::string("reg A\x1A mutex M"), {{"reg", "A"}}},
        {"0x1A inside a token ends it", std::string("reg A\x1A"), {{"reg", "A"}}},
        {"byte-order mark glued to first key", "\xEF\xBB\xBFreg A mutex M", {{"mutex", "M"}}},
        {"byte-order mark alone is a key that eats the next token", "\xEF\xBB\xBF\n// x\nreg A", {}},
        {"zero byte ends the value", std::string("reg A\0B mutex M", 15), {{"reg", "A"}, {"mutex", "M"}}},
        {"zero byte ends the key", std::string("re\0g A reg B", 12), {{"reg", "B"}}},
        {"Shift-JIS value byte for byte", "gamename " + sjisName, {{"gamename", sjisName}}},
        {"Shift-JIS trail byte 0x5C kept", "gamename \x94\x5C", {{"gamename", "\x94\x5C"}}},
        {"key at end of file after comment", "reg A //", {{"reg", "A"}}},
    };
    for (const ReaderCase& c : cases) {
        SCOPED_TRACE(c.name);
        // No FreshProcess runs between cases, so each read must clear every slot the previous case
        // set.
        WriteFile("info.txt", c.file);
        ASSERT_EQ(ReadInfoFile(), 1);
        for (int slot = 0; slot < kSettingSlotCount; ++slot) {
            const std::string key = kSettingKeyNames[slot];
            auto expected = c.present.find(key);
            if (expected == c.present.end()) {
                EXPECT_EQ(g_settingPresent[slot], 0) << key;
                EXPECT_STREQ(g_settingValues[slot], "") << key;
            } else {
                EXPECT_EQ(g_settingPresent[slot], 1) << key;
                EXPECT_EQ(std::string(g_settingValues[slot]), expected->second) << key;
                const std::size_t length = expected->second.size();
                // Each present value is followed by two zero bytes: its terminator and another at
                // length + 1.
                EXPECT_EQ(g_settingValues[slot][length + 1], '\0') << key << ": second zero byte";
            }
        }
    }
}

// A missing file returns 0 and does not clear the table, so the flag set beforehand survives.
TEST_F(SettingsTest, NoInfoFileLeavesTheTableAlone) {
    g_settingPresent[kSlotReg] = 1;
    EXPECT_EQ(ReadInfoFile(), 0);
    EXPECT_EQ(g_settingPresent[kSlotReg], 1);
}

TEST_F(SettingsTest, ReadsAFileLargerThanOneBufferWithCrlfAcrossTheBoundary) {
    // Pad so that a CR LF pair and a long token straddle the reader's internal chunks.
    std::string file;
    while (file.size() < 3 * 16 * 1024 - 1) file += "// xx\r\n";
    // 2340 whole 7-byte lines fill 16380 bytes and the cut leaves "// ", so the CR of the next
    // "\r\n" is byte 16383 and its LF byte 16384. After the first "//" drops, each "xx" takes the
    // following "//" as its value, the last one taking the cut-off "//", so "reg A" still pairs.
    file.resize(16 * 1024 - 1, ' ');
    file += "\r\nreg A\r\n";
    // The 40000 spaces push the 254-byte mutex value, the longest kept whole, into a later chunk.
    file += std::string(40000, ' ') + "mutex " + Repeat('m', 254) + "\r\n";
    WriteFile("info.txt", file);
    ASSERT_EQ(ReadInfoFile(), 1);
    EXPECT_STREQ(SettingValue(kSlotReg), "A");
    EXPECT_EQ(std::string(SettingValue(kSlotMutex)), Repeat('m', 254));
}

TEST(SettingSlots, EachSlotConstantNamesItsKeyAndFindIgnoresAsciiCaseOnly) {
    const std::pair<int, const char*> slots[] = {
        {kSlotReg, "reg"},           {kSlotMutex, "mutex"},           {kSlotDir, "dir"},
        {kSlotGameName, "gamename"}, {kSlotResult, "result"},         {kSlotReadOnly, "readonly"},
        {kSlotCompanyName, "companyName"}, {kSlotVersionCheck, "versionCheck"},
        {kSlotLowVersion, "lowVersion"}, {kSlotHighVersion, "highVersion"},
        {kSlotCopyNumber, "copyNumber"}, {kSlotCurrentUser, "currentUser"},
    };
    // FindSettingSlot returns 0 both for names it does not know and for "dummy", whose slot is 0,
    // so 0 cannot tell them apart. Names must match in length; companyName in upper case still
    // gives its slot 7, and a byte outside ASCII never matches a letter.
    for (const auto& slot : slots) EXPECT_EQ(FindSettingSlot(slot.second), slot.first) << slot.second;
    EXPECT_EQ(FindSettingSlot("COMPANYNAME"), 7);
    EXPECT_EQ(FindSettingSlot("dummy"), 0) << "slot 0 is not searched";
    EXPECT_EQ(FindSettingSlot("re"), 0);
    EXPECT_EQ(FindSettingSlot("regs"), 0);
    EXPECT_EQ(FindSettingSlot("r\xC5g"), 0) << "only ASCII letters fold";
}

TEST(ReadNumber, ReadsLikeAtoiAndClampsOutOfRange) {
    struct Case {
        const char* text;
        int32_t expected;
    };
    // Works like atoi: leading whitespace, one optional sign, then digits up to the first
    // non-digit. No digits gives 0, values beyond the int32 range clamp to INT32_MIN or INT32_MAX,
    // and the byte 0xA0 is not skipped as whitespace.
    const Case cases[] = {
        {"0", 0},           {"42", 42},          {"  \t\n-17abc", -17}, {"+8", 8},
        {"on", 0},          {"", 0},             {"- 5", 0},            {"+-5", 0},
        {"2147483647", INT32_MAX},               {"2147483648", INT32_MAX},
        {"-2147483648", INT32_MIN},              {"-2147483649", INT32_MIN},
        {"99999999999999999999999999", INT32_MAX}, {"-99999999999999999999", INT32_MIN},
        {"\xA0" "5", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ReadNumber(c.text), c.expected);
    }
}

TEST(EqualsIgnoringAsciiCase, FoldsOnlyAsciiLetters) {
    // Lengths must match, and only A to Z and a to z fold; the two bytes above ASCII stay
    // different.
    EXPECT_TRUE(text::EqualsIgnoringAsciiCase("oN", "on"));
    EXPECT_TRUE(text::EqualsIgnoringAsciiCase("", ""));
    EXPECT_FALSE(text::EqualsIgnoringAsciiCase("on", "on "));
    EXPECT_FALSE(text::EqualsIgnoringAsciiCase("o", "on"));
    EXPECT_FALSE(text::EqualsIgnoringAsciiCase("[", "{")) << "0x5B and 0x7B differ by 0x20 but are not letters";
    EXPECT_FALSE(text::EqualsIgnoringAsciiCase("\xC1", "\xE1"));
}

}  // namespace
