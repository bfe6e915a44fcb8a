// Every write the copy will make, tried before the first one: nothing of the game changes unless
// the whole update can be written.
#pragma once

#include "install/byte_string_forms.h"
#include "update/update_walk.h"
#include "platform/platform.h"

enum class WriteVerdict {
    kWritable,  // every file the copy writes can be written, and the volume has room for them
    kRefused,   // a box has named the first file that cannot be, and why; nothing was changed
};

// Walks source as the copy will and tries each write over destination: each destination folder
// exists and takes new files, each file the update replaces opens for writing (a read-only,
// hidden or system one is left to the copy's prompts), each path fits the system's limit, and the
// volume has room for the bytes the update adds. rights: this run's, for what a refusal's box says.
// shellFiles: what a committed update leaves out (update/update_walk.h).
WriteVerdict CheckWrites(const char* source, const char* destination, InstallForm install, const ShellFiles& shellFiles,
                         platform::Rights rights);

// true when a folder the copy writes in, or a file it replaces, refuses this run's writes: what
// an administrator's rights may change. Nothing is shown.
bool WritesNeedRights(const char* source, const char* destination, InstallForm install, const ShellFiles& shellFiles);
