#include "update/tree_copy.h"

#include <cstring>

#include "namelist/version_list.h"
#include "install/byte_string_forms.h"
#include "platform/format.h"
#include "platform/platform.h"
#include "resources/messages.h"
#include "settings/settings.h"
#include "text/text.h"
#include "update/progress_window.h"
#include "update/update_walk.h"


namespace {

struct ProtectedBit {
    uint32_t bit;
    const char* prompt;
    const char* caption;
};

// Asked about in this order, one prompt per bit.
const ProtectedBit kProtectedBits[] = {
    {platform::kAttributeReadOnly, MSG_PROMPT_READ_ONLY, CAPTION_PROMPT_READ_ONLY},
    {platform::kAttributeHidden, MSG_PROMPT_HIDDEN, CAPTION_PROMPT_HIDDEN},
    {platform::kAttributeSystem, MSG_PROMPT_SYSTEM, CAPTION_PROMPT_SYSTEM},
};

}  // namespace

namespace {

constexpr uint32_t kProtected = platform::kAttributeReadOnly | platform::kAttributeHidden | platform::kAttributeSystem;

enum class Retry {
    kYes,
    kNoAttributes,  // the destination's attributes cannot be read: the copy's own failure stands
    kRefused,       // the policy or the player refused, or the attributes could not be written
};

// After a failed replacement of destinationPath: asks about (or refuses) each protected bit and
// writes the attributes back without the bits answered Yes.
Retry MayRetryOver(const char* destinationPath) {
    const uint32_t read = platform::GetFileAttributeBits(destinationPath);
    // Unreadable attributes (the destination folder is missing, say) are no set of bits to
    // clear or write back: the file fails.
    if (read == platform::kInvalidAttributes) return Retry::kNoAttributes;

    uint32_t attributes = read;
    char prompt[text::kTextBufferSize];
    for (const ProtectedBit& item : kProtectedBits) {
        if ((attributes & item.bit) == 0) continue;
        if (!IsSettingPresent(g_slotReadOnly)) return Retry::kRefused;
        FormatText(prompt, sizeof prompt, item.prompt, destinationPath);
        if (platform::ShowMessageBox(prompt, item.caption, platform::kMbYesNo) != platform::kIdYes) return Retry::kRefused;
        attributes &= ~item.bit;
    }
    // Writing back unchanged bits changes nothing, and where the system refuses every write its
    // failure would name the attributes instead of the refusal the retry will name.
    if (attributes != read && !platform::SetFileAttributeBits(destinationPath, attributes)) {
        platform::ShowMessageBox(MSG_ATTRIBUTES_FAILED, CAPTION_ATTRIBUTES_FAILED, platform::kMbIconWarning);
        return Retry::kRefused;
    }
    return Retry::kYes;
}

constexpr uint64_t kMegabyte = 1024 * 1024;

// Says which file could not be written, why and what the player can do, where the cause is one
// the player can act on; any other cause keeps the copy-failure message alone.
// The full disk's text: the drive and the megabytes the file lacks (its size less the free space
// and the old file's room, which the copy writes over), at least one.
void DescribeMissingSpace(const char* sourcePath, const char* destinationPath, char* text, std::size_t size) {
    char root[text::kTextBufferSize];
    uint64_t freeBytes = 0;
    uint64_t needed = 0;
    uint64_t reusable = 0;
    if (!platform::GetVolumeFreeSpace(destinationPath, root, sizeof root, &freeBytes) ||
        !platform::GetFileSizeBytes(sourcePath, &needed)) {
        FormatText(text, size, MSG_CAUSE_DISK_FULL_UNMEASURED, destinationPath);
        return;
    }
    platform::GetFileSizeBytes(destinationPath, &reusable);
    const uint64_t room = freeBytes + reusable;
    const uint64_t missing = needed > room ? needed - room : 1;
    const uint64_t megabytes = (missing + kMegabyte - 1) / kMegabyte;
    FormatText(text, size, MSG_CAUSE_DISK_FULL, destinationPath, root,
               static_cast<int32_t>(megabytes > INT32_MAX ? INT32_MAX : megabytes));
}

void ExplainCopyFailure(const char* sourcePath, const char* destinationPath, platform::CopyFailure failure) {
    // The system does not say which of the two files refused: a source that cannot be read now
    // is the one (another program holds the update's own file, say), and the box names it.
    const bool source = (failure == platform::CopyFailure::kAccessDenied || failure == platform::CopyFailure::kInUse) &&
                        !platform::CanOpenForReading(sourcePath);
    const char* refused = source ? sourcePath : destinationPath;
    char text[text::kTextBufferSize];
    const char* caption = nullptr;
    switch (failure) {
        case platform::CopyFailure::kAccessDenied:
            FormatText(text, sizeof text, MSG_CAUSE_ACCESS_DENIED, refused);
            caption = CAPTION_CAUSE_ACCESS_DENIED;
            break;
        case platform::CopyFailure::kInUse:
            FormatText(text, sizeof text, MSG_CAUSE_IN_USE, refused);
            caption = CAPTION_CAUSE_IN_USE;
            break;
        case platform::CopyFailure::kDiskFull:
            DescribeMissingSpace(sourcePath, destinationPath, text, sizeof text);
            caption = CAPTION_CAUSE_DISK_FULL;
            break;
        case platform::CopyFailure::kPathTooLong:
            FormatText(text, sizeof text, MSG_CAUSE_PATH_TOO_LONG, destinationPath);
            caption = CAPTION_CAUSE_PATH_TOO_LONG;
            break;
        case platform::CopyFailure::kNone:
        case platform::CopyFailure::kNoFolder:  // found before the first write; only a folder removed meanwhile
        case platform::CopyFailure::kFolderInPlace:
        case platform::CopyFailure::kOther:
            return;
    }
    platform::ShowMessageBox(text, caption, platform::kMbIconWarning);
}

// A file now in the game. A copy carries the mark of the web from an update folder that was
// downloaded and unpacked; the player chose to run the update, so the game's file is not marked
// (Windows would warn at each start of the game, and some runtimes refuse marked files).
int Delivered(const char* destinationPath) {
    platform::RemoveDownloadMark(destinationPath);
    return 1;
}

}  // namespace

int CopyOneFile(const char* sourcePath, const char* destinationPath) {
    UpdateProgress(sourcePath);
    platform::CopyFailure failure = platform::CopyFailure::kOther;
    if (platform::CopyFileReplacing(sourcePath, destinationPath, AnswerBetweenParts, &failure)) {
        return Delivered(destinationPath);
    }
    const Retry retry = MayRetryOver(destinationPath);
    if (retry == Retry::kRefused) return 0;  // the prompt, the policy or the attribute box said why
    if (retry == Retry::kYes && platform::CopyFileReplacing(sourcePath, destinationPath, AnswerBetweenParts, &failure)) {
        return Delivered(destinationPath);
    }
    ExplainCopyFailure(sourcePath, destinationPath, failure);
    return 0;
}

namespace {

// The list's temporary copy is this program's own file: its protected bits (the payload's, which
// the copy carries) are cleared without asking wherever they would stop a write or a removal.
bool ClearOwnProtection(const char* temporary, uint32_t* bits) {
    *bits = platform::GetFileAttributeBits(temporary);
    if (*bits == platform::kInvalidAttributes) return false;
    return (*bits & kProtected) == 0 || platform::SetFileAttributeBits(temporary, *bits & ~kProtected);
}

void RemoveTemporary(const char* temporary) {
    uint32_t bits = 0;
    ClearOwnProtection(temporary, &bits);
    platform::RemoveFile(temporary);
}

// Writes the temporary copy's content to the disk before the move names it the list: after a
// power cut the list is then the old one or the whole new one. A read-only copy is opened to
// writing for that, then given its bits back. A volume that has no way to flush (some network
// shares) still gets the update; a flush that fails does not.
bool FlushTemporary(const char* temporary) {
    uint32_t bits = 0;
    if (!ClearOwnProtection(temporary, &bits)) return false;
    const platform::Flush flushed = platform::FlushFileToDisk(temporary);
    if ((bits & kProtected) != 0 && !platform::SetFileAttributeBits(temporary, bits)) return false;
    return flushed != platform::Flush::kFailed;
}

// Copies the list to a name beside its destination that the gate never reads, then moves it over
// the destination in one step: a fault at any moment leaves the old list or the new one, never a
// part of the new one. A temporary copy that fails is removed, whatever its bits; one left by a
// cut-off run is replaced. Nonzero = replaced.
int ReplaceVersionList(const char* sourcePath, const char* destinationPath) {
    UpdateProgress(sourcePath);
    char temporary[text::kTextBufferSize];
    if (std::strlen(destinationPath) + sizeof kListTemporarySuffix > sizeof temporary) return 0;
    FormatText(temporary, sizeof temporary, "%s%s", destinationPath, kListTemporarySuffix);
    platform::CopyFailure failure = platform::CopyFailure::kOther;
    if (!platform::CopyFileReplacing(sourcePath, temporary, AnswerBetweenParts, &failure)) {
        // A copy left by a cut-off run carries the payload's bits: read-only there keeps it from
        // being replaced.
        uint32_t bits = 0;
        if (!ClearOwnProtection(temporary, &bits) || (bits & kProtected) == 0 ||
            !platform::CopyFileReplacing(sourcePath, temporary, AnswerBetweenParts, &failure)) {
            RemoveTemporary(temporary);  // a partial copy (the disk full, say) is never left behind
            ExplainCopyFailure(sourcePath, destinationPath, failure);
            return 0;
        }
    }
    if (!FlushTemporary(temporary)) {
        RemoveTemporary(temporary);
        return 0;
    }
    // A move replaces a hidden or system file that a copy would refuse: the policy is asked
    // first, so that the list is protected as any other file is.
    const uint32_t bits = platform::GetFileAttributeBits(destinationPath);
    const bool asked = bits != platform::kInvalidAttributes && (bits & kProtected) != 0;
    if ((!asked || MayRetryOver(destinationPath) == Retry::kYes) && platform::MoveFileReplacing(temporary, destinationPath)) {
        return Delivered(destinationPath);
    }
    if (!asked && MayRetryOver(destinationPath) == Retry::kYes && platform::MoveFileReplacing(temporary, destinationPath)) {
        return Delivered(destinationPath);
    }
    RemoveTemporary(temporary);
    return 0;
}

}  // namespace

namespace {

// The payload's version lists (by VersionList), met by the walk and replaced after every other
// file: a run that fails or is cut off before the end leaves the game's old lists in place, so
// that the rerun the failure message asks for passes the gate and finishes the update.
struct HeldBack {
    char source[text::kTextBufferSize];  // where the walk would meet it; empty: no such path
    char sourcePath[text::kTextBufferSize];  // as the walk met it
    char destinationPath[text::kTextBufferSize];
    bool met;
};

// Copies each file as the walk meets it, but for the version lists, which wait for the end; counts
// the files delivered.
class CopyVisitor : public UpdateVisitor {
public:
    HeldBack& HeldList(VersionList list) { return heldBack[list == VersionList::kComplemented ? 1 : 0]; }

    bool File(const char* sourcePath, const char*, const char* destinationPath, uint64_t) override {
        // The list's relative path is ASCII, so folding ASCII case cannot match a double-byte name.
        // Only one file per list is held back: a second match (names that differ in case only, where
        // the file system tells them apart) is copied where it stands rather than dropped.
        HeldBack* list = nullptr;
        for (HeldBack& held : heldBack) {
            if (held.source[0] != '\0' && !held.met && EqualsIgnoringAsciiCase(sourcePath, held.source)) list = &held;
        }
        if (list != nullptr) {
            FormatText(list->sourcePath, text::kTextBufferSize, "%s", sourcePath);
            FormatText(list->destinationPath, text::kTextBufferSize, "%s", destinationPath);
            list->met = true;
            return true;
        }
        if (CopyOneFile(sourcePath, destinationPath) == 0) return false;
        ++filesCopied;
        return true;
    }

    HeldBack heldBack[2] = {};
    int32_t filesCopied = 0;
};

}  // namespace

CopyOutcome CopyTree(const char* source, const char* destination, InstallForm install, bool* listsUnordered,
                     const ShellFiles& shellFiles) {
    if (listsUnordered != nullptr) *listsUnordered = false;
    CopyVisitor copy;
    for (VersionList list : {VersionList::kPlain, VersionList::kComplemented}) {
        // No path of the walk can be longer than the list's own: an unfitting one is no list.
        if (!JoinPath(copy.HeldList(list).source, sizeof copy.HeldList(list).source, source, GameListPath(list))) {
            copy.HeldList(list).source[0] = '\0';
        }
    }
    if (WalkUpdate(source, destination, install, shellFiles, &copy).end != WalkEnd::kComplete) {
        return CopyOutcome{false, copy.filesCopied};
    }

    // The list the gate reads once this update is in place goes last: until that step it still
    // gives the old version. Where the update makes the gate change lists and ships both, no
    // order does that (the publisher's tool refuses such an update); the new one still goes last.
    const HeldBack& plain = copy.HeldList(VersionList::kPlain);
    const HeldBack& complemented = copy.HeldList(VersionList::kComplemented);
    const VersionList before = GateListIn(destination);
    const VersionList after = GateListIn(destination, complemented.met);
    const bool unordered = !CanOrderVersionLists(before, after, plain.met, complemented.met);
    if (listsUnordered != nullptr) *listsUnordered = unordered;
    const VersionList other = after == VersionList::kPlain ? VersionList::kComplemented : VersionList::kPlain;
    for (VersionList list : {other, after}) {
        const HeldBack& held = copy.HeldList(list);
        if (!held.met) continue;
        if (ReplaceVersionList(held.sourcePath, held.destinationPath) == 0) return CopyOutcome{false, copy.filesCopied};
        ++copy.filesCopied;
    }
    return CopyOutcome{true, copy.filesCopied};
}
