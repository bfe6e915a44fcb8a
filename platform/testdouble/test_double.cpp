/*
 * The host build's platform layer for tests: every operation answers from one State (g_state) that
 * a test scripts before a run and reads afterwards, and file operations act on the host's own
 * files after backslashes are turned into slashes. Most calls append a line to g_state.events, so
 * a test can check what happened and in what order. Each call that changes the disk goes through
 * WriteOperation, which counts it and, at a chosen count, ends the run by throwing ProcessEnded,
 * optionally zeroing files not yet flushed. Fixed handles are addresses in a static byte array;
 * listings and written files are heap objects freed by their close calls. The dialog procedure
 * given to CreateModelessDialog receives whatever pendingMessages holds when
 * DispatchMessagesDroppingInput runs.
 */
#include "platform/testdouble/test_double.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cctype>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>

#include "platform/name_hash.h"
#include "platform/sha256.h"
#include "text/text.h"

namespace testdouble {

namespace {

// The whole scripted world: Double() hands it to a test by reference, and ResetDouble replaces it
// with a default State.
State g_state;
platform::DialogProcedure g_procedure = nullptr;  // the progress dialog's, once it exists
// Reset to -1 before each message is delivered, so a delivery whose procedure never calls
// SetDialogAnswer records -1.
intptr_t g_answer = -1;                            // set by SetDialogAnswer

// Handles are addresses inside this array, so that they are real, distinct, non-null pointers.
char g_handleSpace[4096];
// Each slot is one byte of g_handleSpace, so handles made from different slots differ and the same
// slot always gives the same handle: every DialogWindow() compares equal.
constexpr int kDialogSlot = 1;
constexpr int kRegistrySlot = 2;
// Mutex handles take kMutexSlot onwards, below the control handles (ControlHandle: 100 on).
constexpr int kMutexSlot = 3;  // and the slots after it, one per mutex created
// Index i belongs to the handle of slot kMutexSlot + i. A name is appended on every successful
// creation, including one that finds the mutex already existing, so one name can fill several
// slots.
std::vector<std::string> g_mutexNames;  // by handle slot - kMutexSlot

// Only an address is made: no object lives there, so these handles are compared or subtracted,
// never read through. slot must stay below the array's 4096 bytes.
template <typename Handle>
Handle MakeHandle(int slot) {
    return reinterpret_cast<Handle>(&g_handleSpace[slot]);
}

// Lowers ASCII A–Z only; every other byte is left as it is. Registry keys and value names are
// stored and looked up through this, so "HKCU\Software" and "hkcu\SOFTWARE" find the same entry.
std::string Lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// Only separators change: "data\names\a.txt" becomes "data/names/a.txt". A drive prefix such as
// "C:" is kept, so on the host it is just the start of a file name.
std::string HostPath(const char* path) {
    std::string result(path);
    std::replace(result.begin(), result.end(), '\\', '/');
    return result;
}

// stat follows symbolic links, so a link to a folder counts as a folder and a dangling link does
// not exist. *isFolder is written only when the path exists, which is why every caller sets it to
// false first.
bool Exists(const std::string& path, bool* isFolder) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return false;
    *isFolder = S_ISDIR(info.st_mode);
    return true;
}

// A bit set recorded for the host path wins; otherwise a file reads as 0x20 and a folder as 0. The
// directory bit is always added for a folder: a folder recorded as 0x2 reads as 0x12, an
// unrecorded file as 0x20.
uint32_t AttributesOf(const std::string& path, bool isFolder) {
    auto found = g_state.attributes.find(path);
    uint32_t bits = found != g_state.attributes.end() ? found->second : (isFolder ? 0u : 0x20u);
    if (isFolder) bits |= platform::kAttributeDirectory;
    return bits;
}

// All entries are gathered when the listing opens, so files created or removed during a walk do
// not change it; next indexes the entry FindNextEntry gives after the first.
struct OpenListing {
    std::vector<platform::ListingEntry> entries;
    std::size_t next = 0;
    std::size_t breaksAt = SIZE_MAX;  // the listing fails instead of giving entries[breaksAt]
};

// Size comes from stat for files only, 0 for a folder or when stat fails. The name is zero-filled
// and cut to kMaxNameBytes - 1 bytes. nameLost is looked up by the bare name, not the path, so a
// name listed in lostNames is lost in every folder.
void Fill(platform::ListingEntry* entry, const std::string& full, const std::string& name, uint32_t attributes) {
    entry->attributes = attributes;
    struct stat st {};
    entry->size = (attributes & platform::kAttributeDirectory) == 0 && ::stat(full.c_str(), &st) == 0
                      ? static_cast<uint64_t>(st.st_size)
                      : 0;
    std::memset(entry->name, 0, sizeof entry->name);
    std::strncpy(entry->name, name.c_str(), sizeof entry->name - 1);
    entry->nameLost = g_state.lostNames.count(name) != 0;
}

}  // namespace

// The state a test scripts before a run and inspects after it.
State& Double() { return g_state; }

// Besides a default State, the dialog procedure is dropped and the mutex names cleared, so mutex
// handles start again at kMutexSlot.
void ResetDouble() {
    g_state = State();
    g_procedure = nullptr;
    g_mutexNames.clear();
}

// Both parts are stored lowered, as the lookups in OpenRegistryKeyForRead and QueryRegistryValue
// lower theirs; hiveAndKey takes the form those build, "HKCU\…", "HKLM\…" or "HKU\…". Setting a
// value again replaces it.
void SetRegistryBytes(const std::string& hiveAndKey, const std::string& valueName, const std::string& bytes) {
    g_state.registry[Lower(hiveAndKey)][Lower(valueName)] = bytes;
}

// One zero byte is appended, as a string value's data carries its terminator: "abc" is stored, and
// reported, as 4 bytes.
void SetRegistryString(const std::string& hiveAndKey, const std::string& valueName, const std::string& text) {
    SetRegistryBytes(hiveAndKey, valueName, text + std::string(1, '\0'));
}

platform::Window DialogWindow() { return MakeHandle<platform::Window>(kDialogSlot); }

// Control id 1001 maps to slot 101 and 1003 to slot 103, above the mutex slots that start at 3.
platform::Window ControlHandle(int id) { return MakeHandle<platform::Window>(id - 1000 + 100); }

}  // namespace testdouble

namespace platform {

using testdouble::g_state;

// Style is not examined. onBox sees the box just recorded, so a test can change the world while
// the box is up. Answers are taken from g_state.answers in order; once none are left, every box
// answers kIdOk whatever buttons it has.
int ShowMessageBox(const char* text, const char* caption, unsigned style) {
    g_state.boxes.push_back({text, caption, style});
    g_state.events.push_back(std::string("box ") + caption);
    if (g_state.onBox) g_state.onBox(g_state.boxes.back());
    if (g_state.answers.empty()) return kIdOk;
    const int answer = g_state.answers.front();
    g_state.answers.pop_front();
    return answer;
}

namespace {
// The values of the key opened last: the double holds one open key at a time, and every open key
// gets the same handle.
const std::map<std::string, std::string>* g_openKey = nullptr;
}

// The name is built as "HKCU\", "HKU\" or "HKLM\" plus subkey, logged as given and looked up
// lowered: CurrentUser with "Software\Game" finds "hkcu\software\game". A missing key answers 2,
// the value of kErrorFileNotFound.
long OpenRegistryKeyForRead(Hive hive, const char* subkey, RegistryKey* key) {
    const std::string name =
        std::string(hive == Hive::CurrentUser ? "HKCU\\" : hive == Hive::Users ? "HKU\\" : "HKLM\\") + subkey;
    g_state.events.push_back("registry open " + name);
    auto found = g_state.registry.find(testdouble::Lower(name));
    if (found == g_state.registry.end()) return 2;  // ERROR_FILE_NOT_FOUND
    g_openKey = &found->second;
    *key = testdouble::MakeHandle<RegistryKey>(testdouble::kRegistrySlot);
    return kErrorSuccess;
}

// The handle is ignored and the value is read from g_openKey, so this must follow a successful
// open. When the data does not fit, nothing is copied and *size becomes the size needed: 10 stored
// bytes against *size 8 give *size 10 and kErrorMoreData.
long QueryRegistryValue(RegistryKey, const char* name, unsigned char* data, uint32_t* size) {
    auto found = g_openKey->find(testdouble::Lower(name));
    if (found == g_openKey->end()) return 2;
    const std::string& bytes = found->second;
    if (bytes.size() > *size) {
        *size = static_cast<uint32_t>(bytes.size());
        return kErrorMoreData;
    }
    std::memcpy(data, bytes.data(), bytes.size());
    *size = static_cast<uint32_t>(bytes.size());
    return kErrorSuccess;
}

// Logs the close and forgets the open key's values.
void CloseRegistryKey(RegistryKey) {
    g_state.events.push_back("registry close");
    g_openKey = nullptr;
}

// Looked up by the path exactly as given, not in host form; an unscripted path fails with 0. The
// buffer must hold the form and its terminator: a 12-byte form with outSize 12 returns 13 and
// writes nothing, with outSize 13 it is written and 12 returned.
uint32_t GetShortPathForm(const char* path, char* out, uint32_t outSize) {
    auto found = g_state.shortPaths.find(path);
    if (found == g_state.shortPaths.end()) return 0;
    const std::string& form = found->second;
    if (form.size() + 1 > outSize) return static_cast<uint32_t>(form.size() + 1);
    std::memcpy(out, form.c_str(), form.size() + 1);
    return static_cast<uint32_t>(form.size());
}

// Two forms only: a pattern ending "\*" lists that folder, any other pattern names one file or
// folder, with no wildcard matching. *failure starts as kNotFound, so each early null not given
// another cause reads as not found.
Listing FindFirstEntry(const char* pattern, ListingEntry* entry, ListingFailure* failure) {
    *failure = ListingFailure::kNotFound;
    std::string path = testdouble::HostPath(pattern);
    auto listing = std::make_unique<testdouble::OpenListing>();
    if (path.size() >= 2 && path.compare(path.size() - 2, 2, "/*") == 0) {
        const std::string folder = path.substr(0, path.size() - 2);
        // Unlistable folders are keyed by host path and refused before the folder is opened.
        if (g_state.unlistableFolders.count(folder) != 0) {
            *failure = ListingFailure::kUnlistable;
            return nullptr;
        }
        // breaksAt indexes the sorted entries, "." and ".." among them. Entry 0 is given here,
        // never through FindNextEntry, so a break at 0 never happens and a break at 1 fails the
        // first FindNextEntry.
        const auto breaks = g_state.listingBreaksAfter.find(folder);
        if (breaks != g_state.listingBreaksAfter.end()) listing->breaksAt = breaks->second;
        // A pattern of "\*" alone leaves an empty folder name, which lists the host's root.
        DIR* dir = ::opendir(folder.empty() ? "/" : folder.c_str());
        if (dir == nullptr) {
            if (errno != ENOENT) *failure = ListingFailure::kUnlistable;  // a file, say: ENOTDIR
            return nullptr;
        }
        std::vector<std::string> names;
        while (dirent* item = ::readdir(dir)) names.emplace_back(item->d_name);
        ::closedir(dir);
        // Sorting gives a fixed byte order, whatever order the host file system reads its entries
        // in.
        std::sort(names.begin(), names.end());
        for (const std::string& name : names) {
            bool isFolder = false;
            const std::string full = folder + "/" + name;
            // A name that vanished after readdir, or a link whose target is gone, is left out.
            if (!testdouble::Exists(full, &isFolder)) continue;
            ListingEntry item{};
            // "." and ".." carry only the directory bit, whatever is recorded for them.
            testdouble::Fill(&item, full, name, name == "." || name == ".." ? kAttributeDirectory
                                                                      : testdouble::AttributesOf(full, isFolder));
            listing->entries.push_back(item);
        }
    } else {
        // A plain name that does not exist gives null with kNotFound.
        bool isFolder = false;
        if (!testdouble::Exists(path, &isFolder)) return nullptr;
        ListingEntry item{};
        // The entry's name is what follows the last slash, or the whole path when it has none.
        const std::size_t slash = path.find_last_of('/');
        testdouble::Fill(&item, path, slash == std::string::npos ? path : path.substr(slash + 1),
                         testdouble::AttributesOf(path, isFolder));
        listing->entries.push_back(item);
    }
    if (listing->entries.empty()) return nullptr;
    *failure = ListingFailure::kNone;
    *entry = listing->entries[0];
    // Entry 0 is already in *entry, so the next call gives entry 1.
    listing->next = 1;
    // openListings counts listings not yet closed and maxOpenListings the most that were open at
    // once, so a test can see every walk close its listing and how deep walks nested.
    g_state.openListings++;
    g_state.maxOpenListings = std::max(g_state.maxOpenListings, g_state.openListings);
    // The caller owns the listing from here; CloseListing frees it.
    return reinterpret_cast<Listing>(listing.release());
}

// The end is tested before the break, so a breaksAt at or past the entry count never fires. A
// failed listing does not advance and keeps failing on later calls.
NextEntry FindNextEntry(Listing handle, ListingEntry* entry) {
    auto* listing = reinterpret_cast<testdouble::OpenListing*>(handle);
    if (listing->next >= listing->entries.size()) return NextEntry::kEnd;
    if (listing->next == listing->breaksAt) return NextEntry::kFailed;
    *entry = listing->entries[listing->next++];
    return NextEntry::kFound;
}

void CloseListing(Listing handle) {
    delete reinterpret_cast<testdouble::OpenListing*>(handle);
    g_state.openListings--;
}

// The test double's names match byte for byte, as its files are found.
uint64_t FileNameHash(const char* name) { return NameHashOf(name, std::strlen(name)); }

// Reads the host folder directly, unsorted and without the listing's scripted breaks. An
// unlistable folder gives false; a folder opendir cannot find gives true with no names, another
// opendir failure false. A lost name is still hashed but makes the result false. The hash is byte
// for byte, so "A.txt" and "a.txt" count as two names here.
bool HashFolderNames(const char* folder, void (*add)(void* context, uint64_t hash), void* context) {
    const std::string host = testdouble::HostPath(folder);
    g_state.events.push_back(std::string("hash names ") + folder);
    if (g_state.unlistableFolders.count(host) != 0) return false;
    DIR* dir = ::opendir(host.empty() ? "/" : host.c_str());
    if (dir == nullptr) return errno == ENOENT;
    bool whole = true;
    while (dirent* item = ::readdir(dir)) {
        const std::string name(item->d_name);
        if (name == "." || name == "..") continue;
        if (g_state.lostNames.count(name) != 0) whole = false;
        add(context, FileNameHash(name.c_str()));
    }
    ::closedir(dir);
    return whole;
}

// A destination another program holds open fails the next write to it, as many times as set.
namespace {
// heldDestinations maps a host path to refusals left; each call finding a positive count uses one.
// With a count of 2 the first two writes are refused and the third goes ahead. WriteDraft,
// MoveFileReplacing and RemoveFile share these counts.
bool HeldOnce(const std::string& to) {
    auto held = g_state.heldDestinations.find(to);
    if (held == g_state.heldDestinations.end() || held->second <= 0) return false;
    held->second--;
    return true;
}
}  // namespace

namespace {
// One write operation of the program on the game's disk (a file created, a part written, a flush,
// a rename, an attribute written, a file deleted), counted; at the one a test cuts at, the process
// ends before it takes effect, as when the player ends it or the power goes. With the power's
// cut, what was written but not flushed is lost: each such file reads as zeros.
void WriteOperation(const std::string& what) {
    // Logged and counted before the cut is tested, so the operation that ends the run is in events
    // though it never took effect. cutAtWrite 0 means no cut; with 3, the third counted operation
    // throws.
    g_state.events.push_back(what);
    ++g_state.writeOperations;
    if (g_state.cutAtWrite == 0 || g_state.writeOperations != g_state.cutAtWrite) return;
    // Each file still unflushed is overwritten with zeros to its current length: its size stays,
    // its content is gone. A listed file that no longer exists is skipped.
    if (g_state.cutLosesUnflushed) {
        for (const std::string& path : g_state.unflushed) {
            struct stat st {};
            if (::stat(path.c_str(), &st) != 0) continue;
            std::ofstream zeros(path, std::ios::binary | std::ios::trunc);
            const std::string content(static_cast<std::size_t>(st.st_size), '\0');
            zeros.write(content.data(), static_cast<std::streamsize>(content.size()));
        }
    }
    throw testdouble::ProcessEnded{};
}

// written stays false, size 0 and digest zero: only the cause and which file refused are set.
Draft DraftFails(CopyFailure cause, bool sourceRefused) {
    Draft draft;
    draft.failure = cause;
    draft.sourceRefused = sourceRefused;
    return draft;
}
}  // namespace

// In parts of 64 KiB, each taking copyPartMs on the clock, as a copy's parts do.
Draft WriteDraft(const char* source, const char* draft, BetweenParts betweenParts) {
    // The refusals below, in order (source held, source a reparse point, missing or a folder,
    // destination held, a scripted destination failure), are none of them counted as write
    // operations. The source is then read whole into memory before the destination is made.
    const std::string from = testdouble::HostPath(source);
    const std::string to = testdouble::HostPath(draft);
    g_state.events.push_back(std::string("draft ") + source + " -> " + draft);
    bool isFolder = false;
    if (g_state.heldSources.count(from) != 0) return DraftFails(CopyFailure::kInUse, true);
    if (g_state.reparsePoints.count(from) != 0 || !testdouble::Exists(from, &isFolder) || isFolder) {
        return DraftFails(CopyFailure::kOther, true);
    }
    if (HeldOnce(to)) return DraftFails(CopyFailure::kInUse, false);
    auto failing = g_state.failingDestinations.find(to);
    if (failing != g_state.failingDestinations.end()) return DraftFails(failing->second, false);
    // Opened at the end so that tellg gives the source's size.
    std::ifstream in(from, std::ios::binary | std::ios::ate);
    std::string content(static_cast<std::size_t>(in.tellg()), '\0');
    in.seekg(0);
    in.read(&content[0], static_cast<std::streamsize>(content.size()));
    // Counted before the destination is opened: a cut here leaves any file already at that path as
    // it was.
    WriteOperation("create " + to);
    std::ofstream out(to, std::ios::binary | std::ios::trunc);
    // Any failure to open the destination is reported as a missing folder.
    if (!out) return DraftFails(CopyFailure::kNoFolder, false);
    // The new draft stays unflushed until its final flush succeeds, and records kept for an
    // earlier file of that path are dropped.
    g_state.unflushed.insert(to);
    g_state.attributes.erase(to);
    g_state.marked.erase(to);
    hashing::Sha256 hash;
    constexpr std::size_t kPart = 64 * 1024;
    Draft result;
    std::size_t done = 0;
    while (done < content.size()) {
        const std::size_t part = std::min(kPart, content.size() - done);
        // Flushed to the host before each counted write, so that when this write is the cut, the
        // earlier parts are on the host disk for the cut's zeroing to find.
        out.flush();
        WriteOperation("write " + to);
        // draftWriteLimit 0 means no limit. Otherwise a part that would take the total past it
        // fails with kDiskFull: with a limit of 100000 and a 150000-byte source, the first 65536
        // bytes are written, the second part (to 131072) fails, and the draft is removed.
        if (g_state.draftWriteLimit != 0 && done + part > g_state.draftWriteLimit) {
            out.close();
            std::remove(to.c_str());
            g_state.unflushed.erase(to);
            return DraftFails(CopyFailure::kDiskFull, false);
        }
        out.write(content.data() + done, static_cast<std::streamsize>(part));
        hash.Add(content.data() + done, part);
        done += part;
        // Each part advances the simulated clock by copyPartMs before betweenParts runs, so
        // betweenParts sees the time the copy has taken.
        g_state.clockMs += g_state.copyPartMs;
        if (betweenParts != nullptr) betweenParts();
    }
    out.flush();
    // The final flush is counted after the last part; a scripted Flush::kFailed then removes the
    // draft and reports kOther.
    WriteOperation("flush " + to);
    out.close();
    if (g_state.flush == Flush::kFailed) {
        std::remove(to.c_str());
        return DraftFails(CopyFailure::kOther, false);
    }
    g_state.unflushed.erase(to);
    auto sourceBits = g_state.attributes.find(from);
    // Attributes are copied, as one more counted write, only when the source has a record other
    // than a plain 0x20; otherwise the draft has no record and reads as 0x20.
    if (sourceBits != g_state.attributes.end() && sourceBits->second != 0x20u) {
        WriteOperation("set attributes " + to);
        g_state.attributes[to] = sourceBits->second;
    }
    ++g_state.draftsWritten;
    // afterDraft runs after a draft is complete and counted, before the result is returned.
    if (g_state.afterDraft) g_state.afterDraft(draft);
    result.written = true;
    // A zero-byte source never enters the loop: no counted write, no betweenParts call, and the
    // digest is that of no bytes.
    result.size = content.size();
    hash.Digest(result.digest);
    return result;
}

namespace {
// The size must exceed the text's length to hold its terminator; an empty text or one that does
// not fit gives false and leaves out unwritten.
bool GiveFolder(const std::string& folder, char* out, std::size_t size) {
    if (folder.empty() || folder.size() >= size) return false;
    std::memcpy(out, folder.c_str(), folder.size() + 1);
    return true;
}
}  // namespace

// The scripted folders, not the host process's own working folder.
bool GetWorkingFolder(char* out, std::size_t size) { return GiveFolder(g_state.workingFolder, out, size); }
bool GetTemporaryFolder(char* out, std::size_t size) { return GiveFolder(g_state.temporaryFolder, out, size); }

// unreadableFiles is matched on the path as given, heldSources on its host form. The path is then
// tried unchanged before its host form.
ReadHandle OpenForReading(const char* path) {
    if (g_state.unreadableFiles.count(path) != 0) return nullptr;
    const std::string host = testdouble::HostPath(path);
    // Open to another process alone: a file being written by another updater, say.
    if (g_state.heldSources.count(host) != 0) return nullptr;
    // A relative name with backslashes may be a test's file of that very name.
    const ReadHandle file = OpenFileForReading(path);
    return file != nullptr ? file : OpenFileForReading(host.c_str());
}

// false unless the scripted block has exactly size bytes, so an empty block means the program
// carries none.
bool ReadCommitmentBlock(unsigned char* block, std::size_t size) {
    if (g_state.commitmentBlock.size() != size) return false;
    std::memcpy(block, g_state.commitmentBlock.data(), size);
    return true;
}

// The project's own SHA-256 cannot fail, so this is always true.
bool HashBytes(const void* bytes, std::size_t size, unsigned char* digest) {
    hashing::Sha256::Of(bytes, size, digest);
    return true;
}

// A full read keeps the loop going and the last short read still adds its gcount bytes: 150000
// bytes are hashed as 65536, 65536 and 18928, with betweenParts called three times. Unlike
// WriteDraft, the clock does not move.
bool HashFile(const char* path, unsigned char* digest, uint64_t* size, BetweenParts betweenParts) {
    const std::string host = testdouble::HostPath(path);
    g_state.events.push_back(std::string("hash ") + path);
    std::ifstream in(host, std::ios::binary);
    bool isFolder = false;
    if (!in || !testdouble::Exists(host, &isFolder) || isFolder) return false;
    hashing::Sha256 hash;
    char part[64 * 1024];
    uint64_t total = 0;
    while (in.read(part, sizeof part) || in.gcount() > 0) {
        hash.Add(part, static_cast<std::size_t>(in.gcount()));
        total += static_cast<uint64_t>(in.gcount());
        if (betweenParts != nullptr) betweenParts();
    }
    hash.Digest(digest);
    *size = total;
    return true;
}

namespace {
// The path is kept in host form for the events and for the unflushed and held bookkeeping.
struct WrittenFile {
    std::string path;
    std::ofstream out;
};
}  // namespace

// Any existing file or folder refuses with kInUse before scripted failures are consulted and
// before anything is counted. While open the file is in heldSources, so OpenForReading and
// CanOpenForReading refuse it until CloseWrittenFile.
WriteHandle CreateNewFile(const char* path, CopyFailure* failure) {
    const std::string host = testdouble::HostPath(path);
    bool isFolder = false;
    if (testdouble::Exists(host, &isFolder)) {
        *failure = CopyFailure::kInUse;
        return nullptr;
    }
    auto failing = g_state.failingDestinations.find(host);
    if (failing != g_state.failingDestinations.end()) {
        *failure = failing->second;
        return nullptr;
    }
    WriteOperation("create " + host);
    auto file = std::make_unique<WrittenFile>();
    file->path = host;
    file->out.open(host, std::ios::binary | std::ios::trunc);
    if (!file->out) {
        *failure = CopyFailure::kNoFolder;
        return nullptr;
    }
    g_state.unflushed.insert(host);
    g_state.heldSources.insert(host);  // open to this process alone
    return reinterpret_cast<WriteHandle>(file.release());
}

bool AppendToFile(WriteHandle handle, const void* bytes, std::size_t size) {
    auto* file = reinterpret_cast<WrittenFile*>(handle);
    // Flushed before the counted write, so earlier bytes are on the host disk if this write is the
    // cut, and again after, so readers see it; it stays unflushed for a cut until FlushOpenFile
    // succeeds.
    file->out.flush();
    WriteOperation("write " + file->path);
    g_state.unflushed.insert(file->path);
    file->out.write(static_cast<const char*>(bytes), static_cast<std::streamsize>(size));
    file->out.flush();
    return static_cast<bool>(file->out);
}

// Counted like any write. Only Flush::kDone takes the file out of unflushed: after kUnsupported or
// kFailed, a cut that loses unflushed data still zeros it.
Flush FlushOpenFile(WriteHandle handle) {
    auto* file = reinterpret_cast<WrittenFile*>(handle);
    WriteOperation("flush " + file->path);
    if (g_state.flush == Flush::kDone) g_state.unflushed.erase(file->path);
    return g_state.flush;
}

// Not counted as a write operation: it ends the hold, and deleting the object closes its stream.
void CloseWrittenFile(WriteHandle handle) {
    auto* file = reinterpret_cast<WrittenFile*>(handle);
    g_state.heldSources.erase(file->path);
    delete file;
}

// No real sleep: the simulated clock advances, and waitedMs totals every wait.
void WaitMs(uint32_t ms) {
    g_state.clockMs += ms;
    g_state.waitedMs += ms;
}

// A folder's size reads as 0.
bool ReadFileFacts(const char* path, uint32_t* attributes, uint64_t* size) {
    const std::string host = testdouble::HostPath(path);
    bool isFolder = false;
    if (!testdouble::Exists(host, &isFolder)) return false;
    *attributes = testdouble::AttributesOf(host, isFolder);
    struct stat st {};
    *size = !isFolder && ::stat(host.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
    return true;
}

// The length text::ToWide gives for the path must be below kMaxPath (260).
bool IsWithinPathLimit(const char* path) {
    char16_t wide[text::kWideBufferSize];
    return text::ToWide(path, wide, text::kWideBufferSize) < kMaxPath;
}

// Relative paths are taken from the working folder as the system gives it (workingFolder).
bool IsFullPathWithinLimit(const char* path) {
    // A path is relative unless it starts with a separator or has a colon as its second byte, so
    // "C:x" counts as absolute. With working folder "C:\Game", "data\a.txt" is measured as
    // "C:\Game\data\a.txt"; with none, the path as given.
    const bool relative = path[0] != '\\' && path[0] != '/' && !(path[0] != '\0' && path[1] == ':');
    const std::string full = relative && !g_state.workingFolder.empty() ? g_state.workingFolder + "\\" + path : path;
    return IsWithinPathLimit(full.c_str());
}

// A probe fails as the copy would, without using up a held destination's failures; sharing
// everything, it meets no holder (a holder that shares nothing is rare, and would refuse the copy
// later, after the lock).
CopyFailure TryOpenForWriting(const char* path, Sharing sharing) {
    // Unlike HeldOnce this uses up no refusal; Sharing::kAll skips held destinations entirely.
    // Scripted failures come next, then only the file's folder must exist ("." when the path has
    // no slash): the file itself is not looked for.
    const std::string host = testdouble::HostPath(path);
    g_state.events.push_back(std::string(sharing == Sharing::kAll ? "try write shared " : "try write ") + path);
    auto held = g_state.heldDestinations.find(host);
    if (sharing == Sharing::kNone && held != g_state.heldDestinations.end() && held->second > 0) return CopyFailure::kInUse;
    auto failing = g_state.failingDestinations.find(host);
    if (failing != g_state.failingDestinations.end()) return failing->second;
    bool isFolder = false;
    const std::size_t slash = host.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : host.substr(0, slash);
    if (!testdouble::Exists(folder, &isFolder) || !isFolder) return CopyFailure::kNoFolder;
    return CopyFailure::kNone;
}

// Nothing is created or counted: a missing folder gives kNoFolder, then a scripted refusal for the
// folder, if any.
CopyFailure TryCreateIn(const char* folder) {
    const std::string host = testdouble::HostPath(folder);
    g_state.events.push_back(std::string("try create in ") + folder);
    bool isFolder = false;
    if (!testdouble::Exists(host, &isFolder) || !isFolder) return CopyFailure::kNoFolder;
    auto refused = g_state.refusedFolders.find(host);
    if (refused != g_state.refusedFolders.end()) return refused->second;
    return CopyFailure::kNone;
}

Rights CurrentRights() { return g_state.rights; }

bool IsRelaunched() { return g_state.relaunched; }

// The account is copied, cut to size, even when empty; true only for a non-empty one.
bool ThisAccount(char* sid, std::size_t size) {
    std::snprintf(sid, size, "%s", g_state.thisAccount.c_str());
    return !g_state.thisAccount.empty();
}

// An account counts as handed over only in a relaunched run.
bool HandedAccount(char* sid, std::size_t size) {
    std::snprintf(sid, size, "%s", g_state.handedAccount.c_str());
    return g_state.relaunched && !g_state.handedAccount.empty();
}

// Outside a relaunched run, or without a handed folder, nothing happens and the answer is true.
// Otherwise the host process's working folder really changes, unless handedFolderRefused forces
// the failure, which gives the folder back for the box.
bool EnterHandedFolder(char* folder, std::size_t size) {
    if (!g_state.relaunched || g_state.handedFolder.empty()) return true;
    g_state.events.push_back("enter " + g_state.handedFolder);
    if (!g_state.handedFolderRefused && chdir(g_state.handedFolder.c_str()) == 0) return true;
    std::snprintf(folder, size, "%s", g_state.handedFolder.c_str());
    return false;
}

// Records what the program asked to start. *error carries relaunchError for kFailed and kDeclined,
// 0 for kEnded; *exitCode is written only for kEnded.
Relaunch RelaunchWithRights(const char* program, const char* folder, int* exitCode, uint32_t* error) {
    g_state.relaunchedProgram = program;
    g_state.relaunchedFolder = folder;
    g_state.events.push_back("relaunch");
    *error = g_state.relaunch == Relaunch::kFailed || g_state.relaunch == Relaunch::kDeclined ? g_state.relaunchError : 0;
    if (g_state.relaunch == Relaunch::kEnded) *exitCode = g_state.relaunchExitCode;
    return g_state.relaunch;
}

bool GetProgramPath(char* out, std::size_t size) { return GiveFolder(g_state.programPath, out, size); }

// Only a path starting with a letter and a colon is looked up, the letter uppercased; a network
// path, a relative one or an unscripted letter is kOwn.
DriveKind DriveKindOf(const char* path) {
    if (path[0] == '\0' || path[1] != ':') return DriveKind::kOwn;
    const auto found = g_state.driveKinds.find(static_cast<char>(std::toupper(static_cast<unsigned char>(path[0]))));
    return found != g_state.driveKinds.end() ? found->second : DriveKind::kOwn;
}

// Matched on the path exactly as given; the answer must fit with its terminator.
bool FinalPathOf(const char* path, char* out, std::size_t size) {
    const auto found = g_state.finalPaths.find(path);
    return found != g_state.finalPaths.end() && GiveFolder(found->second, out, size);
}

bool NetworkPathOf(const char* path, char* out, std::size_t size) {
    const auto found = g_state.networkPaths.find(path);
    return found != g_state.networkPaths.end() && GiveFolder(found->second, out, size);
}

// As FormatMessage words the errors the tests give.
void DescribeSystemError(uint32_t error, char* text, std::size_t size) {
    // Only error 2 has a text; every other error gives an empty one.
    std::snprintf(text, size, "%s", error == 2 ? "The system cannot find the file specified." : "");
}

// Held, missing or folder paths fail; unreadableFiles is not consulted here.
bool CanOpenForReading(const char* path) {
    const std::string host = testdouble::HostPath(path);
    bool isFolder = false;
    return g_state.heldSources.count(host) == 0 && testdouble::Exists(host, &isFolder) && !isFolder;
}

// The path is ignored: every path lies on the one scripted volume. The root must fit with its
// terminator.
bool GetVolumeFreeSpace(const char*, char* root, std::size_t rootSize, uint64_t* freeBytes, uint32_t* clusterBytes) {
    if (g_state.volumeUnreadable || g_state.volumeRoot.size() >= rootSize) return false;
    std::memcpy(root, g_state.volumeRoot.c_str(), g_state.volumeRoot.size() + 1);
    *freeBytes = g_state.volumeFreeBytes;
    *clusterBytes = g_state.volumeClusterBytes;
    return true;
}

// kOther is set first, so every false below not given another cause reads as kOther. The source's
// refusal is asked for only when the destination has none, so one refused move uses one count. A
// refusal is logged but not counted as a write.
bool MoveFileReplacing(const char* source, const char* destination, CopyFailure* failure) {
    if (failure != nullptr) *failure = CopyFailure::kOther;
    const std::string from = testdouble::HostPath(source);
    const std::string to = testdouble::HostPath(destination);
    if (HeldOnce(to) || HeldOnce(from)) {
        g_state.events.push_back(std::string("move refused ") + source + " -> " + destination);
        if (failure != nullptr) *failure = CopyFailure::kInUse;
        return false;
    }
    WriteOperation(std::string("move ") + source + " -> " + destination);
    // The counted move takes moveMs on the simulated clock, even when it then fails.
    g_state.clockMs += g_state.moveMs;
    bool isFolder = false;
    // Checked after the move is counted: a missing source still takes part in a cut.
    if (!testdouble::Exists(from, &isFolder) || isFolder) return false;
    // As on Windows: a read-only destination (or a folder) is not replaced.
    if (testdouble::Exists(to, &isFolder) && (isFolder || (testdouble::AttributesOf(to, false) & kAttributeReadOnly) != 0)) {
        if (failure != nullptr) *failure = CopyFailure::kAccessDenied;
        return false;
    }
    // rename replaces an existing host file at the destination.
    if (std::rename(from.c_str(), to.c_str()) != 0) return false;
    // The move is on the disk when it returns; the content it names is as flushed as it was.
    if (g_state.unflushed.erase(from) != 0) g_state.unflushed.insert(to);
    // The destination's mark goes with the replaced file; the source's, if any, moves to the
    // destination.
    g_state.marked.erase(to);
    if (g_state.marked.erase(from) != 0) g_state.marked.insert(to);
    // The source's attribute record moves with it; without one, the destination's record is
    // dropped and the file reads as 0x20.
    auto sourceBits = g_state.attributes.find(from);
    if (sourceBits != g_state.attributes.end()) {
        g_state.attributes[to] = sourceBits->second;
        g_state.attributes.erase(from);
    } else {
        g_state.attributes.erase(to);
    }
    return true;
}

// Refused when missing, read-only, held (one refusal used, asked only when the first two pass) or
// listed in refusedRemovals; a refusal is logged, not counted. A removal that goes ahead is
// counted first, then its bookkeeping is dropped before the host file goes.
bool RemoveFile(const char* path) {
    const std::string host = testdouble::HostPath(path);
    bool isFolder = false;
    // As on Windows: a read-only file is not deleted.
    if (!testdouble::Exists(host, &isFolder) || (testdouble::AttributesOf(host, isFolder) & kAttributeReadOnly) != 0 ||
        HeldOnce(host) || g_state.refusedRemovals.count(host) != 0) {
        g_state.events.push_back(std::string("remove refused ") + path);
        return false;
    }
    WriteOperation(std::string("remove ") + path);
    g_state.unflushed.erase(host);
    g_state.attributes.erase(host);
    return std::remove(host.c_str()) == 0;
}

// Every call is counted, failing ones too; attributeReadFails makes each read fail.
uint32_t GetFileAttributeBits(const char* path) {
    bool isFolder = false;
    const std::string host = testdouble::HostPath(path);
    ++g_state.attributeReads;
    if (g_state.attributeReadFails || !testdouble::Exists(host, &isFolder)) return kInvalidAttributes;
    return testdouble::AttributesOf(host, isFolder);
}

// The directory bit is not stored, as AttributesOf adds it back for a folder: 0x11 set on a folder
// is kept as 0x1 and reads 0x11.
bool SetFileAttributeBits(const char* path, uint32_t attributes) {
    bool isFolder = false;
    const std::string host = testdouble::HostPath(path);
    if (g_state.attributeWriteFails || !testdouble::Exists(host, &isFolder)) {
        g_state.events.push_back(std::string("set attributes refused ") + path);
        return false;
    }
    WriteOperation(std::string("set attributes ") + path + " " + std::to_string(attributes));
    g_state.attributes[host] = attributes & ~kAttributeDirectory;
    return true;
}

unsigned SystemCodePage() { return g_state.systemCodePage; }

// Denial and failure come first and leave no trace of the name. An existing name answers
// kErrorAlreadyExists and owns nothing; a new one becomes existing and owned. Every non-null
// answer takes a new slot.
Mutex CreateOwnedMutex(const char* name, uint32_t* lastError) {
    if (g_state.deniedMutexes.count(name) != 0) {
        g_state.events.push_back(std::string("mutex denied ") + name);
        *lastError = kErrorAccessDenied;
        return nullptr;
    }
    if (g_state.mutexCreationFails) {
        g_state.events.push_back(std::string("mutex fails ") + name);
        *lastError = 6;  // ERROR_INVALID_HANDLE
        return nullptr;
    }
    if (g_state.existingMutexes.count(name) != 0) {
        g_state.events.push_back(std::string("mutex exists ") + name);
        *lastError = kErrorAlreadyExists;
    } else {
        g_state.events.push_back(std::string("mutex create ") + name);
        g_state.existingMutexes.insert(name);
        g_state.ownedMutexes.insert(name);
        *lastError = 0;
    }
    testdouble::g_mutexNames.push_back(name);
    return testdouble::MakeHandle<Mutex>(testdouble::kMutexSlot + static_cast<int>(testdouble::g_mutexNames.size()) - 1);
}

// The slot is recovered from the handle's offset in g_handleSpace; a handle outside the recorded
// slots is logged as "?". The name leaves ownedMutexes but stays in existingMutexes, so a later
// creation in the same test finds it existing.
void ReleaseOwnedMutex(Mutex mutex) {
    const auto slot = static_cast<std::size_t>(reinterpret_cast<char*>(mutex) - testdouble::g_handleSpace -
                                               testdouble::kMutexSlot);
    const std::string name = slot < testdouble::g_mutexNames.size() ? testdouble::g_mutexNames[slot] : "?";
    g_state.events.push_back("mutex release " + name);
    g_state.ownedMutexes.erase(name);
}

// The simulated clock: it moves only when draft parts are written, files moved and waits made.
uint32_t TickCountMs() { return g_state.clockMs; }

// Each call records the clock and drains the whole queue, including messages the procedure queues
// while handling one. Keyboard (0x100–0x109) and mouse (0x200–0x20E) messages are counted and
// dropped; every other message goes to the procedure with the dialog's handle and lParam 0, and
// its return and answer are recorded.
void DispatchMessagesDroppingInput() {
    g_state.messageChecks.push_back(g_state.clockMs);
    while (!g_state.pendingMessages.empty()) {
        const unsigned message = g_state.pendingMessages.front().message;
        const uintptr_t wParam = g_state.pendingMessages.front().wParam;
        g_state.pendingMessages.pop_front();
        if ((message >= 0x100 && message <= 0x109) || (message >= 0x200 && message <= 0x20E)) {
            ++g_state.droppedInput;
            continue;
        }
        testdouble::g_answer = -1;
        const intptr_t returned = testdouble::g_procedure != nullptr ? testdouble::g_procedure(testdouble::DialogWindow(), message, wParam, 0) : 0;
        g_state.delivered.push_back({message, returned, testdouble::g_answer});
        // A close the procedure does not answer itself goes on to the system's default handling,
        // which is what took the window away: counted, so that a test sees it.
        if (returned == 0 && (message == kWmClose || (message == kWmSysCommand && (wParam & kSysCommandMask) == kScClose))) {
            ++g_state.closesLeftToSystem;
        }
    }
}

// The window is ignored: the answer belongs to the message being delivered.
void SetDialogAnswer(Window, intptr_t answer) { testdouble::g_answer = answer; }

// sessionEndBlock holds the reason in force; sessionEndBlocks keeps every reason ever set, in
// order.
void SetSessionEndBlock(Window, const char* reason) {
    g_state.sessionEndBlock = reason;
    g_state.sessionEndBlocks.emplace_back(reason);
    g_state.events.push_back("session end held");
}

void ClearSessionEndBlock(Window) {
    g_state.sessionEndBlock.clear();
    g_state.events.push_back("session end released");
}

// The dialog is recorded as 0 and controls 1001 to 1003 by their ids; any other handle is ignored.
void DrawWithoutTheme(Window control) {
    if (control != nullptr && control == testdouble::DialogWindow()) g_state.unthemedControls.push_back(0);
    for (int id : {1001, 1002, 1003}) {
        if (control != nullptr && control == testdouble::ControlHandle(id)) g_state.unthemedControls.push_back(id);
    }
}

void InitCommonControlClasses() { g_state.events.push_back("init common controls"); }

// initParam is recorded even when creation is scripted to fail. WM_INITDIALOG reaches the
// procedure before the handle is returned, and its return is not examined.
Window CreateModelessDialog(Instance, int templateId, DialogProcedure procedure, intptr_t initParam) {
    g_state.events.push_back("dialog create " + std::to_string(templateId));
    g_state.dialogInitParam = initParam;
    if (g_state.dialogCreationFails) return nullptr;
    Window window = testdouble::DialogWindow();
    testdouble::g_procedure = procedure;
    procedure(window, kWmInitDialog, 0, initParam);  // as Windows does, before the creation returns
    return window;
}

void ShowWindowNow(Window window) {
    if (window == nullptr) return;
    g_state.events.push_back("dialog show");
    g_state.windowVisible = true;
}

void DestroyWindowNow(Window window) {
    if (window == nullptr) return;
    g_state.events.push_back("dialog destroy");
    g_state.windowVisible = false;
}

// Every request is recorded; any id gets a handle, a null dialog gives a null one.
Window GetDialogItemHandle(Window dialog, int id) {
    g_state.itemRequests.push_back(id);
    return dialog != nullptr ? testdouble::ControlHandle(id) : nullptr;
}

void GetWindowRectangle(Window, Rect* rect) { *rect = g_state.windowRect; }

void GetScreenSize(int32_t* width, int32_t* height) {
    *width = g_state.screenWidth;
    *height = g_state.screenHeight;
}

// The move is kept as a rectangle: x 10, y 20, width 300, height 100 give {10, 20, 310, 120}.
void MoveWindowTo(Window, int32_t x, int32_t y, int32_t width, int32_t height) {
    g_state.windowMoved = true;
    g_state.movedTo = Rect{x, y, x + width, y + height};
}

// Only texts set on control 1003 are kept, in order.
void SetWindowTextBytes(Window window, const char* text) {
    if (window != nullptr && window == testdouble::ControlHandle(1003)) g_state.labelTexts.emplace_back(text);
}

void RepaintNow(Window window) {
    if (window != nullptr && window == testdouble::ControlHandle(1003)) g_state.labelRepaints++;
}

// Positions are kept per bar, for controls 1001 and 1002 only.
void SetProgressPosition(Window bar, int32_t position) {
    for (int id : {1001, 1002}) {
        if (bar != nullptr && bar == testdouble::ControlHandle(id)) g_state.barPositions[id].push_back(position);
    }
}

}  // namespace platform
