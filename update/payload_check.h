// The update checked against the record its builder committed to (payload_record.h): the record
// itself and info.txt before anything else, each payload file as the copy drafts it.
#pragma once

#include <string>
#include <vector>

#include "namelist/payload_record.h"
#include "update/update_walk.h"

enum class PayloadVerdict {
    kNoCommitment,  // an update made by hand: nothing to check, the run goes on as ever
    kIntact,        // the record and info.txt as built (the payload's files are checked as drafted)
    kDiffers,       // a file missing, damaged or not part of this update: the box has said which
};

// The record this update.exe is committed to, read once before anything is asked: every walk of
// the update leaves out the same files by it.
struct CommittedRecord {
    enum class State {
        kNone,     // an update made by hand
        kHeld,     // the record, its digest the committed one
        kMissing,  // committed, but no update.record to read
        kDamaged,  // committed, but the record's digest differs or it is no record
    };
    State state = State::kNone;
    std::vector<RecordEntry> entries;
    ShellFiles shellFiles;
};
CommittedRecord ReadCommittedRecord();

// Checks the record and the bytes of info.txt the settings were read from (settings.h) against
// it, showing the first difference in a box. copies: the copy will draft the payload and check each
// file; without it every recorded file but info.txt is one the update lacks.
PayloadVerdict CheckPayload(const CommittedRecord& record, bool copies);

// Whether a box shown for a failure may say that the game's files were not changed: not once an
// update going file by file has put a file in place.
enum class GameState { kUnchanged, kChanged };
// Shows text (a failure's cause, ending in the words that the game's files were not changed) as a
// warning; with kChanged, without those words.
void ShowCauseBox(char* text, const char* caption, GameState state, uint32_t style);

enum class PayloadDifference { kMissing, kDamaged, kNotPart };
// The box for a file or folder of the update that cannot be read (a folder that cannot be listed,
// a name lost in conversion, a path too long, a link; where: its path under the update folder): a
// committed update's is one it lacks as built (PayloadVerdict::kDiffers, exit 9), any other's
// says the update cannot be read. Returns whether it was the committed update's.
bool ShowUnreadableUpdate(const char* where, bool committed, GameState state = GameState::kUnchanged);
// The box for a file (its path under the update folder) that is not as built.
PayloadVerdict ShowPayloadDifference(PayloadDifference difference, const char* path,
                                     GameState state = GameState::kUnchanged);

// The record's entries, looked up by path as the file system folds it; each marked once seen.
class PayloadExpectations {
public:
    struct Item {
        std::u16string folded;  // the path, letter case folded as the file system folds it
        const RecordEntry* entry;
        bool seen;
    };
    explicit PayloadExpectations(const std::vector<RecordEntry>& entries);
    Item* Find(const char* path);
    // The first entry never seen but info.txt (read and checked before the copy), or null.
    const char* FirstUnseen() const;

private:
    std::vector<Item> items_;
};
