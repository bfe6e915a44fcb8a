#include "update/tree_copy.h"

#include <cstring>
#include <string>
#include <vector>

#include "install/byte_string_forms.h"
#include "namelist/version_list.h"
#include "platform/format.h"
#include "platform/platform.h"
#include "resources/messages.h"
#include "settings/settings.h"
#include "text/text.h"
#include "update/commit_journal.h"
#include "update/progress_window.h"
#include "update/update_walk.h"
#include "update/write_check.h"

namespace {

struct ProtectedBit {
    uint32_t bit;
    const char* prompt;
    const char* caption;
    const char* name;  // in the refusal's text
};

// Asked about in this order, one prompt per bit.
const ProtectedBit kProtectedBits[] = {
    {platform::kAttributeReadOnly, MSG_PROMPT_READ_ONLY, CAPTION_PROMPT_READ_ONLY, PROTECTED_READ_ONLY},
    {platform::kAttributeHidden, MSG_PROMPT_HIDDEN, CAPTION_PROMPT_HIDDEN, PROTECTED_HIDDEN},
    {platform::kAttributeSystem, MSG_PROMPT_SYSTEM, CAPTION_PROMPT_SYSTEM, PROTECTED_SYSTEM},
};

// Asks about each protected bit in turn; false at the first No (or a box that could not be
// shown). The old file keeps its bits until the commit moves it aside, so a No leaves it as it was.
bool PlayerAllows(const char* destinationPath, uint32_t protection) {
    char prompt[text::kTextBufferSize];
    for (const ProtectedBit& item : kProtectedBits) {
        if ((protection & item.bit) == 0) continue;
        FormatText(prompt, sizeof prompt, item.prompt, destinationPath);
        if (platform::ShowMessageBox(prompt, item.caption, platform::kMbYesNo) != platform::kIdYes) return false;
    }
    return true;
}

}  // namespace

uint32_t ProtectionThatRefuses(uint32_t destinationBits, const char* sourcePath) {
    uint32_t refused = destinationBits & platform::kAttributeReadOnly;
    const uint32_t hiddenOrSystem = destinationBits & (platform::kAttributeHidden | platform::kAttributeSystem);
    if (hiddenOrSystem != 0) {
        const uint32_t source = platform::GetFileAttributeBits(sourcePath);
        refused |= hiddenOrSystem & ~(source == platform::kInvalidAttributes ? 0u : source);
    }
    return refused;
}

void ShowProtectedRefusal(const char* destinationPath, uint32_t protection, GameState state) {
    for (const ProtectedBit& item : kProtectedBits) {
        if ((protection & item.bit) == 0) continue;
        char text[text::kTextBufferSize];
        FormatText(text, sizeof text, MSG_CHECK_PROTECTED, item.name, destinationPath);
        ShowCauseBox(text, CAPTION_CHECK_PROTECTED, state, platform::kMbIconWarning);
        return;
    }
}

namespace {

// The version lists the walk meets, by VersionList: put in place after every other file, so that
// a run cut off before the end leaves the game's old lists. Going file by file, each is drafted
// only then, from where the walk met it.
struct HeldList {
    char source[text::kTextBufferSize];  // where the walk would meet it; empty: no such path
    bool met;
    std::size_t index;  // its draft among the files, drafting every file before the commit
    std::string sourcePath, destinationPath;  // where the walk met it, going file by file
    uint64_t size;
    bool replaces;
    const RecordEntry* expected;
};

// Phase one: each file of the update drafted beside its destination and verified, in the walk's
// order; going file by file, each put in place at once. Stops at the first that cannot be, its box
// shown.
class DraftVisitor : public UpdateVisitor {
public:
    DraftVisitor(const char* destination, const CommittedRecord& record, const char* source, CommitMode mode,
                 const char* shown)
        : root_(destination), shown_(shown != nullptr ? shown : destination), rootLength_(std::strlen(destination)),
          committed_(record.state == CommittedRecord::State::kHeld),
          fileByFile_(mode == CommitMode::kFileByFile), expected_(record.entries) {
        for (VersionList list : {VersionList::kPlain, VersionList::kComplemented}) {
            HeldList& held = Held(list);
            held.met = false;
            held.index = std::string::npos;
            // No path of the walk can be longer than the list's own: an unfitting one is no list.
            if (!JoinPath(held.source, sizeof held.source, source, GameListPath(list))) held.source[0] = '\0';
        }
    }

    HeldList& Held(VersionList list) { return held_[list == VersionList::kComplemented ? 1 : 0]; }

    bool File(const char* sourcePath, const char*, const char* destinationPath, uint64_t size) override {
        UpdateProgress(sourcePath);
        const RecordEntry* expected = nullptr;
        if (committed_) {
            PayloadExpectations::Item* item = expected_.Find(sourcePath);
            if (item == nullptr || item->seen) {
                return Stop(ShowPayloadDifference(PayloadDifference::kNotPart, sourcePath, State()));
            }
            item->seen = true;
            expected = item->entry;
        }
        uint32_t bits = 0;
        uint64_t existing = 0;
        const bool replaces = platform::ReadFileFacts(destinationPath, &bits, &existing);
        if (replaces && (bits & platform::kAttributeDirectory) != 0) {
            return Refuse(platform::CopyFailure::kFolderInPlace, destinationPath);
        }
        const uint32_t protection = replaces ? ProtectionThatRefuses(bits, sourcePath) : 0;
        if (protection != 0 && !IsSettingPresent(kSlotReadOnly)) {
            char shownPath[kWalkPathSize];
            ShownPath(destinationPath, root_, shown_, shownPath, sizeof shownPath);
            ShowProtectedRefusal(shownPath, protection, State());
            return Stop(CopyEnd::kRefused);
        }
        if (protection != 0 && !PlayerAllows(destinationPath, protection)) {
            char text[text::kTextBufferSize];
            FormatText(text, sizeof text, "%s", MSG_DECLINED);
            ShowCauseBox(text, CAPTION_ABORTED, State(), platform::kMbOk);
            return Stop(CopyEnd::kRefused);
        }
        HeldList* list = ListAt(sourcePath);
        if (list != nullptr) {
            list->met = true;
            if (fileByFile_) {
                list->sourcePath = sourcePath;
                list->destinationPath = destinationPath;
                list->size = size;
                list->replaces = replaces;
                list->expected = expected;
                return true;
            }
            list->index = files_.size();
        }
        return Draft(sourcePath, destinationPath, size, replaces, expected) && (!fileByFile_ || PutInPlaceNow());
    }

    // Going file by file, after the walk: the list drafted and put in place.
    bool PutListInPlace(VersionList which) {
        const HeldList& list = Held(which);
        return !list.met || (Draft(list.sourcePath.c_str(), list.destinationPath.c_str(), list.size, list.replaces, list.expected) &&
                             PutInPlaceNow());
    }

    CommitJournal& journal() { return journal_; }
    std::vector<DraftedFile>& files() { return files_; }
    CopyEnd end() const { return end_; }
    const PayloadExpectations& expected() const { return expected_; }
    int32_t placed() const { return placed_; }
    GameState State() const { return placed_ > 0 ? GameState::kChanged : GameState::kUnchanged; }

private:
    bool Stop(CopyEnd end) {
        end_ = end;
        return false;
    }
    bool Stop(PayloadVerdict) { return Stop(CopyEnd::kPayloadDiffers); }
    bool Refuse(platform::CopyFailure failure, const char* path) {
        char shownPath[kWalkPathSize];
        ShownPath(path, root_, shown_, shownPath, sizeof shownPath);
        ShowWriteRefusal(failure, shownPath, platform::CurrentRights(), State());
        return Stop(CopyEnd::kRefused);
    }

    // The list the walk meets at sourcePath, if any. The list's relative path is ASCII, so folding
    // ASCII case cannot match a double-byte name. Only one file per list is held back.
    HeldList* ListAt(const char* sourcePath) {
        for (HeldList& held : held_) {
            if (held.source[0] != '\0' && !held.met && text::EqualsIgnoringAsciiCase(sourcePath, held.source)) return &held;
        }
        return nullptr;
    }

    bool Draft(const char* sourcePath, const char* destinationPath, uint64_t listedSize, bool replaces,
               const RecordEntry* expected) {
        const std::string relative(destinationPath + rootLength_ + 1);
        char draftPath[kWalkPathSize];
        if (std::strlen(destinationPath) + sizeof kDraftSuffix > sizeof draftPath) {
            return Refuse(platform::CopyFailure::kPathTooLong, destinationPath);
        }
        FormatText(draftPath, sizeof draftPath, "%s%s", destinationPath, kDraftSuffix);
        platform::CopyFailure failure = platform::CopyFailure::kOther;
        if (!journal_.begun() && !journal_.Begin(root_, &failure, fileByFile_)) return Refuse(failure, root_);
        if (!journal_.NoteDraft(relative)) return Refuse(platform::CopyFailure::kOther, destinationPath);
        const platform::Draft draft = platform::WriteDraft(sourcePath, draftPath, AnswerBetweenParts);
        if (!draft.written) return DraftFailed(draft, sourcePath, destinationPath);
        // The bytes written are the bytes hashed: they must be the ones the publisher built, or for
        // an update made by hand as many as the listing gave (a file changed while it was read).
        if (expected != nullptr ? draft.size != expected->size || std::memcmp(draft.digest, expected->digest, kDigestSize) != 0
                                : draft.size != listedSize) {
            if (expected != nullptr) return Stop(ShowPayloadDifference(PayloadDifference::kDamaged, sourcePath, State()));
            return Unreadable(sourcePath);
        }
        DraftedFile file{relative, replaces, draft.size, {}};
        std::memcpy(file.digest, draft.digest, sizeof file.digest);
        files_.push_back(file);
        return true;
    }

    // Going file by file: the draft just verified put in place in a commit of its own.
    bool PutInPlaceNow() {
        const CommitResult commit = journal_.Commit({files_.back()});
        switch (commit.end) {
            case CommitEnd::kDone:
                ++placed_;
                return true;
            case CommitEnd::kUndone:
                return Refuse(commit.failure, commit.where.c_str());
            case CommitEnd::kStuck:
                break;
        }
        return Stop(CopyEnd::kLeftChanged);
    }

    bool Unreadable(const char* sourcePath) {
        ShowUnreadableUpdate(sourcePath, false, State());
        return Stop(CopyEnd::kRefused);
    }

    bool DraftFailed(const platform::Draft& draft, const char* sourcePath, const char* destinationPath) {
        if (!draft.sourceRefused) return Refuse(draft.failure, destinationPath);
        // Another program holds the update's own file: the box names it.
        if (draft.failure == platform::CopyFailure::kInUse) return Refuse(draft.failure, sourcePath);
        // A committed update's file that cannot be read as built (a link among them) is no part of it.
        if (committed_) return Stop(ShowPayloadDifference(PayloadDifference::kDamaged, sourcePath, State()));
        return Unreadable(sourcePath);
    }

    const char* root_;
    const char* shown_;
    std::size_t rootLength_;
    bool committed_;
    bool fileByFile_;
    PayloadExpectations expected_;
    HeldList held_[2] = {};
    CommitJournal journal_;
    std::vector<DraftedFile> files_;
    int32_t placed_ = 0;  // going file by file, the files put in place
    CopyEnd end_ = CopyEnd::kComplete;
};

// The version lists' order: the one the gate reads once this update is in place goes last. Where
// the update makes the gate change lists and ships both, no order keeps the old version to the end
// (the publisher's tool refuses such an update); the new one still goes last.
VersionList LastList(DraftVisitor& drafts, const char* destination, bool* unordered) {
    const bool plain = drafts.Held(VersionList::kPlain).met;
    const bool complemented = drafts.Held(VersionList::kComplemented).met;
    const VersionList before = GateListIn(destination);
    const VersionList after = GateListIn(destination, complemented);
    *unordered = !CanOrderVersionLists(before, after, plain, complemented);
    return after;
}

VersionList OtherList(VersionList list) {
    return list == VersionList::kPlain ? VersionList::kComplemented : VersionList::kPlain;
}

// The commit's order: every file as the walk met it, then the version lists.
std::vector<DraftedFile> CommitOrder(DraftVisitor& drafts, VersionList last) {
    const std::size_t plain = drafts.Held(VersionList::kPlain).index;
    const std::size_t complemented = drafts.Held(VersionList::kComplemented).index;
    std::vector<DraftedFile> ordered;
    const std::vector<DraftedFile>& files = drafts.files();
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (i != plain && i != complemented) ordered.push_back(files[i]);
    }
    for (VersionList list : {OtherList(last), last}) {
        const std::size_t index = drafts.Held(list).index;
        if (index != std::string::npos) ordered.push_back(files[index]);
    }
    return ordered;
}

CopyOutcome Ended(CopyEnd end, int32_t filesCopied = 0, bool gameChanged = false) {
    return CopyOutcome{end == CopyEnd::kComplete, filesCopied, end, gameChanged || end == CopyEnd::kLeftChanged};
}

// Going file by file, every other file is in place: the version lists follow, then the end.
CopyOutcome EndFileByFile(DraftVisitor& drafts, VersionList last) {
    for (VersionList list : {OtherList(last), last}) {
        if (!drafts.PutListInPlace(list)) {
            drafts.journal().Abandon();
            return Ended(drafts.end(), drafts.placed(), drafts.placed() > 0);
        }
    }
    return Ended(CopyEnd::kComplete, drafts.placed());
}

}  // namespace

CopyOutcome CopyTree(const char* source, const char* destination, InstallForm install, bool* listsUnordered,
                     const CommittedRecord& record, CommitMode mode, const char* shown) {
    bool unordered = false;
    if (listsUnordered != nullptr) *listsUnordered = false;
    const bool committed = record.state == CommittedRecord::State::kHeld;
    DraftVisitor drafts(destination, record, source, mode, shown);
    const WalkResult walked = WalkUpdate(source, destination, install, record.shellFiles, &drafts);
    CopyEnd end = drafts.end();
    if (walked.end == WalkEnd::kUnreadable) {
        end = ShowUnreadableUpdate(walked.where, committed, drafts.State()) ? CopyEnd::kPayloadDiffers : CopyEnd::kRefused;
    }
    // Every file the record holds must have been drafted.
    if (end == CopyEnd::kComplete && committed) {
        const char* missing = drafts.expected().FirstUnseen();
        if (missing != nullptr) {
            ShowPayloadDifference(PayloadDifference::kMissing, missing, drafts.State());
            end = CopyEnd::kPayloadDiffers;
        }
    }
    if (end != CopyEnd::kComplete) {
        drafts.journal().Abandon();
        return Ended(end, drafts.placed(), drafts.placed() > 0);
    }
    const VersionList last = LastList(drafts, destination, &unordered);
    if (listsUnordered != nullptr) *listsUnordered = unordered;
    if (mode == CommitMode::kFileByFile) return EndFileByFile(drafts, last);
    const std::vector<DraftedFile> ordered = CommitOrder(drafts, last);
    if (ordered.empty()) return Ended(CopyEnd::kComplete);

    const CommitResult commit = drafts.journal().Commit(ordered);
    switch (commit.end) {
        case CommitEnd::kDone:
            return Ended(CopyEnd::kComplete, static_cast<int32_t>(ordered.size()));
        case CommitEnd::kUndone: {
            char shownPath[kWalkPathSize];
            ShownPath(commit.where.c_str(), destination, shown != nullptr ? shown : destination, shownPath, sizeof shownPath);
            ShowWriteRefusal(commit.failure, shownPath, platform::CurrentRights());
            return Ended(CopyEnd::kRefused);
        }
        case CommitEnd::kStuck:
            break;
    }
    return Ended(CopyEnd::kLeftChanged);
}
