#include "update/tree_copy.h"

#include <cstring>

#include "platform/byte_string_forms.h"
#include "platform/format.h"
#include "platform/platform.h"
#include "resources/messages.h"
#include "settings/settings.h"
#include "text/text.h"
#include "update/progress_window.h"

int32_t g_filesCopied = 0;
char g_copiedLast[text::kTextBufferSize] = "";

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

// Frees the listing on every way out of a folder's walk.
class ListingCloser {
public:
    explicit ListingCloser(platform::Listing listing) : listing_(listing) {}
    ~ListingCloser() { platform::CloseListing(listing_); }
    ListingCloser(const ListingCloser&) = delete;
    ListingCloser& operator=(const ListingCloser&) = delete;

private:
    platform::Listing listing_;
};

// Joins folder and name with one backslash. false when the result would not fit: a cut path
// must never stand for another file or folder.
template <std::size_t N>
bool JoinPath(char (&out)[N], const char* folder, const char* name) {
    if (std::strlen(folder) + 1 + std::strlen(name) >= N) return false;
    FormatText(out, N, "%s\\%s", folder, name);
    return true;
}

}  // namespace

int CopyOneFile(const char* sourcePath, const char* destinationPath) {
    UpdateProgress(sourcePath);
    if (platform::CopyFileReplacing(sourcePath, destinationPath)) return 1;

    uint32_t attributes = platform::GetFileAttributeBits(destinationPath);
    // Unreadable attributes (the destination folder is missing, say) are no set of bits to
    // clear or write back: the file fails.
    if (attributes == platform::kInvalidAttributes) return 0;

    char prompt[text::kTextBufferSize];
    for (const ProtectedBit& item : kProtectedBits) {
        if ((attributes & item.bit) == 0) continue;
        if (!IsSettingPresent(g_slotReadOnly)) return 0;
        FormatText(prompt, sizeof prompt, item.prompt, destinationPath);
        if (platform::ShowMessageBox(prompt, item.caption, platform::kMbYesNo) != platform::kIdYes) return 0;
        attributes &= ~item.bit;
    }
    if (!platform::SetFileAttributeBits(destinationPath, attributes)) {
        platform::ShowMessageBox(MSG_ATTRIBUTES_FAILED, CAPTION_ATTRIBUTES_FAILED, platform::kMbIconWarning);
        return 0;
    }
    return platform::CopyFileReplacing(sourcePath, destinationPath) ? 1 : 0;
}

namespace {

// The payload's copy of the version list the gate read. It is copied after every other file: a
// run that fails or is cut off before the end leaves the game's old version list in place, so
// that the rerun the failure message asks for passes the gate and finishes the update.
struct HeldBack {
    char source[text::kTextBufferSize];           // where the walk would meet it; empty: nothing held back
    char sourcePath[text::kTextBufferSize];       // as the walk met it
    char destinationPath[text::kTextBufferSize];
    bool met;
};
HeldBack g_heldBack;

// mustList: the folder was given by its parent's listing. If it cannot be listed now (the
// update's medium removed, no access), its files would be left out of an update reported as
// complete, so the walk fails. Only the update's own folder may be absent: nothing to copy.
int WalkFolder(const char* source, const char* destination, bool mustList) {
    // The pattern must fit the platform's path limit. A folder whose pattern would not fit fails
    // the copy: skipping it would report an incomplete update as a success.
    char pattern[platform::kMaxPath];
    if (!JoinPath(pattern, source, "*")) return 0;

    platform::ListingEntry entry{};
    const platform::Listing listing = platform::FindFirstEntry(pattern, &entry);
    if (listing == nullptr) return mustList ? 0 : 1;
    ListingCloser closer(listing);

    char sourcePath[text::kTextBufferSize];
    char destinationName[platform::kMaxNameBytes];
    char destinationPath[text::kTextBufferSize];
    platform::NextEntry next = platform::NextEntry::kEnd;
    do {
        if (entry.name[0] == '.') continue;  // ".", ".." and every dot-named file or folder
        // A name that could not be converted would copy another file, or none, under a wrong
        // name: the update cannot be applied as shipped.
        if (entry.nameLost) return 0;
        // The game reads its files under the names its installer made, which may be the system
        // code page's form of the update's names: the copy replaces those files, never adds twins.
        if (!DestinationName(destination, entry.name, destinationName, sizeof destinationName) ||
            !JoinPath(sourcePath, source, entry.name) || !JoinPath(destinationPath, destination, destinationName)) {
            return 0;
        }
        if ((entry.attributes & platform::kAttributeDirectory) != 0) {
            if (WalkFolder(sourcePath, destinationPath, true) == 0) return 0;
        } else {
            // The list's relative path is ASCII, so folding ASCII case cannot match a double-byte name.
            // Only one file is held back: a second match (names that differ in case only, where the
            // file system tells them apart) is copied where it stands rather than dropped.
            if (g_heldBack.source[0] != '\0' && !g_heldBack.met &&
                EqualsIgnoringAsciiCase(sourcePath, g_heldBack.source)) {
                FormatText(g_heldBack.sourcePath, text::kTextBufferSize, "%s", sourcePath);
                FormatText(g_heldBack.destinationPath, text::kTextBufferSize, "%s", destinationPath);
                g_heldBack.met = true;
                continue;
            }
            if (CopyOneFile(sourcePath, destinationPath) == 0) return 0;
            ++g_filesCopied;
        }
    } while ((next = platform::FindNextEntry(listing, &entry)) == platform::NextEntry::kFound);
    // A listing that broke off leaves files uncopied: never a complete update.
    return next == platform::NextEntry::kEnd ? 1 : 0;
}

}  // namespace

int CopyTree(const char* source, const char* destination) {
    g_heldBack = HeldBack{};
    if (g_copiedLast[0] != '\0' && !JoinPath(g_heldBack.source, source, g_copiedLast)) {
        g_heldBack.source[0] = '\0';  // no path of the walk can be that long either
    }
    if (WalkFolder(source, destination, false) == 0) return 0;
    if (!g_heldBack.met) return 1;
    if (CopyOneFile(g_heldBack.sourcePath, g_heldBack.destinationPath) == 0) return 0;
    ++g_filesCopied;
    return 1;
}

void ResetTreeCopy() {
    g_filesCopied = 0;
    g_copiedLast[0] = '\0';
}
