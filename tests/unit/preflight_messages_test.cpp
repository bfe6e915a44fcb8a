// The tool's message table: every message says the same in both languages.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "tools/preflight/messages.h"

namespace {

using preflight::Language;
using preflight::Message;
using preflight::Msg;

// Collects each "{n}" with one digit from 1 to 9. Because && stops at the first false test, at[1]
// and at[2] are read only after the bytes before them matched, so the scan never passes the
// terminating NUL.
std::set<std::string> Placeholders(const char* text) {
    std::set<std::string> found;
    for (const char* at = text; *at != '\0'; ++at) {
        if (at[0] == '{' && at[1] >= '1' && at[1] <= '9' && at[2] == '}') found.insert(std::string(at, 3));
    }
    return found;
}

// Counts the line feeds that end the text: "ab\n\n" gives 2, and a text made only of line feeds
// counts its whole length.
std::size_t TrailingNewlines(const std::string& text) {
    const std::size_t last = text.find_last_not_of('\n');
    return last == std::string::npos ? text.size() : text.size() - last - 1;
}

// Any byte of 0x80 or above counts, which every multibyte Japanese character contains.
bool HasNonAscii(const char* text) {
    for (const char* at = text; *at != '\0'; ++at) {
        if (static_cast<unsigned char>(*at) >= 0x80) return true;
    }
    return false;
}

TEST(PreflightMessagesTest, EveryMessageIsWrittenInBothLanguagesWithTheSameArguments) {
    // Walks every message id below kCount, so a message added without both texts fails here.
    for (int i = 0; i < static_cast<int>(Msg::kCount); ++i) {
        const preflight::MessageTexts& t = preflight::TextsOf(static_cast<Msg>(i));
        SCOPED_TRACE(t.key);
        ASSERT_NE(t.english, nullptr);
        ASSERT_NE(t.japanese, nullptr);
        EXPECT_NE(*t.english, '\0');
        // A Japanese text of ASCII alone is an English text copied, not translated.
        EXPECT_TRUE(HasNonAscii(t.japanese)) << t.japanese;
        EXPECT_EQ(Placeholders(t.english), Placeholders(t.japanese));
        EXPECT_EQ(TrailingNewlines(t.english), TrailingNewlines(t.japanese));
        // Only English has a plural form; it must take the same arguments, and the singular must
        // hold {1} as the count that picks the form.
        if (t.englishPlural != nullptr) {
            EXPECT_EQ(Placeholders(t.englishPlural), Placeholders(t.japanese));
            EXPECT_TRUE(Placeholders(t.english).count("{1}")) << "a counted message counts its first argument";
        }
    }
}

TEST(PreflightMessagesTest, ArgumentsFillTheirPlacesAndTheCountChoosesTheEnglishForm) {
    preflight::UseLanguage(Language::kEnglish);
    EXPECT_EQ(Message(Msg::kConvertWrote, 12, "out.fxf"), "wrote 12 bytes to out.fxf");
    preflight::UseLanguage(Language::kJapanese);
    EXPECT_EQ(Message(Msg::kConvertWrote, 12, "out.fxf"), "out.fxf に 12 バイト書きました");
    // An argument is copied as it is: a brace in a path is no place.
    EXPECT_EQ(Message(Msg::kUsageUnknownOption, "{2}"), "知らないオプションです: {2}");
    // Leaves English selected after the Japanese checks, because the language is process-wide.
    preflight::UseLanguage(Language::kEnglish);
}

TEST(PreflightMessagesTest, OnlyJaAndEnNameALanguage) {
    Language language = Language::kEnglish;
    EXPECT_TRUE(preflight::ParseLanguage("ja", &language));
    EXPECT_EQ(language, Language::kJapanese);
    EXPECT_TRUE(preflight::ParseLanguage("en", &language));
    EXPECT_EQ(language, Language::kEnglish);
    // Only the exact lower-case codes are accepted; an upper-case, regional or longer name is
    // refused.
    for (const char* other : {"", "JA", "ja_JP", "jp", "english"}) EXPECT_FALSE(preflight::ParseLanguage(other, &language));
}

}  // namespace
