#include "update/update_walk.h"

#include <cstring>

#include "platform/format.h"
#include "platform/platform.h"
#include "text/windows_names.h"

bool JoinPath(char* out, std::size_t size, const char* folder, const char* name) {
    if (!JoinFits(size, std::strlen(folder), std::strlen(name))) return false;
    FormatText(out, size, "%s\\%s", folder, name);
    return true;
}

namespace {

// Whether name, in the program's form, is one Explorer writes into the folders it shows.
bool IsShellWritten(const char* name) {
    char16_t wide[platform::kMaxNameBytes];
    const std::size_t length = text::ToWide(name, wide, platform::kMaxNameBytes);
    return text::IsShellWrittenName(wide, length);
}

}  // namespace

ShellFiles::ShellFiles(const std::vector<std::string>& recordedPaths) : committed_(true) {
    for (const std::string& path : recordedPaths) {
        const std::size_t slash = path.rfind('\\');
        if (IsShellWritten(path.c_str() + (slash == std::string::npos ? 0 : slash + 1))) {
            recorded_.push_back(text::FoldedProgramName(path));
        }
    }
}

bool ShellFiles::LeavesOut(const char* name, const char* sourcePath) const {
    if (!committed_ || !IsShellWritten(name)) return false;
    const std::u16string folded = text::FoldedProgramName(sourcePath);
    for (const std::u16string& recorded : recorded_) {
        if (recorded == folded) return false;
    }
    return true;
}

namespace {

WalkEnd Unreadable(WalkResult* result, const char* where) {
    FormatText(result->where, sizeof result->where, "%s", where);
    return WalkEnd::kUnreadable;
}

// mustList: the folder was given by its parent's listing. If it cannot be listed now (the
// update's medium removed, no access), its files would be left out of an update reported as
// complete. Only the update's own folder may be absent: nothing to copy.
WalkEnd WalkFolder(const char* source, const char* destination, bool mustList, InstallForm install,
                   const ShellFiles& shellFiles, UpdateVisitor* visitor, WalkResult* result) {
    // The pattern must fit the platform's path limit. A folder whose pattern would not fit fails
    // the walk: skipping it would report an incomplete update as a success.
    char pattern[kWalkPatternSize];
    if (!JoinPath(pattern, sizeof pattern, source, "*")) return Unreadable(result, source);

    platform::ListingEntry entry{};
    platform::ListingFailure failure = platform::ListingFailure::kNone;
    const platform::Listing listing = platform::FindFirstEntry(pattern, &entry, &failure);
    if (listing == nullptr) {
        // Nothing found is told apart from a folder that cannot be listed (a file in its place, no
        // access, a listing broken off): only an absent update folder means nothing to copy, and
        // an empty folder (a drive's root gives no "." entry) has nothing either.
        if (failure != platform::ListingFailure::kNotFound) return Unreadable(result, source);
        const uint32_t bits = platform::GetFileAttributeBits(source);
        if (bits == platform::kInvalidAttributes) return mustList ? Unreadable(result, source) : WalkEnd::kComplete;
        return (bits & platform::kAttributeDirectory) != 0 ? WalkEnd::kComplete : Unreadable(result, source);
    }
    platform::ListingCloser closer(listing);

    char sourcePath[kWalkPathSize];
    char destinationName[platform::kMaxNameBytes];
    char destinationPath[kWalkPathSize];
    platform::NextEntry next = platform::NextEntry::kEnd;
    do {
        if (!WalkVisits(entry.name)) continue;  // ".", ".." and every dot-named file or folder
        // A name that could not be converted would copy another file, or none, under a wrong
        // name; a path that does not fit would stand for another.
        if (entry.nameLost || !JoinPath(sourcePath, sizeof sourcePath, source, entry.name)) {
            return Unreadable(result, entry.name);
        }
        // A link (a symbolic link, a junction) can be pointed elsewhere between two looks at it:
        // what it leads to is no part of the update as shipped.
        if ((entry.attributes & platform::kAttributeReparsePoint) != 0) return Unreadable(result, sourcePath);
        // The game reads its files under the names its installer made, which may be the system
        // code page's form of the update's names: the copy replaces those files, never adds twins.
        if (destination != nullptr &&
            (!DestinationName(destination, entry.name, install, destinationName, sizeof destinationName) ||
             !JoinPath(destinationPath, sizeof destinationPath, destination, destinationName))) {
            return Unreadable(result, sourcePath);
        }
        const char* to = destination != nullptr ? destinationPath : nullptr;
        if ((entry.attributes & platform::kAttributeDirectory) != 0) {
            const WalkEnd inner = WalkFolder(sourcePath, to, true, install, shellFiles, visitor, result);
            if (inner != WalkEnd::kComplete) return inner;
        } else if (shellFiles.LeavesOut(entry.name, sourcePath)) {
            visitor->LeftOut(sourcePath);
        } else if (!visitor->File(sourcePath, destination, to, entry.size)) {
            return WalkEnd::kStopped;
        }
    } while ((next = platform::FindNextEntry(listing, &entry)) == platform::NextEntry::kFound);
    // A listing that broke off leaves files unvisited: never a complete update.
    return next == platform::NextEntry::kEnd ? WalkEnd::kComplete : Unreadable(result, source);
}

}  // namespace

WalkResult WalkUpdate(const char* source, const char* destination, InstallForm install, const ShellFiles& shellFiles,
                      UpdateVisitor* visitor) {
    WalkResult result;
    // What an earlier walk learnt of the game's folders may be stale by now (a confirmation, a
    // check of the update, lie between): each walk names the files from its own listings.
    if (destination != nullptr) ForgetDestinationFolders();
    result.end = WalkFolder(source, destination, false, install, shellFiles, visitor, &result);
    return result;
}
