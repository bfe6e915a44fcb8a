// The names Windows refuses for a file or a folder, one rule for the updater and the publisher's
// tool: the units no name may hold, an empty name, a trailing dot or blank (Windows drops them,
// so the name made is another), and the reserved device names, with or without an extension.
#pragma once

#include <cstddef>

namespace text {

// true for a UTF-16 unit that no file or folder name may hold: the controls and \ / : * ? " < > |.
bool RefusedInName(char16_t unit);

// true when Windows refuses name (one part of a path, length units of UTF-16) as a file or folder
// name.
bool WindowsRefusesName(const char16_t* name, std::size_t length);

}  // namespace text
