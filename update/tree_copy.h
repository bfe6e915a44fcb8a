// The copy of the update folder over the install folder, and the protected-file policy.
#pragma once

#include <cstdint>

#include "install/byte_string_forms.h"
#include "update/payload_check.h"
#include "update/update_walk.h"

// Copies every file under source over the same relative path under destination (each name in the
// form the game folder holds it: install/byte_string_forms.h), in two phases. First each file, in
// the walk's order (depth-first, in listing order), is written as a draft beside its destination,
// read once and hashed as it is written, and verified: against the record of a committed update
// (size and SHA-256; a file the record does not hold is refused), by its size otherwise; the
// protected-file prompts come here, as the walk reaches each file. Nothing of the game changes in
// this phase. Then the commit puts every draft in place (commit_journal.h), the version lists
// (namelist/version_list.h) last, the one the gate will read next time the very last.
//
// install: how the game's names were made (InstallDirectory::form), for the names the copy writes.
// *listsUnordered (when given): the update makes the gate change lists and also ships the list it
// read before, so the gate reads a new version before the last step (see CanOrderVersionLists).
// record: what the update was built as; a hand-made update's (the default) checks sizes only.
enum class CopyEnd {
    kComplete,        // every file in place (an absent update folder has none)
    kRefused,         // a box said why
    kPayloadDiffers,  // a box named the file that is not as built
    kLeftChanged,     // the commit could be neither finished nor undone: the next run finishes it
};
struct CopyOutcome {
    bool complete;
    int32_t filesCopied;  // the files put in place
    CopyEnd end;
    bool gameChanged;  // a file of the game was changed though the update did not end: only file by
                       // file, or with kLeftChanged
};
// How the drafts are put in place: every one in one commit, so that the game stays as it was
// until then; or, where the volume has room for one draft at a time only, each file as soon as it
// is drafted and verified (the version lists still last), so that a failure leaves the game changed
// and its boxes do not say otherwise.
enum class CommitMode { kWholeUpdate, kFileByFile };
// shown: the game's folder as boxes of a cause name it (as the registry holds it, where
// destination is its short form); null: destination. The prompts name the path the copy writes.
CopyOutcome CopyTree(const char* source, const char* destination, InstallForm install = InstallForm::kTrueNames,
                     bool* listsUnordered = nullptr, const CommittedRecord& record = CommittedRecord(),
                     CommitMode mode = CommitMode::kWholeUpdate, const char* shown = nullptr);

// The protected bits (read-only, hidden, system) of an existing destination with destinationBits
// for which Windows refuses to write the file from sourcePath over it: read-only always, hidden
// and system where the file written does not carry them too (CreateFile's rule for replacing).
uint32_t ProtectionThatRefuses(uint32_t destinationBits, const char* sourcePath);
// The box for a protected destination while info.txt has no "readonly": it is not replaced.
void ShowProtectedRefusal(const char* destinationPath, uint32_t protection, GameState state = GameState::kUnchanged);
