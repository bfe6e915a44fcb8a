#include "update/write_check.h"

#include <cstring>

#include "platform/format.h"
#include "resources/messages.h"
#include "text/text.h"
#include "update/progress_window.h"
#include "update/update_walk.h"

namespace {

constexpr uint32_t kProtected = platform::kAttributeReadOnly | platform::kAttributeHidden | platform::kAttributeSystem;
// A file takes whole clusters: counted in the smallest a volume commonly has, so that a disk
// filled by many small files is not taken for one with room.
constexpr uint64_t kCluster = 4096;
constexpr uint64_t kMegabyte = 1024 * 1024;

uint64_t OnDisk(uint64_t size) { return (size + kCluster - 1) / kCluster * kCluster; }

// A cause that refuses the write, as opposed to one the copy may still get past (kOther).
bool Refuses(platform::CopyFailure failure) {
    return failure != platform::CopyFailure::kNone && failure != platform::CopyFailure::kOther;
}

class TryVisitor : public UpdateVisitor {
public:
    explicit TryVisitor(bool rightsOnly) : rightsOnly_(rightsOnly) {}

    bool File(const char*, const char* folder, const char* destinationPath, uint64_t size) override {
        AnswerBetweenParts();
        if (!platform::IsWithinPathLimit(destinationPath)) return Refuse(platform::CopyFailure::kPathTooLong, destinationPath);
        // Each folder once, in the walk's order: the copy creates no folders, and adding a file
        // needs the right to create one there.
        if (std::strcmp(folder, folder_) != 0) {
            FormatText(folder_, sizeof folder_, "%s", folder);
            const platform::CopyFailure created = platform::TryCreateIn(folder);
            if (Refuses(created) && !Refuse(created, folder)) return false;
        }
        uint32_t attributes = 0;
        uint64_t existing = 0;
        if (platform::ReadFileFacts(destinationPath, &attributes, &existing)) {
            // No file replaces a folder, and the copy would be refused there as if for lack of rights.
            if ((attributes & platform::kAttributeDirectory) != 0) {
                existing = 0;
                if (!Refuse(platform::CopyFailure::kFolderInPlace, destinationPath)) return false;
            } else if ((attributes & kProtected) == 0) {
                // A protected file keeps its prompt, where the copy meets it; it is never opened here.
                const platform::CopyFailure opened = platform::TryOpenForWriting(destinationPath);
                if (Refuses(opened) && !Refuse(opened, destinationPath)) return false;
            }
        }
        if (OnDisk(size) > OnDisk(existing)) added_ += OnDisk(size) - OnDisk(existing);
        if (firstFile_[0] == '\0') FormatText(firstFile_, sizeof firstFile_, "%s", destinationPath);
        return true;
    }
    // A file the copy writes: its volume is the one that must have room (the game folder may
    // itself be another file system mounted there).
    const char* firstFile() const { return firstFile_; }

    platform::CopyFailure failure() const { return failure_; }
    const char* where() const { return where_; }
    uint64_t added() const { return added_; }

private:
    // Notes the first refusal; false stops the walk. Only the lack of rights counts where the
    // question is whether to ask for them.
    bool Refuse(platform::CopyFailure failure, const char* path) {
        if (rightsOnly_ && failure != platform::CopyFailure::kAccessDenied) return true;
        failure_ = failure;
        FormatText(where_, sizeof where_, "%s", path);
        return false;
    }

    bool rightsOnly_;
    char folder_[text::kTextBufferSize] = {};
    platform::CopyFailure failure_ = platform::CopyFailure::kNone;
    char where_[text::kTextBufferSize] = {};
    uint64_t added_ = 0;
    char firstFile_[text::kTextBufferSize] = {};
};

void ShowRefusal(platform::CopyFailure failure, const char* path, platform::Rights rights) {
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
        default:
            // Asking for more rights cannot help a run that has them: something else refuses.
            FormatText(text, sizeof text,
                       rights == platform::Rights::kFull ? MSG_CHECK_ACCESS_DENIED_ELEVATED : MSG_CHECK_ACCESS_DENIED,
                       path);
            break;
    }
    platform::ShowMessageBox(text, caption, platform::kMbIconWarning);
}

// The volume's free space against what the update adds, asked for one of the files it writes;
// unmeasurable free space is no refusal.
bool HasRoom(const char* destination, const char* file, uint64_t added) {
    char root[text::kTextBufferSize];
    uint64_t freeBytes = 0;
    if (added == 0 || !platform::GetVolumeFreeSpace(file, root, sizeof root, &freeBytes) || added <= freeBytes) {
        return true;
    }
    const uint64_t megabytes = (added - freeBytes + kMegabyte - 1) / kMegabyte;
    char text[text::kTextBufferSize];
    FormatText(text, sizeof text, MSG_CHECK_DISK_FULL, destination, root,
               static_cast<int32_t>(megabytes > INT32_MAX ? INT32_MAX : megabytes));
    platform::ShowMessageBox(text, CAPTION_CAUSE_DISK_FULL, platform::kMbIconWarning);
    return false;
}

}  // namespace

WriteVerdict CheckWrites(const char* source, const char* destination, InstallForm install, const ShellFiles& shellFiles,
                         platform::Rights rights) {
    // One label for the whole check: the game folder is what is being looked at.
    ShowCheckProgress(destination);
    TryVisitor visitor(false);
    const WalkResult walked = WalkUpdate(source, destination, install, shellFiles, &visitor);
    if (walked.end == WalkEnd::kUnreadable) {
        char text[text::kTextBufferSize];
        FormatText(text, sizeof text, MSG_CHECK_UNREADABLE, walked.where);
        platform::ShowMessageBox(text, CAPTION_PAYLOAD, platform::kMbIconWarning);
        return WriteVerdict::kRefused;
    }
    if (walked.end == WalkEnd::kStopped) {
        ShowRefusal(visitor.failure(), visitor.where(), rights);
        return WriteVerdict::kRefused;
    }
    return HasRoom(destination, visitor.firstFile(), visitor.added()) ? WriteVerdict::kWritable : WriteVerdict::kRefused;
}

bool WritesNeedRights(const char* source, const char* destination, InstallForm install, const ShellFiles& shellFiles) {
    TryVisitor visitor(true);
    return WalkUpdate(source, destination, install, shellFiles, &visitor).end == WalkEnd::kStopped;
}
