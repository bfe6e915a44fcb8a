// Every line the tool writes for a person, in English and in Japanese, from one table
// (messages.def): a message exists in both languages or in neither.
#pragma once

#include <cstddef>
#include <string>
#include <type_traits>

namespace preflight {

enum class Language { kEnglish, kJapanese };

enum class Msg : int {
#define MESSAGE(key, english, japanese) key,
#define COUNTED(key, one, many, japanese) key,
#include "tools/preflight/messages.def"
#undef COUNTED
#undef MESSAGE
    kCount
};

struct MessageTexts {
    const char* key;
    const char* english;
    const char* englishPlural;  // null unless the message counts something
    const char* japanese;
};

// The table's row for id.
const MessageTexts& TextsOf(Msg id);

// The language every message is written in from now on (English until told).
void UseLanguage(Language language);
Language LanguageInUse();
// "ja" or "en", as --lang takes them; false for anything else.
bool ParseLanguage(const std::string& name, Language* language);

// The message in the language in use, {1} to {9} replaced by the arguments in order. A counted
// message takes its English plural unless its first argument is 1.
std::string Formatted(Msg id, const std::string* arguments, std::size_t count);

inline std::string Argument(const std::string& text) { return text; }
inline std::string Argument(const char* text) { return text; }
template <typename T, typename = typename std::enable_if<std::is_integral<T>::value>::type>
std::string Argument(T number) {
    return std::to_string(number);
}

template <typename... Args>
std::string Message(Msg id, const Args&... args) {
    const std::string arguments[] = {std::string(), Argument(args)...};
    return Formatted(id, arguments + 1, sizeof...(Args));
}

}  // namespace preflight
