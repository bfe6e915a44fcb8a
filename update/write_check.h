// Every write the copy will make, tried before the first one: nothing of the game changes unless
// the whole update can be written.
#pragma once

#include "install/byte_string_forms.h"
#include "update/update_walk.h"
#include "platform/platform.h"

#include "update/payload_check.h"

enum class WriteVerdict {
    kWritable,        // every file the copy writes can be written, and the volume has room for them
    kWritableFileByFile,  // the same, but the volume has room for one draft at a time, not for all
    kRefused,         // a box has named the first file that cannot be, and why; nothing was changed
    kPayloadDiffers,  // a committed update's folder cannot be read as built: its box has said where
};

// Walks source as the copy will and tries each write over destination: the game's folder takes
// the commit's journal, each destination folder exists and takes new files (a draft is one), each
// file the update replaces opens for writing, is no folder, and is not read-only, hidden or system
// while info.txt has no "readonly" (with it, the copy asks), each path fits the
// system's limit, and the volume has room for every draft at once, in its own clusters (else for
// the update file by file: kWritableFileByFile). rights:
// this run's, for what a refusal's box says. record: what a committed update leaves out.
// shown: the game's folder as boxes name it (as the registry holds it, where destination is its
// short form); null: destination.
WriteVerdict CheckWrites(const char* source, const char* destination, InstallForm install, const CommittedRecord& record,
                         platform::Rights rights, const char* shown = nullptr);

// path as boxes show it: under root (the game's folder as calls name it), the same path under
// shown (as the registry holds it); any other path as it is.
void ShownPath(const char* path, const char* root, const char* shown, char* out, std::size_t size);

// The box for a write the system refuses; path: the file or folder refused.
void ShowWriteRefusal(platform::CopyFailure failure, const char* path, platform::Rights rights,
                      GameState state = GameState::kUnchanged);

// true when a folder the copy writes in, or a file it replaces, refuses this run's writes: what
// an administrator's rights may change. Nothing is shown.
bool WritesNeedRights(const char* source, const char* destination, InstallForm install, const ShellFiles& shellFiles);
