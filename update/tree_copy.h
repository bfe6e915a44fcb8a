// The copy of the update folder over the install folder, and the protected-file policy.
#pragma once

#include <cstdint>

#include "install/byte_string_forms.h"
#include "update/update_walk.h"

// Copies every file under source over the same relative path under destination (each name in the
// form the game folder holds it: install/byte_string_forms.h), depth-first in listing order.
// complete: the walk went to its end (also when source does not exist: nothing to copy); not
// complete: the first file, or folder that exists but could not be listed, that failed ended it.
// filesCopied: the files delivered, in either case. The version lists
// (namelist/version_list.h) are replaced after all other files, each through a temporary copy
// beside it, the one the gate will read next time last.
//
// install: how the game's names were made (InstallDirectory::form), for the names the copy writes.
// *listsUnordered (when given): the update makes the gate change lists and also ships the list it
// read before, so the gate reads a new version before the last step (see CanOrderVersionLists).
// shellFiles: what a committed update leaves out (update/update_walk.h); a hand-made one nothing.
struct CopyOutcome {
    bool complete;
    int32_t filesCopied;
};
CopyOutcome CopyTree(const char* source, const char* destination, InstallForm install = InstallForm::kTrueNames,
                     bool* listsUnordered = nullptr, const ShellFiles& shellFiles = ShellFiles());
// Copies one file, asking about (or refusing) read-only, hidden and system destinations.
// Nonzero = copied.
int CopyOneFile(const char* sourcePath, const char* destinationPath);

