// The parts of the dry-run world that are the same on every system: boxes, predicted copies and
// attribute writes, the stand-in registry value, and the windows that are never shown.
#include "platform/dryrun/dry_run.h"
#include "platform/dryrun/dry_run_internal.h"

#include <cstring>
#include <fstream>
#include <iterator>

#include "platform/platform.h"
#include "platform/sha256.h"
#include "text/text.h"
#include "text/utf8.h"

namespace dryrun {

World& State() {
    static World world;
    return world;
}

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
    std::size_t cut = std::string::npos;
    for (std::size_t i = 0; i < updaterPath.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(updaterPath[i]);
        if ((c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC)) {
            ++i;  // a lead byte: the next byte belongs to it
        } else if (c == '\\') {
            cut = i;
        }
    }
    return cut == std::string::npos ? std::string(".") : updaterPath.substr(0, cut);
}

std::string Cp932ToUtf8(const std::string& bytes) { return text::Utf8FromProgram(bytes); }

bool Utf8ToCp932(const std::string& utf8, std::string* bytes) {
    return text::ProgramFromUtf8(utf8, bytes) && !text::HasEscape(bytes->c_str());
}

namespace internal {

long OpenStandIn(const char* subkey, platform::RegistryKey* key) {
    const std::string& only = State().standInSubkey;
    if (!only.empty() && !text::EqualsIgnoringAsciiCase(only.c_str(), subkey)) return platform::kErrorFileNotFound;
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
    if (entry.name[0] != '.' && !entry.nameLost) return;
    if (std::strcmp(entry.name, ".") == 0 || std::strcmp(entry.name, "..") == 0) return;
    // The pattern is "<folder>\*": the entry's path is the folder and the name.
    std::string folder(pattern);
    const std::size_t cut = folder.rfind('\\');
    folder = cut == std::string::npos ? std::string() : folder.substr(0, cut + 1);
    if (entry.name[0] == '.') {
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

void RemoveDownloadMark(const char*) {}  // the forecast writes nothing

bool CopyFileReplacing(const char* source, const char* destination, BetweenParts, CopyFailure* failure) {
    dryrun::World& w = State();
    bool succeeds = true;
    if (w.mode == dryrun::CopyMode::Forecast && !w.installAssumed) {
        const uint32_t bits = GetFileAttributeBits(destination);
        const uint32_t folderBits = dryrun::ReadAttributes(dryrun::FolderOf(destination));
        if (folderBits == kInvalidAttributes || (folderBits & kAttributeDirectory) == 0) {
            succeeds = false;  // the walk creates no folders
        } else if (bits != kInvalidAttributes) {
            // An existing folder, or a file that is read-only, hidden or system, is not replaced.
            succeeds = (bits & (kAttributeDirectory | kAttributeReadOnly | kAttributeHidden | kAttributeSystem)) == 0;
        }
    }
    w.copies.push_back({source, destination, succeeds});
    if (!succeeds && failure != nullptr) *failure = CopyFailure::kOther;  // the forecast names no cause
    return succeeds;
}

bool GetFileSizeBytes(const char*, uint64_t*) { return false; }
// Sizes stay unknown here, as for GetFileSizeBytes: the forecast measures no free space.
bool ReadFileFacts(const char* path, uint32_t* attributes, uint64_t* size) {
    *attributes = GetFileAttributeBits(path);
    *size = 0;
    return *attributes != kInvalidAttributes;
}

// The folder standing in for the game's is not where the player has it: how long the player's
// paths are is not known here.
bool IsWithinPathLimit(const char*) { return true; }

// The forecast knows the folders, not the player's rights or locks: a file that exists stands
// for one that may be written, a folder that exists for one that takes new files.
CopyFailure TryOpenForWriting(const char* path) {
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
Relaunch RelaunchWithRights(int*) { return Relaunch::kFailed; }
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
    return OpenFileForReading(host.c_str());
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

bool HashFileAndKeep(const char* path, unsigned char* digest, uint64_t* size, BetweenParts) {
    const std::string host = dryrun::ResolveExisting(path);
    std::ifstream in(host, std::ios::binary);
    if (host.empty() || !in) return false;
    hashing::Sha256 hash;
    static char part[256 * 1024];
    uint64_t total = 0;
    while (in.read(part, sizeof part) || in.gcount() > 0) {
        hash.Add(part, static_cast<std::size_t>(in.gcount()));
        total += static_cast<uint64_t>(in.gcount());
    }
    if (in.bad()) return false;
    hash.Digest(digest);
    *size = total;
    return true;
}
bool GetWorkingFolder(char*, std::size_t) { return false; }
bool GetTemporaryFolder(char*, std::size_t) { return false; }
bool GetVolumeFreeSpace(const char*, char*, std::size_t, uint64_t*) { return false; }

// The copy to the temporary name stands for the list's copy: its record takes the name the move
// gives it, and the move is predicted as a copy over that destination would be (a protected file
// is not replaced). A retry after the policy finds the record under that name already.
bool MoveFileReplacing(const char* source, const char* destination) {
    dryrun::World& w = State();
    State().events.push_back(std::string("move ") + source + " -> " + destination);
    for (auto copy = w.copies.rbegin(); copy != w.copies.rend(); ++copy) {
        if (copy->destination != source && copy->destination != destination) continue;
        if (w.mode == dryrun::CopyMode::Forecast && !w.installAssumed && copy->succeeds) {
            // The destination as it stands before the move, not the record about to take its name.
            const uint32_t bits = GetFileAttributeBits(destination);
            copy->succeeds = bits == kInvalidAttributes ||
                             (bits & (kAttributeDirectory | kAttributeReadOnly | kAttributeHidden | kAttributeSystem)) == 0;
        }
        copy->destination = destination;
        return copy->succeeds;
    }
    return true;
}

Flush FlushFileToDisk(const char*) { return Flush::kDone; }

// Only a version list's temporary copy is ever removed, when the list was not replaced: its
// record goes back to the list's own name, failed.
bool RemoveFile(const char* path) {
    dryrun::World& w = State();
    w.events.push_back(std::string("remove ") + path);
    for (auto copy = w.copies.rbegin(); copy != w.copies.rend(); ++copy) {
        if (copy->destination != path) continue;
        const std::size_t list = w.listOfTemporaryCopy != nullptr ? w.listOfTemporaryCopy(path) : 0;
        if (list != 0) copy->destination.resize(list);
        copy->succeeds = false;
        break;
    }
    return true;
}

uint32_t GetFileAttributeBits(const char* path) {
    for (auto written = State().writtenAttributes.rbegin(); written != State().writtenAttributes.rend(); ++written) {
        if (written->first == path) return written->second;
    }
    // A file this run copied exists from then on, with the bits the copy carried from its source.
    uint32_t bits = kInvalidAttributes;
    for (auto copy = State().copies.rbegin(); copy != State().copies.rend(); ++copy) {
        if (copy->destination != path) continue;
        if (copy->succeeds) bits = dryrun::ReadAttributes(copy->source);
        break;
    }
    if (bits == kInvalidAttributes) bits = dryrun::ReadAttributes(path);
    // The plan sees the whole walk: as no copy fails there, no file is asked about (the plan
    // classifies protected destinations itself).
    if (State().mode == dryrun::CopyMode::Plan && bits != kInvalidAttributes) {
        return bits & ~(kAttributeReadOnly | kAttributeHidden | kAttributeSystem);
    }
    return bits;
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
