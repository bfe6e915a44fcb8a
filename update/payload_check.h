// The check of the update folder against the record its builder committed to (payload_record.h),
// before the first file of the game changes.
#pragma once

#include <vector>

#include "namelist/payload_record.h"
#include "update/update_walk.h"

enum class PayloadVerdict {
    kNoCommitment,  // an update made by hand: nothing to check, the run goes on as ever
    kIntact,        // every recorded file there as built, and nothing else under the payload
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

// Checks info.txt and every file under source (the "dir" value; null or empty: none) against the
// record, showing the first difference in a box. The progress window's label names each file as
// it is read, and the window answers the desktop throughout.
PayloadVerdict CheckPayload(const char* source, const CommittedRecord& record);
