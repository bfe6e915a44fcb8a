// The program's text and the system's. The program's own texts, info.txt and the name lists are
// code page 932 bytes; everything the system holds (the registry, file names, paths, window
// texts, object names) is UTF-16. Every conversion between the two goes through here, naming
// code page 932; the system's code page appears only where a name is looked for on purpose in
// the form a byte-string program of that system made (SystemCodePageForm).
//
// Inside the program a path or a name that came from the system travels as code page 932 bytes
// too. A UTF-16 unit that code page 932 cannot hold exactly (é, 한, an unpaired surrogate) is
// written as a four-byte escape: 0xFD, then 0x80 | bits 15-12, 0x80 | bits 11-6, 0x80 | bits
// 5-0. 0xFD is neither a single byte nor a lead or trail byte of code page 932, and no byte of
// the escape is a zero, a backslash, a dot or a wildcard, so paths join, split and compare as
// before. Limits counted in bytes count such a character as four bytes.
#pragma once

#include <cstddef>

namespace text {

constexpr std::size_t kTextBufferSize = 1024;  // every formatted text and joined path, in bytes
// A program text of n bytes never needs more than n UTF-16 units.
constexpr std::size_t kWideBufferSize = kTextBufferSize;
constexpr std::size_t kEscapeSize = 4;
constexpr unsigned char kEscapeByte = 0xFD;

// The system's form of a program text: code page 932 converted as Windows converts it, each
// escape its UTF-16 unit. An escape cut short at the end of the text (a formatted text cut at its
// buffer's size) is dropped, so that no character is shown in part. The output always ends with
// a zero unit; text that does not fit is cut before a whole character. Returns the units written,
// the terminator excluded.
std::size_t ToWide(const char* text, char16_t* out, std::size_t outSize);

// The program's form of a system text (zero-terminated UTF-16). false when it does not fit in
// outSize bytes with its terminator; out then holds an empty text.
bool FromWide(const char16_t* wide, char* out, std::size_t outSize);

// The name a program working in byte strings made of text on a system whose code page is
// codePage: text's code page 932 bytes read through that code page, in the program's form
// ("テスト" reads "ƒeƒXƒg" under code page 1252). false when there is no such other name: under
// code page 932, for ASCII, for text with escapes (no byte-string program could have made it),
// where the code page cannot carry the bytes (they do not read back as themselves), or when the
// form does not fit in outSize bytes.
bool SystemCodePageForm(const char* text, unsigned codePage, char* out, std::size_t outSize);
// true when codePage can be a Windows system's code page (874, 932, 936, 949, 950, 1250 to 1258,
// 65001) and this system converts it (so that SystemCodePageForm can use it).
bool IsKnownCodePage(unsigned codePage);

// true when text holds an escape: a character code page 932 cannot hold.
bool HasEscape(const char* text);
// The offset of a program-form path's last backslash that separates, not the second byte of a
// code page 932 character ("ソ" is 0x83 0x5C); -1 when it has none.
long LastSeparator(const char* path);

// Byte strings equal when 'A'-'Z' and 'a'-'z' are folded; every other byte must match exactly.
bool EqualsIgnoringAsciiCase(const char* a, const char* b);
// One byte as that comparison sees it: 'A'-'Z' as 'a'-'z', every other byte as it is.
inline char FoldAsciiCase(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace text
