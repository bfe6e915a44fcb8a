/*
 * Checks an update against the record its build committed to, and shows the boxes that report what
 * differs. ReadCommittedRecord takes the committed digest from the commitment block, then reads
 * and hashes the record file. It sets a state that CheckPayload turns into a verdict: with no
 * block there is nothing to check, and a missing or mismatching record is reported at once. For a
 * held record, PayloadExpectations sorts the entries by folded name for lookup, and info.txt is
 * checked byte for byte against its entry. Every difference goes through ShowPayloadDifference,
 * which always yields kDiffers.
 */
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

// text is changed in place: with kChanged and text ending in GAME_UNCHANGED, a terminator is
// written where those words begin, so the caller's buffer must be writable.
void ShowCauseBox(char* text, const char* caption, GameState state, uint32_t style) {
    static const char kUnchanged[] = GAME_UNCHANGED;
    const std::size_t length = std::strlen(text);
    const std::size_t tail = sizeof kUnchanged - 1;
    if (state == GameState::kChanged && length >= tail && std::strcmp(text + length - tail, kUnchanged) == 0) {
        text[length - tail] = '\0';
    }
    platform::ShowMessageBox(text, caption, style);
}

PayloadVerdict ShowPayloadDifference(PayloadDifference difference, const char* path, GameState state) {
    const char* format = difference == PayloadDifference::kMissing   ? MSG_PAYLOAD_MISSING
                         : difference == PayloadDifference::kDamaged ? MSG_PAYLOAD_DAMAGED
                                                                     : MSG_PAYLOAD_NOT_PART;
    char message[text::kTextBufferSize];
    FormatText(message, sizeof message, format, path);
    ShowCauseBox(message, CAPTION_PAYLOAD, state, platform::kMbIconWarning);
    return PayloadVerdict::kDiffers;
}

bool ShowUnreadableUpdate(const char* where, bool committed, GameState state) {
    if (committed) {
        ShowPayloadDifference(PayloadDifference::kMissing, where, state);
        return true;
    }
    char text[text::kTextBufferSize];
    FormatText(text, sizeof text, MSG_CHECK_UNREADABLE, where);
    ShowCauseBox(text, CAPTION_PAYLOAD, state, platform::kMbIconWarning);
    return false;
}

// Each Item points into entries, so that vector must outlive this object and must not grow. The
// sort lets Find search by halves. info.txt starts seen because CheckPayload verifies it from the
// settings' bytes, so FirstUnseen never names it.
PayloadExpectations::PayloadExpectations(const std::vector<RecordEntry>& entries) {
    for (const RecordEntry& e : entries) items_.push_back({text::FoldedProgramName(e.path), &e, false});
    std::sort(items_.begin(), items_.end(), [](const Item& a, const Item& b) { return a.folded < b.folded; });
    Item* info = Find(kInfoFileName);
    if (info != nullptr) info->seen = true;
}

PayloadExpectations::Item* PayloadExpectations::Find(const char* path) {
    const std::u16string key = text::FoldedProgramName(path);
    auto found = std::lower_bound(items_.begin(), items_.end(), key,
                                  [](const Item& item, const std::u16string& k) { return item.folded < k; });
    // Only an equal folded name counts as found; of two entries that fold alike, the first in
    // sorted order is returned.
    return found != items_.end() && found->folded == key ? &*found : nullptr;
}

const char* PayloadExpectations::FirstUnseen() const {
    // In the record's order, as the box has always named the first.
    const Item* first = nullptr;
    // Items are sorted by name, but entry points into the record's vector, so the lowest address
    // is the earliest in the record: with record [b, a] both unseen, b is returned though a sorts
    // first.
    for (const Item& item : items_) {
        if (!item.seen && (first == nullptr || item.entry < first->entry)) first = &item;
    }
    return first != nullptr ? first->entry->path.c_str() : nullptr;
}

CommittedRecord ReadCommittedRecord() {
    CommittedRecord record;
    unsigned char block[kCommitmentBlockSize];
    unsigned char committed[kDigestSize];
    // Without a block, or a digest derived from it, the state stays kNone and shellFiles stays
    // default.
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
    // paths stays empty unless the record is held.
    record.shellFiles = ShellFiles(paths);
    return record;
}

PayloadVerdict CheckPayload(const CommittedRecord& record, bool copies) {
    switch (record.state) {
        case CommittedRecord::State::kNone: return PayloadVerdict::kNoCommitment;
        case CommittedRecord::State::kMissing: return ShowPayloadDifference(PayloadDifference::kMissing, kPayloadRecordName);
        case CommittedRecord::State::kDamaged: return ShowPayloadDifference(PayloadDifference::kDamaged, kPayloadRecordName);
        case CommittedRecord::State::kHeld: break;
    }
    PayloadExpectations expected(record.entries);
    // The settings came from these bytes: they must be what the publisher wrote.
    const PayloadExpectations::Item* info = expected.Find(kInfoFileName);
    // A held record with no info.txt entry is reported as a damaged record.
    if (info == nullptr) return ShowPayloadDifference(PayloadDifference::kDamaged, kPayloadRecordName);
    ShowCheckProgress(kInfoFileName);
    const std::string& bytes = InfoFileBytes();
    unsigned char digest[kDigestSize];
    if (bytes.size() != info->entry->size || !platform::HashBytes(bytes.data(), bytes.size(), digest) ||
        std::memcmp(digest, info->entry->digest, kDigestSize) != 0) {
        return ShowPayloadDifference(PayloadDifference::kDamaged, kInfoFileName);
    }
    // Only info.txt is ever marked seen here, so without copies any other recorded entry is
    // reported missing, the first in record order.
    if (!copies) {
        const char* missing = expected.FirstUnseen();
        if (missing != nullptr) return ShowPayloadDifference(PayloadDifference::kMissing, missing);
    }
    return PayloadVerdict::kIntact;
}
