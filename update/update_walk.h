// Which entries of the update the copy visits, in what order, and under which paths: the one rule
// that the copy, the check of the update against its record, the check of every write before the
// first, and the publisher's tool (through the dry run) all follow.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "install/byte_string_forms.h"
#include "platform/platform.h"
#include "text/text.h"

// The walk's limits, in bytes of the program's form of a path: a folder is listed with the
// pattern "folder\*", and each entry's path, under the update and under the game, is
// "folder\name". The publisher's tool refuses what does not fit by the same numbers.
constexpr std::size_t kWalkPatternSize = platform::kMaxPath;
constexpr std::size_t kWalkPathSize = text::kTextBufferSize;

// Whether the walk visits an entry of this name: never one whose name begins with a dot.
inline bool WalkVisits(const char* name) { return name[0] != '.'; }

// Whether folder and name, joined by one backslash, fit a buffer of size bytes with its end.
inline bool JoinFits(std::size_t size, std::size_t folderBytes, std::size_t nameBytes) {
    return folderBytes + 1 + nameBytes < size;
}

// What a committed update's walk leaves out: the files Windows' shell writes into a folder by
// itself ("desktop.ini", "Thumbs.db", in any letter case Windows folds) that the update's record
// does not hold. Explorer adds them to an unpacked update on the player's PC; they are not the
// publisher's, so they are neither refused by the check nor copied into the game. A hand-made
// update has no record and leaves out nothing.
class ShellFiles {
public:
    ShellFiles() = default;  // a hand-made update
    // A committed update whose record holds these paths (as the walk forms them under the update).
    explicit ShellFiles(const std::vector<std::string>& recordedPaths);
    // Whether the walk leaves out the file name at sourcePath.
    bool LeavesOut(const char* name, const char* sourcePath) const;

private:
    bool committed_ = false;
    std::vector<std::u16string> recorded_;  // the record's shell-written files, folded as Windows folds
};

// What the walk met, given to its user in the walk's order: depth-first, in listing order, every
// folder's files and folders as they come, entries whose name begins with a dot never.
class UpdateVisitor {
public:
    virtual ~UpdateVisitor() = default;
    // A file of the update: its path under source, the folder it goes to and its path there (both
    // null when the walk has no destination), and its size as listed. false stops the walk.
    virtual bool File(const char* sourcePath, const char* destinationFolder, const char* destinationPath,
                      uint64_t size) = 0;
    // A file the walk leaves out (ShellFiles), in the walk's order.
    virtual void LeftOut(const char* /*sourcePath*/) {}
};

enum class WalkEnd {
    kComplete,    // every entry was visited (an absent update folder has none)
    kStopped,     // the visitor stopped the walk
    kUnreadable,  // a folder could not be listed, or broke off, or a name could not be converted or
                  // does not fit a path: the update cannot be applied as shipped
};

struct WalkResult {
    WalkEnd end = WalkEnd::kComplete;
    char where[text::kTextBufferSize] = {};  // kUnreadable: the folder or entry, under source
};

// Walks source (the "dir" value) and, where destination is not null, names each file under it in
// the form the game folder holds it (install/byte_string_forms.h).
WalkResult WalkUpdate(const char* source, const char* destination, InstallForm install, const ShellFiles& shellFiles,
                      UpdateVisitor* visitor);

// Joins folder and name with one backslash into out. false when the result would not fit: a cut
// path must never stand for another file or folder.
bool JoinPath(char* out, std::size_t size, const char* folder, const char* name);
