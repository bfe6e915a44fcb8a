// The commit of an update drafted beside the game: every draft put in place in one short step,
// under a journal in the game's folder that lets the next run finish a commit that was cut short,
// or remove the drafts of a run that was cut off before it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"

// The journal, in the game's folder; each draft beside its destination, and each replaced file
// kept beside it until the commit ends, under these suffixes.
constexpr char kJournalName[] = "~update.journal";
constexpr char kDraftSuffix[] = "~update-new";
constexpr char kKeptSuffix[] = "~update-old";
// The length of the destination's path when path names a draft (path less kDraftSuffix), else 0.
std::size_t DraftDestinationLength(const char* path);

// A file of the update, drafted beside its destination and verified.
struct DraftedFile {
    std::string relative;  // its path under the game's folder, as the walk formed it
    bool replaces;         // a file of the game stands there: kept until the commit ends
    uint64_t size;
    unsigned char digest[32];
};

enum class CommitEnd {
    kDone,    // every draft in place, nothing of ours left
    kUndone,  // a draft could not be put in place: every file is back as it was
    kStuck,   // neither: the journal stays for the next run
};
struct CommitResult {
    CommitEnd end = CommitEnd::kDone;
    platform::CopyFailure failure = platform::CopyFailure::kNone;  // why a move failed
    std::string where;                                              // the file it failed on
};

// The journal of one run, from its first draft to the end of its commit. It is held open to this
// process alone throughout, so a second updater working on the same game finds it in use.
class CommitJournal {
public:
    CommitJournal() = default;
    ~CommitJournal();
    CommitJournal(const CommitJournal&) = delete;
    CommitJournal& operator=(const CommitJournal&) = delete;

    // Creates the journal in root (the game's folder). false with *failure when it cannot be
    // (kInUse: a journal is there). oneFile: the commit is one file of an update going file by
    // file, whose next run puts the rest in place; the run that settles it says nothing.
    bool Begin(const char* root, platform::CopyFailure* failure, bool oneFile = false);
    bool begun() const { return file_ != nullptr; }
    // Notes a draft before it is written, so that the next run removes it if this one is cut off.
    bool NoteDraft(const std::string& relative);
    // Removes every draft noted and the journal: the game stays as it was.
    void Abandon();
    // Writes each file's entry and a seal, puts them on the disk, then puts every draft in place in
    // the order given, each replaced file kept until the last draft is in place. A move another
    // program holds off is tried again for up to kMoveRetryMs; one that still fails puts every file
    // back.
    CommitResult Commit(const std::vector<DraftedFile>& files);

private:
    std::string root_;
    platform::WriteHandle file_ = nullptr;
    std::vector<std::string> noted_;
    std::string content_;  // every byte written, for the seal
};

constexpr uint32_t kMoveRetryMs = 30000;
constexpr uint32_t kMoveRetryStepMs = 250;

enum class Recovery {
    kNothing,   // no journal: nothing was left part way
    kCleared,   // a run cut off before its commit: its drafts removed, the game as it was; or
                // one file of an update going file by file finished or put back
    kFinished,  // a commit cut short, finished: every file new
    kUndone,    // a commit cut short whose drafts no longer verify: every file back as it was
    kInUse,     // another updater is working on this game now
    kFailed,    // a file could be neither finished nor put back; where names it
};
struct RecoveryResult {
    Recovery what = Recovery::kNothing;
    std::string where;
};
// Finds what a run cut off left in root (the game's folder) and finishes or undoes it, before
// anything else of this run touches the game.
RecoveryResult RecoverInterruptedUpdate(const char* root);
