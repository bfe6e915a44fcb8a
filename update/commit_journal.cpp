#include "update/commit_journal.h"

#include <cstdio>
#include <cstring>

#include "update/progress_window.h"

namespace {

constexpr char kHeader[] = "~update.journal 1\n";
constexpr char kOneFileHeader[] = "~update.journal 1 one-file\n";
// No journal of a real update comes near this; a longer one is not ours.
constexpr std::size_t kMaxJournalBytes = 256u * 1024 * 1024;

std::string Beside(const std::string& root, const std::string& relative, const char* suffix) {
    return root + "\\" + relative + suffix;
}

bool Exists(const std::string& path) { return platform::GetFileAttributeBits(path.c_str()) != platform::kInvalidAttributes; }

// Removes a file of this program's own (a draft, a kept file, the journal), whatever its bits.
bool RemoveOurs(const std::string& path) {
    const uint32_t bits = platform::GetFileAttributeBits(path.c_str());
    if (bits == platform::kInvalidAttributes) return true;
    if ((bits & platform::kProtectedAttributes) != 0) {
        platform::SetFileAttributeBits(path.c_str(), bits & ~platform::kProtectedAttributes);
    }
    return platform::RemoveFile(path.c_str());
}

// A move another program holds off (an antivirus reading a new file, a backup tool) is tried
// again for a while; the window answers the desktop meanwhile.
bool MoveHeldOff(const std::string& from, const std::string& to, platform::CopyFailure* failure) {
    uint32_t waited = 0;
    for (;;) {
        platform::CopyFailure why = platform::CopyFailure::kOther;
        if (platform::MoveFileReplacing(from.c_str(), to.c_str(), &why)) return true;
        *failure = why;
        const bool heldOff = why == platform::CopyFailure::kInUse || why == platform::CopyFailure::kAccessDenied;
        if (!heldOff || waited >= kMoveRetryMs) return false;
        AnswerBetweenParts();
        platform::WaitMs(kMoveRetryStepMs);
        waited += kMoveRetryStepMs;
    }
}

std::string Hex(const unsigned char* digest) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (int i = 0; i < 32; ++i) {
        text += kDigits[digest[i] >> 4];
        text += kDigits[digest[i] & 0xF];
    }
    return text;
}

bool FromHex(const std::string& text, unsigned char* digest) {
    if (text.size() != 64) return false;
    for (std::size_t i = 0; i < 64; ++i) {
        const char c = text[i];
        const int value = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (value < 0) return false;
        if (i % 2 == 0) digest[i / 2] = static_cast<unsigned char>(value << 4);
        else digest[i / 2] = static_cast<unsigned char>(digest[i / 2] | value);
    }
    return true;
}

std::string JournalPath(const std::string& root) { return root + "\\" + kJournalName; }

// The seal: the entries' count and the hash of every byte before it. A journal whose seal is not
// whole was cut off before its commit began.
std::string Seal(const std::string& content, std::size_t files) {
    unsigned char digest[32];
    if (!platform::HashBytes(content.data(), content.size(), digest)) return std::string();
    return "commit " + std::to_string(files) + " " + Hex(digest) + "\n";
}

bool MatchesDigest(const std::string& path, const DraftedFile& file) {
    unsigned char digest[32];
    uint64_t size = 0;
    return platform::HashFile(path.c_str(), digest, &size, AnswerBetweenParts) && size == file.size &&
           std::memcmp(digest, file.digest, sizeof digest) == 0;
}

// Puts one draft in place: the game's file moved aside (kept), then the draft moved to its name.
// Either move is on the disk when it returns. Where a cut left it part way, it goes on from there.
bool PutInPlace(const std::string& root, const DraftedFile& file, platform::CopyFailure* failure, std::string* where) {
    const std::string destination = Beside(root, file.relative, "");
    const std::string draft = Beside(root, file.relative, kDraftSuffix);
    const std::string kept = Beside(root, file.relative, kKeptSuffix);
    *where = destination;
    if (file.replaces && Exists(destination) && !Exists(kept) && !MoveHeldOff(destination, kept, failure)) return false;
    return MoveHeldOff(draft, destination, failure);
}

// Puts one file back as it was before the commit: the kept file back under its name, or the new
// file (where the game had none) removed. Drafts not yet moved stay until every file is back: a
// commit that cannot be undone either is finished by the next run from them.
bool PutBack(const std::string& root, const DraftedFile& file, std::string* where) {
    const std::string destination = Beside(root, file.relative, "");
    const std::string draft = Beside(root, file.relative, kDraftSuffix);
    const std::string kept = Beside(root, file.relative, kKeptSuffix);
    *where = destination;
    platform::CopyFailure failure = platform::CopyFailure::kNone;
    if (Exists(kept)) {
        // The new file in its place may carry read-only, which refuses a move over it.
        const uint32_t bits = platform::GetFileAttributeBits(destination.c_str());
        if (bits != platform::kInvalidAttributes && (bits & platform::kProtectedAttributes) != 0) {
            platform::SetFileAttributeBits(destination.c_str(), bits & ~platform::kProtectedAttributes);
        }
        if (!MoveHeldOff(kept, destination, &failure)) return false;
    } else if (!file.replaces && !Exists(draft) && Exists(destination) && !RemoveOurs(destination)) {
        return false;
    }
    return true;
}

void RemoveDrafts(const std::string& root, const std::vector<DraftedFile>& files) {
    for (const DraftedFile& file : files) {
        AnswerBetweenParts();
        RemoveOurs(Beside(root, file.relative, kDraftSuffix));
    }
}

// Every file of files[0, count) back as it was, the last first. false: the first that could not
// be, in *where.
bool PutAllBack(const std::string& root, const std::vector<DraftedFile>& files, std::size_t count, std::string* where) {
    bool whole = true;
    std::string first;
    for (std::size_t i = count; i > 0; --i) {
        AnswerBetweenParts();
        if (!PutBack(root, files[i - 1], &first)) {
            whole = false;
            *where = first;
        }
    }
    return whole;
}

void RemoveKept(const std::string& root, const std::vector<DraftedFile>& files) {
    for (const DraftedFile& file : files) {
        AnswerBetweenParts();
        if (file.replaces) RemoveOurs(Beside(root, file.relative, kKeptSuffix));
    }
}

}  // namespace

std::size_t DraftDestinationLength(const char* path) {
    const std::size_t length = std::strlen(path);
    const std::size_t suffix = sizeof kDraftSuffix - 1;
    if (length <= suffix || std::strcmp(path + length - suffix, kDraftSuffix) != 0) return 0;
    return length - suffix;
}

CommitJournal::~CommitJournal() {
    if (file_ != nullptr) platform::CloseWrittenFile(file_);
}

bool CommitJournal::Begin(const char* root, platform::CopyFailure* failure, bool oneFile) {
    root_ = root;
    file_ = platform::CreateNewFile(JournalPath(root_).c_str(), failure);
    if (file_ == nullptr) return false;
    content_ = oneFile ? kOneFileHeader : kHeader;
    if (platform::AppendToFile(file_, content_.data(), content_.size())) return true;
    *failure = platform::CopyFailure::kOther;
    Abandon();
    return false;
}

bool CommitJournal::NoteDraft(const std::string& relative) {
    const std::string line = "D " + relative + "\n";
    noted_.push_back(relative);
    content_ += line;
    return platform::AppendToFile(file_, line.data(), line.size());
}

void CommitJournal::Abandon() {
    for (const std::string& relative : noted_) {
        AnswerBetweenParts();
        RemoveOurs(Beside(root_, relative, kDraftSuffix));
    }
    noted_.clear();
    if (file_ == nullptr) return;
    platform::CloseWrittenFile(file_);
    file_ = nullptr;
    RemoveOurs(JournalPath(root_));
}

CommitResult CommitJournal::Commit(const std::vector<DraftedFile>& files) {
    CommitResult result;
    std::string entries;
    for (const DraftedFile& file : files) {
        entries += std::string("F ") + (file.replaces ? "1 " : "0 ") + std::to_string(file.size) + " " +
                   Hex(file.digest) + " " + file.relative + "\n";
    }
    content_ += entries;
    const std::string seal = Seal(content_, files.size());
    entries += seal;
    // The seal on the disk before the first move: after a power cut the next run finds either no
    // seal (nothing of the game moved) or the whole list of what it must finish.
    if (seal.empty() || !platform::AppendToFile(file_, entries.data(), entries.size()) ||
        platform::FlushOpenFile(file_) == platform::Flush::kFailed) {
        result.end = CommitEnd::kUndone;
        result.failure = platform::CopyFailure::kOther;
        result.where = JournalPath(root_);
        Abandon();
        return result;
    }
    // The window answers the desktop between files here too: a long commit must not look hung.
    for (std::size_t i = 0; i < files.size(); ++i) {
        AnswerBetweenParts();
        if (PutInPlace(root_, files[i], &result.failure, &result.where)) continue;
        std::string stuck;
        if (!PutAllBack(root_, files, i + 1, &stuck)) {
            // The journal stays, sealed, and the drafts with it: the next run finishes the commit.
            result.end = CommitEnd::kStuck;
            platform::CloseWrittenFile(file_);
            file_ = nullptr;
            noted_.clear();
            return result;
        }
        result.end = CommitEnd::kUndone;
        Abandon();  // the drafts not yet moved, and the journal
        return result;
    }
    RemoveKept(root_, files);
    noted_.clear();
    Abandon();
    return result;
}

namespace {

// A path under the game's folder that this program could have written: relative, without a
// drive, and with no step up. Anything else in a journal is not ours and is never acted on.
bool IsOwnRelativePath(const std::string& relative) {
    if (relative.empty() || relative[0] == '\\' || relative.find(':') != std::string::npos ||
        relative.find('/') != std::string::npos) {
        return false;
    }
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = relative.find('\\', start);
        const std::string part = relative.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (part.empty() || part == "." || part == "..") return false;
        if (end == std::string::npos) return true;
        start = end + 1;
    }
}

struct JournalContent {
    bool ours = false;    // read as this program writes it
    bool oneFile = false; // one file of an update going file by file
    bool sealed = false;  // its commit began
    std::vector<std::string> drafts;
    std::vector<DraftedFile> files;
};

bool ReadFileEntry(const std::string& line, DraftedFile* file) {
    // "F <replaces> <size> <digest> <relative>"
    if (line.size() < 4 || line[1] != ' ' || (line[2] != '0' && line[2] != '1') || line[3] != ' ') return false;
    file->replaces = line[2] == '1';
    const std::size_t sizeEnd = line.find(' ', 4);
    if (sizeEnd == std::string::npos || sizeEnd == 4 || sizeEnd - 4 > 20) return false;
    file->size = 0;
    for (std::size_t i = 4; i < sizeEnd; ++i) {
        if (line[i] < '0' || line[i] > '9') return false;
        file->size = file->size * 10 + static_cast<uint64_t>(line[i] - '0');
    }
    if (line.size() < sizeEnd + 66 || line[sizeEnd + 65] != ' ') return false;
    if (!FromHex(line.substr(sizeEnd + 1, 64), file->digest)) return false;
    file->relative = line.substr(sizeEnd + 66);
    return IsOwnRelativePath(file->relative);
}

JournalContent ParseJournal(const std::string& bytes) {
    JournalContent journal;
    std::size_t at = 0;
    if (bytes.compare(0, sizeof kHeader - 1, kHeader) == 0) {
        at = sizeof kHeader - 1;
    } else if (bytes.compare(0, sizeof kOneFileHeader - 1, kOneFileHeader) == 0) {
        at = sizeof kOneFileHeader - 1;
        journal.oneFile = true;
    } else {
        return journal;
    }
    while (at < bytes.size()) {
        const std::size_t end = bytes.find('\n', at);
        if (end == std::string::npos) break;  // a line cut off: written last, not whole
        const std::string line = bytes.substr(at, end - at);
        if (line.compare(0, 2, "D ") == 0) {
            if (!IsOwnRelativePath(line.substr(2))) return journal;
            journal.drafts.push_back(line.substr(2));
        } else if (line.compare(0, 2, "F ") == 0) {
            DraftedFile file{};
            if (!ReadFileEntry(line, &file)) return journal;
            journal.files.push_back(file);
        } else if (line.compare(0, 7, "commit ") == 0) {
            journal.sealed = Seal(bytes.substr(0, at), journal.files.size()) == bytes.substr(at, end - at + 1);
            break;
        } else {
            return journal;
        }
        at = end + 1;
    }
    journal.ours = true;
    return journal;
}

// Finishes a sealed commit: every draft verified against its entry before it is moved, every file
// already moved verified in its place; one that does not verify puts every file back.
RecoveryResult FinishCommit(const std::string& root, const JournalContent& journal) {
    RecoveryResult result;
    bool verified = true;
    for (const DraftedFile& file : journal.files) {
        const std::string draft = Beside(root, file.relative, kDraftSuffix);
        const std::string at = Exists(draft) ? draft : Beside(root, file.relative, "");
        if (!MatchesDigest(at, file)) verified = false;
    }
    if (!verified) {
        if (!PutAllBack(root, journal.files, journal.files.size(), &result.where)) {
            result.what = Recovery::kFailed;
            return result;
        }
        RemoveDrafts(root, journal.files);
        result.what = Recovery::kUndone;
        return result;
    }
    for (const DraftedFile& file : journal.files) {
        AnswerBetweenParts();
        platform::CopyFailure failure = platform::CopyFailure::kNone;
        if (!Exists(Beside(root, file.relative, kDraftSuffix))) continue;  // in place, verified above
        if (!PutInPlace(root, file, &failure, &result.where)) {
            result.what = Recovery::kFailed;
            return result;
        }
    }
    RemoveKept(root, journal.files);
    result.what = Recovery::kFinished;
    return result;
}

}  // namespace

RecoveryResult RecoverInterruptedUpdate(const char* root) {
    RecoveryResult result;
    const std::string path = JournalPath(root);
    if (!Exists(path)) return result;
    std::string bytes;
    // Another updater's journal is open to it alone.
    if (!platform::ReadWholeFile(path.c_str(), &bytes, kMaxJournalBytes)) {
        result.what = Recovery::kInUse;
        return result;
    }
    const JournalContent journal = ParseJournal(bytes);
    if (journal.ours && journal.sealed) {
        result = FinishCommit(root, journal);
        if (result.what == Recovery::kFailed) return result;  // the journal stays for the next run
        // One file of many: the update was left changed either way, and this run goes on to put
        // the rest in place.
        if (journal.oneFile) result.what = Recovery::kCleared;
    } else {
        // Cut off before its commit: nothing of the game moved. A journal that is not ours names
        // nothing to act on.
        for (const std::string& relative : journal.drafts) {
            AnswerBetweenParts();
            RemoveOurs(Beside(root, relative, kDraftSuffix));
        }
        RemoveDrafts(root, journal.files);
        result.what = Recovery::kCleared;
    }
    if (!RemoveOurs(path)) {
        result.what = Recovery::kFailed;
        result.where = path;
    }
    return result;
}
