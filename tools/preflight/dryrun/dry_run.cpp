// The parts of the dry-run world that are the same on every system: boxes, predicted drafts,
// moves and attribute writes, the stand-in registry value, and the windows that are never shown.
#include "tools/preflight/dryrun/dry_run.h"
#include "tools/preflight/dryrun/dry_run_internal.h"

#include <cstring>
#include <iterator>

#include "platform/platform.h"
#include "platform/sha256.h"
#include "text/text.h"
#include "text/utf8.h"
#include "update/commit_journal.h"
#include "update/update_walk.h"
#include "text/windows_names.h"

namespace dryrun {

World& State() {
    static World world;
    return world;
}

PlannedCopy::PlannedCopy() { State().mode = CopyMode::Plan; }

PlannedCopy::~PlannedCopy() { State().mode = CopyMode::Forecast; }

void ClearRecords() {
    World& w = State();
    w.boxes.clear();
    w.copies.clear();
    w.skipped.clear();
    w.lostNames.clear();
    w.events.clear();
    w.writtenAttributes.clear();
}

std::string FolderOf(const std::string& updaterPath) {
    const long cut = text::LastSeparator(updaterPath.c_str());
    return cut < 0 ? std::string(".") : updaterPath.substr(0, static_cast<std::size_t>(cut));
}

std::string Cp932ToUtf8(const std::string& bytes) { return text::Utf8FromProgram(bytes); }

bool Utf8ToCp932(const std::string& utf8, std::string* bytes) {
    return text::ProgramFromUtf8(utf8, bytes) && !text::HasEscape(bytes->c_str());
}

namespace internal {

long OpenStandIn(const char* subkey, platform::RegistryKey* key) {
    const std::string& only = State().standInSubkey;
    // Names compared as Windows compares them: an ASCII fold of code page 932 bytes would make
    // "ア" (0x83 0x41) and "ヂ" (0x83 0x61) one.
    if (!only.empty() && text::FoldedProgramName(only) != text::FoldedProgramName(subkey)) {
        return platform::kErrorFileNotFound;
    }
    *key = StandInKey();
    return platform::kErrorSuccess;
}

platform::RegistryKey StandInKey() {
    static char marker;
    return reinterpret_cast<platform::RegistryKey>(&marker);
}

bool UsesStandInRegistry() { return !State().installOverride.empty() || State().installAssumed; }

long QueryStandIn(unsigned char* data, uint32_t* size) {
    const std::string folder =
        State().installAssumed ? std::string(kAssumedInstall) : UpdaterForm(State().installOverride);
    // Stored as a string with its terminator, as the registry returns it.
    const std::size_t needed = folder.size() + 1;
    if (needed > *size) {
        *size = static_cast<uint32_t>(needed);
        return platform::kErrorMoreData;
    }
    std::memcpy(data, folder.c_str(), needed);
    *size = static_cast<uint32_t>(needed);
    return platform::kErrorSuccess;
}

void NoteListed(const char* pattern, const platform::ListingEntry& entry) {
    if (WalkVisits(entry.name) && !entry.nameLost) return;
    if (std::strcmp(entry.name, ".") == 0 || std::strcmp(entry.name, "..") == 0) return;
    // The pattern is "<folder>\*": the entry's path is the folder and the name.
    std::string folder(pattern);
    const std::size_t cut = folder.rfind('\\');
    folder = cut == std::string::npos ? std::string() : folder.substr(0, cut + 1);
    if (!WalkVisits(entry.name)) {
        State().skipped.push_back({folder + entry.name, (entry.attributes & platform::kAttributeDirectory) != 0});
    } else {
        State().lostNames.push_back(folder + entry.name);
    }
}

}  // namespace internal

}  // namespace dryrun

namespace platform {

using dryrun::State;

unsigned SystemCodePage() {
    return State().systemCodePage != 0 ? State().systemCodePage : dryrun::internal::HostCodePage();
}

int ShowMessageBox(const char* text, const char* caption, unsigned style) {
    // OK where there is an OK button, Yes where the box asks Yes or No.
    const int answer = (style & 0xF) == kMbYesNo ? kIdYes : kIdOk;
    State().boxes.push_back({text, caption, style, answer});
    return answer;
}

namespace {

// SHA-256 and size of a file of the update, read as the updater reads it. false when it cannot be
// opened or read to its end.
bool HashUpdateFile(const char* path, unsigned char* digest, uint64_t* size) {
    const ReadHandle file = OpenForReading(path);
    if (file == nullptr) return false;
    hashing::Sha256 hash;
    static char part[256 * 1024];
    uint64_t total = 0;
    std::size_t read = 0;
    while ((read = ReadPart(file, part, sizeof part)) > 0) {
        hash.Add(part, read);
        total += read;
    }
    const bool whole = !ReadBrokeOff(file);
    CloseForReading(file);
    if (!whole) return false;
    hash.Digest(digest);
    *size = total;
    return true;
}

// The bytes a draft of source would hold. Only a committed update's drafts are checked against
// their digests, so only then is the file read: otherwise its size is enough, and the tool reads
// no byte it does not need. The plan takes every source as listed, so that its walk goes on.
bool MeasureSource(const char* source, Draft* draft) {
    const dryrun::World& w = State();
    if (w.mode == dryrun::CopyMode::Plan) {
        dryrun::internal::FileSize(source, &draft->size);
        return true;
    }
    const uint32_t bits = dryrun::ReadAttributes(source);
    if (bits == kInvalidAttributes || (bits & kAttributeDirectory) != 0) return false;
    if (!w.commitmentBlock.empty()) return HashUpdateFile(source, draft->digest, &draft->size);
    return dryrun::internal::FileSize(source, &draft->size);
}

// A draft's path back to its destination's, by the updater's own naming of drafts.
std::string DestinationOfDraft(const std::string& path) {
    const std::size_t length = DraftDestinationLength(path.c_str());
    return length != 0 ? path.substr(0, length) : path;
}

}  // namespace

// Nothing is written: the draft is a record under the draft's path, which the move to the
// destination renames. The source is read as the updater would read it, so that a committed
// update's file that differs from its record is found here too.
Draft WriteDraft(const char* source, const char* draft, BetweenParts) {
    dryrun::World& w = State();
    Draft result;
    if (!MeasureSource(source, &result)) {
        result.sourceRefused = true;
        result.failure = CopyFailure::kOther;
    } else if (w.mode == dryrun::CopyMode::Forecast && !w.installAssumed) {
        // The walk creates no folders. Protected bits do not matter here: the updater has asked
        // about them (or refused) before it drafts, and the draft does not touch the game's file.
        const uint32_t folderBits = dryrun::ReadAttributes(dryrun::FolderOf(draft));
        if (folderBits == kInvalidAttributes || (folderBits & kAttributeDirectory) == 0) {
            result.failure = CopyFailure::kNoFolder;
        }
    }
    result.written = result.failure == CopyFailure::kNone;
    // A draft that fails is removed at once: its record names the file that is not replaced.
    w.copies.push_back({source, result.written ? std::string(draft) : DestinationOfDraft(draft), result.written});
    return result;
}

// Sizes stay unknown here: the forecast measures no free space. The plan
// finds no file at any destination, so that no prompt, and no folder in the way, stops its walk
// (it classifies every destination itself).
bool ReadFileFacts(const char* path, uint32_t* attributes, uint64_t* size) {
    *size = 0;
    if (State().mode == dryrun::CopyMode::Plan) {
        *attributes = kInvalidAttributes;
        return false;
    }
    *attributes = GetFileAttributeBits(path);
    return *attributes != kInvalidAttributes;
}

// The folder standing in for the game's is not where the player has it: how long the player's
// paths are is not known here.
bool IsWithinPathLimit(const char*) { return true; }
bool IsFullPathWithinLimit(const char*) { return true; }

// The forecast knows the folders, not the player's rights or locks: a file that exists stands
// for one that may be written, a folder that exists for one that takes new files.
CopyFailure TryOpenForWriting(const char* path, Sharing) {
    if (State().installAssumed) return CopyFailure::kNone;  // no folder stands for the game's
    const uint32_t folderBits = dryrun::ReadAttributes(dryrun::FolderOf(path));
    if (folderBits == kInvalidAttributes || (folderBits & kAttributeDirectory) == 0) return CopyFailure::kNoFolder;
    return CopyFailure::kNone;
}

CopyFailure TryCreateIn(const char* folder) {
    if (State().installAssumed) return CopyFailure::kNone;
    const uint32_t bits = dryrun::ReadAttributes(folder);
    return bits != kInvalidAttributes && (bits & kAttributeDirectory) != 0 ? CopyFailure::kNone : CopyFailure::kNoFolder;
}

// The player's rights are not known here: the forecast never starts a second run.
Rights CurrentRights() { return Rights::kFull; }
bool IsRelaunched() { return false; }
bool ThisAccount(char*, std::size_t) { return false; }
bool HandedAccount(char*, std::size_t) { return false; }
bool EnterHandedFolder(char*, std::size_t) { return true; }
Relaunch RelaunchWithRights(const char*, const char*, int*, uint32_t*) { return Relaunch::kFailed; }
bool GetProgramPath(char*, std::size_t) { return false; }
DriveKind DriveKindOf(const char*) { return DriveKind::kOwn; }
bool FinalPathOf(const char*, char*, std::size_t) { return false; }
bool NetworkPathOf(const char*, char*, std::size_t) { return false; }
void DescribeSystemError(uint32_t, char* text, std::size_t size) {
    if (size > 0) text[0] = '\0';
}
// A file that exists stands for one that opens: the forecast sees no locks.
bool CanOpenForReading(const char* path) {
    const uint32_t bits = dryrun::ReadAttributes(path);
    return bits != kInvalidAttributes && (bits & kAttributeDirectory) == 0;
}

// The update.exe of the update folder stands for the updater: its commitment is the one a player
// would run.
// The updater's relative names ("init\\game.xtx") found in the update folder, as Windows finds
// them there.
ReadHandle OpenForReading(const char* path) {
    const std::string host = dryrun::ResolveExisting(path);
    // A folder opens for reading on POSIX; on Windows it does not.
    const uint32_t bits = dryrun::ReadAttributes(path);
    if (host.empty() || (bits != kInvalidAttributes && (bits & kAttributeDirectory) != 0)) return nullptr;
    return dryrun::internal::OpenResolvedForReading(host);
}

bool ReadCommitmentBlock(unsigned char* block, std::size_t size) {
    const std::vector<unsigned char>& held = State().commitmentBlock;
    if (held.empty() || held.size() != size) return false;
    std::memcpy(block, held.data(), size);
    return true;
}

bool HashBytes(const void* bytes, std::size_t size, unsigned char* digest) {
    hashing::Sha256::Of(bytes, size, digest);
    return true;
}

bool HashFile(const char* path, unsigned char* digest, uint64_t* size, BetweenParts) {
    return HashUpdateFile(path, digest, size);
}

bool GetWorkingFolder(char*, std::size_t) { return false; }
bool GetTemporaryFolder(char*, std::size_t) { return false; }
// The player's volume is not the one here: its free space is not known.
bool GetVolumeFreeSpace(const char*, char*, std::size_t, uint64_t*, uint32_t*) { return false; }

// The journal is written nowhere: every write to it succeeds, and it never exists, so a later
// run finds nothing to finish.
WriteHandle CreateNewFile(const char* path, CopyFailure*) {
    static char marker;
    State().events.push_back(std::string("create ") + path);
    return reinterpret_cast<WriteHandle>(&marker);
}
bool AppendToFile(WriteHandle, const void*, std::size_t) { return true; }
Flush FlushOpenFile(WriteHandle) { return Flush::kDone; }
void CloseWrittenFile(WriteHandle) {}
void WaitMs(uint32_t) {}

// A draft moved to its destination: its record takes that name and goes last, as the file is put
// in place now. Any other move is the game's own file moved aside, or back over a file this run
// put there (which is then no longer in place); it moves as the updater asks.
bool MoveFileReplacing(const char* source, const char* destination, CopyFailure* failure) {
    dryrun::World& w = State();
    w.events.push_back(std::string("move ") + source + " -> " + destination);
    for (auto copy = w.copies.rbegin(); copy != w.copies.rend(); ++copy) {
        if (copy->destination != source) continue;
        dryrun::Copy moved = *copy;
        w.copies.erase(std::next(copy).base());
        moved.destination = destination;
        w.copies.push_back(moved);
        if (!moved.succeeds && failure != nullptr) *failure = CopyFailure::kOther;
        return moved.succeeds;
    }
    for (auto copy = w.copies.rbegin(); copy != w.copies.rend(); ++copy) {
        if (copy->destination != destination) continue;
        copy->succeeds = false;
        break;
    }
    return true;
}

// A draft removed (the run stopped before its commit) leaves its destination as it was: the
// record names the destination, failed. Any other file this run put in place and now removes is
// no longer in place.
bool RemoveFile(const char* path) {
    dryrun::World& w = State();
    w.events.push_back(std::string("remove ") + path);
    for (auto copy = w.copies.rbegin(); copy != w.copies.rend(); ++copy) {
        if (copy->destination != path) continue;
        copy->destination = DestinationOfDraft(path);
        copy->succeeds = false;
        break;
    }
    return true;
}

uint32_t GetFileAttributeBits(const char* path) {
    for (auto written = State().writtenAttributes.rbegin(); written != State().writtenAttributes.rend(); ++written) {
        if (written->first == path) return written->second;
    }
    // A draft this run wrote exists from then on, under its name and then its destination's, with
    // the bits it carried from its source.
    uint32_t bits = kInvalidAttributes;
    for (auto copy = State().copies.rbegin(); copy != State().copies.rend(); ++copy) {
        if (copy->destination != path) continue;
        if (copy->succeeds) bits = dryrun::ReadAttributes(copy->source);
        break;
    }
    return bits != kInvalidAttributes ? bits : dryrun::ReadAttributes(path);
}

bool SetFileAttributeBits(const char* path, uint32_t attributes) {
    if (GetFileAttributeBits(path) == kInvalidAttributes) return false;
    State().events.push_back(std::string("set attributes ") + path);
    State().writtenAttributes.emplace_back(path, attributes);
    return true;
}

Mutex CreateOwnedMutex(const char* name, uint32_t* lastError) {
    static char marker;
    const bool exists = dryrun::MutexExists(name);  // a name held by another: taken, as the updater sees it
    State().events.push_back(std::string(exists ? "mutex exists " : "mutex free ") + name);
    *lastError = exists ? kErrorAlreadyExists : 0;
    return reinterpret_cast<Mutex>(&marker);
}

void ReleaseOwnedMutex(Mutex) {}

// The progress window is never shown: a stand-in handle, every call on it does nothing.
void InitCommonControlClasses() {}

Window CreateModelessDialog(Instance, int, DialogProcedure, intptr_t) {
    static char marker;
    return reinterpret_cast<Window>(&marker);
}

void ShowWindowNow(Window) {}
void DestroyWindowNow(Window) {}
Window GetDialogItemHandle(Window, int) { return nullptr; }
void GetWindowRectangle(Window, Rect* rect) { *rect = Rect{0, 0, 0, 0}; }
void GetScreenSize(int32_t* width, int32_t* height) {
    *width = 0;
    *height = 0;
}
void MoveWindowTo(Window, int32_t, int32_t, int32_t, int32_t) {}
void SetWindowTextBytes(Window, const char*) {}
void RepaintNow(Window) {}
void SetProgressPosition(Window, int32_t) {}
void DrawWithoutTheme(Window) {}
void SetDialogAnswer(Window, intptr_t) {}
uint32_t TickCountMs() { return 0; }
void DispatchMessagesDroppingInput() {}
void SetSessionEndBlock(Window, const char*) {}
void ClearSessionEndBlock(Window) {}

}  // namespace platform
