// UTF-8 for the host tools (the publisher's tool, tests): their names and output are UTF-8, the
// updater's texts are in the program's form of text.h.
#pragma once

#include <cstddef>
#include <string>

namespace text {

// true when every byte is below 0x80.
bool IsAscii(const std::string& text);
// UTF-16 as UTF-8; an unpaired surrogate becomes U+FFFD.
std::string Utf8FromWide(const std::u16string& wide);
// The character of the well-formed UTF-8 sequence at the start of the n bytes at p, and its
// length; 0 when they start none (a cut, overlong or stray sequence, a surrogate, beyond U+10FFFF).
std::size_t Utf8Sequence(const unsigned char* p, std::size_t n, char32_t* c);
// false when utf8 is no well-formed UTF-8.
bool WideFromUtf8(const std::string& utf8, std::u16string* wide);

// The program's form of a UTF-8 name, each character code page 932 cannot hold escaped. false
// when utf8 is no UTF-8.
bool ProgramFromUtf8(const std::string& utf8, std::string* program);
// The UTF-8 text of a program text (escapes decoded; code page 932 as Windows converts it).
std::string Utf8FromProgram(const std::string& program);

}  // namespace text
