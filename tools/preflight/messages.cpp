/*
 * Holds every message as one row of a table generated from messages.def, in the same order as the
 * Msg enumeration, so a Msg value indexes its row directly. UseLanguage sets one process-wide
 * language, and Formatted reads it to pick the Japanese pattern or an English singular or plural
 * one. It then replaces {1} to {9} with the caller's arguments.
 */
#include "tools/preflight/messages.h"

namespace preflight {

namespace {

// MESSAGE rows get a null plural, and COUNTED rows carry both English forms. Each row also keeps
// its key's name as text.
const MessageTexts kTable[] = {
#define MESSAGE(key, english, japanese) {#key, english, nullptr, japanese},
#define COUNTED(key, one, many, japanese) {#key, one, many, japanese},
#include "tools/preflight/messages.def"
#undef COUNTED
#undef MESSAGE
};
// A row missing from or added to the table would shift every Msg onto the wrong text, so the
// counts must match.
static_assert(sizeof kTable / sizeof kTable[0] == static_cast<std::size_t>(Msg::kCount), "one row per message");

Language g_language = Language::kEnglish;

}  // namespace

const MessageTexts& TextsOf(Msg id) { return kTable[static_cast<std::size_t>(id)]; }

void UseLanguage(Language language) { g_language = language; }

Language LanguageInUse() { return g_language; }

bool ParseLanguage(const std::string& name, Language* language) {
    if (name == "ja") {
        *language = Language::kJapanese;
    } else if (name == "en") {
        *language = Language::kEnglish;
    } else {
        return false;
    }
    return true;
}

std::string Formatted(Msg id, const std::string* arguments, std::size_t count) {
    const MessageTexts& texts = TextsOf(id);
    const char* pattern = texts.japanese;
    // Japanese has one pattern. In English the plural is used unless the first argument is exactly
    // "1": files "1" takes the singular, while "0" or "21" take the plural.
    if (g_language == Language::kEnglish) {
        pattern = texts.englishPlural != nullptr && !(count > 0 && arguments[0] == "1") ? texts.englishPlural
                                                                                       : texts.english;
    }
    std::string out;
    for (const char* at = pattern; *at != '\0'; ++at) {
        // "{n}" with an nth argument takes its place; anything else, a lone brace too, is copied.
        const bool place = at[0] == '{' && at[1] >= '1' && at[1] <= '9' && at[2] == '}' &&
                           static_cast<std::size_t>(at[1] - '1') < count;
        if (place) {
            out += arguments[at[1] - '1'];
            at += 2;
        } else {
            out += *at;
        }
    }
    return out;
}

}  // namespace preflight
