#include "update/payload_check.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/format.h"
#include "platform/platform.h"
#include "resources/messages.h"
#include "settings/settings.h"
#include "text/text.h"
#include "text/windows_names.h"
#include "namelist/payload_record.h"
#include "update/progress_window.h"
#include "update/update_walk.h"

namespace {

enum class Difference { kMissing, kDamaged, kNotPart };

PayloadVerdict ShowDifference(Difference difference, const char* path) {
    const char* format = difference == Difference::kMissing   ? MSG_PAYLOAD_MISSING
                         : difference == Difference::kDamaged ? MSG_PAYLOAD_DAMAGED
                                                              : MSG_PAYLOAD_NOT_PART;
    char message[text::kTextBufferSize];
    FormatText(message, sizeof message, format, path);
    platform::ShowMessageBox(message, CAPTION_PAYLOAD, platform::kMbIconWarning);
    return PayloadVerdict::kDiffers;
}

struct Expected {
    std::u16string folded;  // the path, letter case folded as the file system folds it
    const RecordEntry* entry;
    bool seen;
};

// The record's entries, looked up by folded path.
class Expectations {
public:
    explicit Expectations(const std::vector<RecordEntry>& entries) {
        for (const RecordEntry& e : entries) items_.push_back({text::FoldedProgramName(e.path), &e, false});
        std::sort(items_.begin(), items_.end(), [](const Expected& a, const Expected& b) { return a.folded < b.folded; });
    }
    Expected* Find(const char* path) {
        const std::u16string key = text::FoldedProgramName(path);
        auto found = std::lower_bound(items_.begin(), items_.end(), key,
                                      [](const Expected& item, const std::u16string& k) { return item.folded < k; });
        return found != items_.end() && found->folded == key ? &*found : nullptr;
    }

private:
    std::vector<Expected> items_;
};

// Reads and hashes path, and compares it with what the record says of it.
bool MatchesRecord(const char* path, const RecordEntry& entry) {
    unsigned char digest[kDigestSize];
    uint64_t size = 0;
    return platform::HashFileAndKeep(path, digest, &size, AnswerBetweenParts) && size == entry.size &&
           std::memcmp(digest, entry.digest, kDigestSize) == 0;
}

// Matches each file the copy will visit with the record; the first difference stops the walk.
class MatchVisitor : public UpdateVisitor {
public:
    explicit MatchVisitor(Expectations* expected) : expected_(expected) {}
    bool File(const char* sourcePath, const char*, const char*, uint64_t) override {
        Expected* item = expected_->Find(sourcePath);
        if (item == nullptr || item->seen) {
            verdict_ = ShowDifference(Difference::kNotPart, sourcePath);
            return false;
        }
        ShowCheckProgress(sourcePath);
        if (!MatchesRecord(sourcePath, *item->entry)) {
            verdict_ = ShowDifference(Difference::kDamaged, sourcePath);
            return false;
        }
        item->seen = true;
        return true;
    }
    PayloadVerdict verdict() const { return verdict_; }

private:
    Expectations* expected_;
    PayloadVerdict verdict_ = PayloadVerdict::kIntact;
};

}  // namespace

CommittedRecord ReadCommittedRecord() {
    CommittedRecord record;
    unsigned char block[kCommitmentBlockSize];
    unsigned char committed[kDigestSize];
    if (!platform::ReadCommitmentBlock(block, sizeof block) || !CommitmentDigest(block, sizeof block, committed)) {
        return record;
    }
    std::vector<std::string> paths;
    std::string bytes;
    unsigned char digest[kDigestSize];
    if (!platform::ReadWholeFile(kPayloadRecordName, &bytes, kMaxRecordBytes)) {
        record.state = CommittedRecord::State::kMissing;
    } else if (!platform::HashBytes(bytes.data(), bytes.size(), digest) ||
               std::memcmp(digest, committed, kDigestSize) != 0 || !ParsePayloadRecord(bytes, &record.entries)) {
        record.state = CommittedRecord::State::kDamaged;
        record.entries.clear();
    } else {
        record.state = CommittedRecord::State::kHeld;
        for (const RecordEntry& e : record.entries) paths.push_back(e.path);
    }
    record.shellFiles = ShellFiles(paths);
    return record;
}

PayloadVerdict CheckPayload(const char* source, const CommittedRecord& record) {
    switch (record.state) {
        case CommittedRecord::State::kNone: return PayloadVerdict::kNoCommitment;
        case CommittedRecord::State::kMissing: return ShowDifference(Difference::kMissing, kPayloadRecordName);
        case CommittedRecord::State::kDamaged: return ShowDifference(Difference::kDamaged, kPayloadRecordName);
        case CommittedRecord::State::kHeld: break;
    }
    Expectations expected(record.entries);

    // info.txt was read already; what it says must be what the publisher wrote.
    Expected* info = expected.Find("info.txt");
    if (info == nullptr) return ShowDifference(Difference::kDamaged, kPayloadRecordName);
    ShowCheckProgress("info.txt");
    if (!MatchesRecord("info.txt", *info->entry)) return ShowDifference(Difference::kDamaged, "info.txt");
    info->seen = true;

    if (source != nullptr && source[0] != '\0') {
        MatchVisitor match(&expected);
        const WalkResult walked = WalkUpdate(source, nullptr, InstallForm::kTrueNames, record.shellFiles, &match);
        if (walked.end == WalkEnd::kStopped) return match.verdict();
        // What the copy cannot read is no update as built: a name lost in conversion, a path
        // too long for the copy, a folder that cannot be listed.
        if (walked.end == WalkEnd::kUnreadable) return ShowDifference(Difference::kMissing, walked.where);
    }
    for (const RecordEntry& e : record.entries) {
        const Expected* item = expected.Find(e.path.c_str());
        if (item != nullptr && !item->seen) return ShowDifference(Difference::kMissing, e.path.c_str());
    }
    return PayloadVerdict::kIntact;
}
