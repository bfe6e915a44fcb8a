#include "update/write_check.h"

#include <cstring>
#include <vector>

#include "platform/format.h"
#include "resources/messages.h"
#include "settings/settings.h"
#include "text/text.h"
#include "update/commit_journal.h"
#include "update/progress_window.h"
#include "update/tree_copy.h"
#include "update/update_walk.h"

namespace {

constexpr uint64_t kMegabyte = 1024 * 1024;

uint64_t InClusters(uint64_t size, uint32_t cluster) { return (size + cluster - 1) / cluster * cluster; }

// A cause that refuses the write, as opposed to one the copy may still get past (kOther).
bool Refuses(platform::CopyFailure failure) {
    return failure != platform::CopyFailure::kNone && failure != platform::CopyFailure::kOther;
}

class TryVisitor : public UpdateVisitor {
public:
    TryVisitor(const char* root, bool rightsOnly, const char* shown = nullptr)
        : root_(root), shown_(shown != nullptr ? shown : root), rightsOnly_(rightsOnly) {}

    bool File(const char* sourcePath, const char* folder, const char* destinationPath, uint64_t size) override {
        AnswerBetweenParts();
        if (!platform::IsWithinPathLimit(destinationPath)) return Refuse(platform::CopyFailure::kPathTooLong, destinationPath);
        // The update's files are named from the folder it was unpacked in: a long one puts them out
        // of the system's reach, however short their names.
        if (!platform::IsFullPathWithinLimit(sourcePath)) {
            sourceTooLong_ = true;
            return Refuse(platform::CopyFailure::kPathTooLong, sourcePath);
        }
        // Each folder once, in the walk's order: the copy creates no folders, and every file it
        // writes is first created there as a draft. The game's own folder also takes the journal.
        if (std::strcmp(folder, folder_) != 0) {
            FormatText(folder_, sizeof folder_, "%s", folder);
            if (!rootTried_ && std::strcmp(folder, root_) != 0 && !TryFolder(root_)) return false;
            rootTried_ = true;
            if (!TryFolder(folder)) return false;
        }
        uint32_t attributes = 0;
        uint64_t existing = 0;
        const bool replaces = platform::ReadFileFacts(destinationPath, &attributes, &existing);
        if (replaces) {
            // No file replaces a folder, and the copy would be refused there as if for lack of rights.
            if ((attributes & platform::kAttributeDirectory) != 0) {
                if (!Refuse(platform::CopyFailure::kFolderInPlace, destinationPath)) return false;
            } else if (!TryReplacing(sourcePath, destinationPath, attributes)) {
                return false;
            }
        }
        sizes_.push_back(Sizes{size, replaces ? existing : 0});
        if (firstFile_[0] == '\0') FormatText(firstFile_, sizeof firstFile_, "%s", destinationPath);
        return true;
    }
    // A file the copy writes: its volume is the one that must have room (the game folder may
    // itself be another file system mounted there).
    const char* firstFile() const { return firstFile_; }

    platform::CopyFailure failure() const { return failure_; }
    uint32_t protection() const { return protection_; }
    bool sourceTooLong() const { return sourceTooLong_; }
    const char* where() const { return where_; }
    // The room every draft takes at once on a volume of this cluster, the journal's included.
    uint64_t Needed(uint32_t cluster) const {
        uint64_t needed = InClusters(1, cluster);
        for (const Sizes& sizes : sizes_) needed += InClusters(sizes.written, cluster);
        return needed;
    }
    // The room the update takes file by file, in the walk's order: the growth of the files put in
    // place before each (never counting a smaller file's saving), plus its draft, while the file it
    // replaces is still kept; plus the journal.
    uint64_t NeededFileByFile(uint32_t cluster) const {
        uint64_t grown = 0;
        uint64_t peak = 0;
        for (const Sizes& sizes : sizes_) {
            const uint64_t written = InClusters(sizes.written, cluster);
            const uint64_t replaced = InClusters(sizes.replaced, cluster);
            if (grown + written > peak) peak = grown + written;
            if (written > replaced) grown += written - replaced;
        }
        return InClusters(1, cluster) + peak;
    }

private:
    bool TryFolder(const char* folder) {
        const platform::CopyFailure created = platform::TryCreateIn(folder);
        return !Refuses(created) || Refuse(created, folder);
    }

    bool TryReplacing(const char* sourcePath, const char* destinationPath, uint32_t attributes) {
        const uint32_t protection = ProtectionThatRefuses(attributes, sourcePath);
        if (protection == 0) {
            // Before the lock the game may run: the question of rights alone shares the file.
            const platform::CopyFailure opened = platform::TryOpenForWriting(
                destinationPath, rightsOnly_ ? platform::Sharing::kAll : platform::Sharing::kNone);
            return !Refuses(opened) || Refuse(opened, destinationPath);
        }
        // A protected file is asked about where the copy meets it; never opened here. Without
        // "readonly" nothing may replace it: refused now, before anything is written.
        if (rightsOnly_ || IsSettingPresent(kSlotReadOnly)) return true;
        protection_ = protection;
        return Refuse(platform::CopyFailure::kAccessDenied, destinationPath);
    }

    // Notes the first refusal; false stops the walk. Only the lack of rights counts where the
    // question is whether to ask for them.
    bool Refuse(platform::CopyFailure failure, const char* path) {
        if (rightsOnly_ && failure != platform::CopyFailure::kAccessDenied) return true;
        failure_ = failure;
        ShownPath(path, root_, shown_, where_, sizeof where_);
        return false;
    }

    const char* root_;
    const char* shown_;
    bool rightsOnly_;
    bool rootTried_ = false;
    char folder_[text::kTextBufferSize] = {};
    platform::CopyFailure failure_ = platform::CopyFailure::kNone;
    uint32_t protection_ = 0;
    bool sourceTooLong_ = false;
    char where_[text::kTextBufferSize] = {};
    struct Sizes {
        uint64_t written;   // the update's file
        uint64_t replaced;  // the game's file it replaces; 0 where there is none
    };
    std::vector<Sizes> sizes_;
    char firstFile_[text::kTextBufferSize] = {};
};

// The volume's free space against the room every draft takes at once, asked for one of the files
// it writes; unmeasurable free space is no refusal. Where only the room for one file at a time is
// there, the update goes file by file. A refusal asks for the room of every draft: the amount that
// keeps the game as it was whatever happens.
WriteVerdict RoomVerdict(const char* shown, const TryVisitor& visitor) {
    char root[text::kTextBufferSize];
    uint64_t freeBytes = 0;
    uint32_t cluster = 0;
    if (visitor.firstFile()[0] == '\0' ||
        !platform::GetVolumeFreeSpace(visitor.firstFile(), root, sizeof root, &freeBytes, &cluster)) {
        return WriteVerdict::kWritable;
    }
    const uint64_t needed = visitor.Needed(cluster);
    if (needed <= freeBytes) return WriteVerdict::kWritable;
    if (visitor.NeededFileByFile(cluster) <= freeBytes) return WriteVerdict::kWritableFileByFile;
    const uint64_t megabytes = (needed - freeBytes + kMegabyte - 1) / kMegabyte;
    char text[text::kTextBufferSize];
    FormatText(text, sizeof text, MSG_CHECK_DISK_FULL, shown, root,
               static_cast<int32_t>(megabytes > INT32_MAX ? INT32_MAX : megabytes));
    platform::ShowMessageBox(text, CAPTION_CAUSE_DISK_FULL, platform::kMbIconWarning);
    return WriteVerdict::kRefused;
}

}  // namespace

void ShownPath(const char* path, const char* root, const char* shown, char* out, std::size_t size) {
    const std::size_t length = std::strlen(root);
    if (shown != root && std::strncmp(path, root, length) == 0 && (path[length] == '\\' || path[length] == '\0')) {
        // A folder stored with its last backslash takes no second one.
        const std::size_t shownLength = std::strlen(shown);
        const bool joined = shownLength > 0 && shown[shownLength - 1] == '\\' && path[length] == '\\';
        FormatText(out, size, "%s%s", shown, path + length + (joined ? 1 : 0));
    } else {
        FormatText(out, size, "%s", path);
    }
}

void ShowWriteRefusal(platform::CopyFailure failure, const char* path, platform::Rights rights, GameState state) {
    char text[text::kTextBufferSize];
    const char* caption = CAPTION_CAUSE_ACCESS_DENIED;
    switch (failure) {
        case platform::CopyFailure::kInUse:
            FormatText(text, sizeof text, MSG_CHECK_IN_USE, path);
            caption = CAPTION_CAUSE_IN_USE;
            break;
        case platform::CopyFailure::kPathTooLong:
            FormatText(text, sizeof text, MSG_CHECK_PATH_TOO_LONG, path);
            caption = CAPTION_CAUSE_PATH_TOO_LONG;
            break;
        case platform::CopyFailure::kNoFolder:
            FormatText(text, sizeof text, MSG_CHECK_NO_FOLDER, path);
            caption = CAPTION_CHECK_NO_FOLDER;
            break;
        case platform::CopyFailure::kFolderInPlace:
            FormatText(text, sizeof text, MSG_CHECK_FOLDER_IN_PLACE, path);
            caption = CAPTION_CHECK_FOLDER_IN_PLACE;
            break;
        case platform::CopyFailure::kDiskFull:
            // Another program took the room the check found: how much is not known now.
            FormatText(text, sizeof text, MSG_CHECK_DISK_FULL_UNMEASURED, path);
            caption = CAPTION_CAUSE_DISK_FULL;
            break;
        case platform::CopyFailure::kAccessDenied:
            // Asking for more rights cannot help a run that has them: something else refuses.
            FormatText(text, sizeof text,
                       rights == platform::Rights::kFull ? MSG_CHECK_ACCESS_DENIED_ELEVATED : MSG_CHECK_ACCESS_DENIED,
                       path);
            break;
        case platform::CopyFailure::kNone:
        case platform::CopyFailure::kOther:
            FormatText(text, sizeof text, MSG_CHECK_WRITE_FAILED, path);
            caption = CAPTION_CHECK_WRITE_FAILED;
            break;
    }
    ShowCauseBox(text, caption, state, platform::kMbIconWarning);
}

WriteVerdict CheckWrites(const char* source, const char* destination, InstallForm install, const CommittedRecord& record,
                         platform::Rights rights, const char* shown) {
    if (shown == nullptr) shown = destination;
    // One label for the whole check: the game folder is what is being looked at.
    ShowCheckProgress(shown);
    TryVisitor visitor(destination, false, shown);
    const WalkResult walked = WalkUpdate(source, destination, install, record.shellFiles, &visitor);
    if (walked.end == WalkEnd::kUnreadable) {
        return ShowUnreadableUpdate(walked.where, record.state == CommittedRecord::State::kHeld)
                   ? WriteVerdict::kPayloadDiffers
                   : WriteVerdict::kRefused;
    }
    if (walked.end == WalkEnd::kStopped) {
        if (visitor.protection() != 0) {
            ShowProtectedRefusal(visitor.where(), visitor.protection());
        } else if (visitor.sourceTooLong()) {
            char text[text::kTextBufferSize];
            FormatText(text, sizeof text, MSG_CHECK_SOURCE_PATH_TOO_LONG, visitor.where());
            platform::ShowMessageBox(text, CAPTION_CAUSE_PATH_TOO_LONG, platform::kMbIconWarning);
        } else {
            ShowWriteRefusal(visitor.failure(), visitor.where(), rights);
        }
        return WriteVerdict::kRefused;
    }
    return RoomVerdict(shown, visitor);
}

bool WritesNeedRights(const char* source, const char* destination, InstallForm install, const ShellFiles& shellFiles) {
    TryVisitor visitor(destination, true);
    return WalkUpdate(source, destination, install, shellFiles, &visitor).end == WalkEnd::kStopped;
}
