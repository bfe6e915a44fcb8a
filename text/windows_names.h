// Windows' rules for file and folder names, one place for the updater and the publisher's tool:
// the names it refuses (the units no name may hold, an empty name, a trailing dot or blank, which
// Windows drops, so that the name made is another, and the reserved device names, with or without
// an extension), and how it folds letter case when it compares names.
#pragma once

#include <cstddef>
#include <string>

namespace text {

// true for a UTF-16 unit that no file or folder name may hold: the controls and \ / : * ? " < > |.
bool RefusedInName(char16_t unit);

// true when Windows refuses name (one part of a path, length units of UTF-16) as a file or folder
// name.
bool WindowsRefusesName(const char16_t* name, std::size_t length);

// The unit as Windows compares file names: upper-cased by its table for ASCII, Latin-1, Latin
// Extended-A, Greek, Cyrillic and full-width Latin (the letters code page 932 holds, and the
// Western ones); other units as they are.
char16_t FoldNameUnit(char16_t unit);
// true when name (one part of a path, length units of UTF-16) is one of the files Windows' shell
// writes into a folder by itself, "desktop.ini" and "Thumbs.db", in any letter case as folded above.
bool IsShellWrittenName(const char16_t* name, std::size_t length);
// A name or path in the program's form (code page 932 with escapes, text.h) folded unit by unit as
// above: one key for every spelling Windows takes for the same file. Folding its bytes instead would
// take the trail byte of a double-byte character for a letter ("ア" is 83 41, "ヂ" 83 61).
std::u16string FoldedProgramName(const std::string& name);
// A UTF-8 name or path folded unit by unit as above; text that is no UTF-8 is folded for ASCII only.
std::string FoldedUtf8Name(const std::string& utf8);

}  // namespace text
