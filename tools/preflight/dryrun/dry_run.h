// The dry-run world: an implementation of platform.h for the publisher's preflight tool. It
// lists real folders and reads real attributes, but writes nothing and changes nothing: message
// boxes are recorded and answered OK / Yes, drafts and the moves that put them in place are
// predicted, attribute writes are kept in memory. The tool drives the updater's own logic
// through it, so its forecast is the updater's run. Only standard types appear here; the world
// itself is chosen at link time (POSIX or Win32).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace dryrun {

struct Box {
    std::string text;     // the bytes passed (code page 932)
    std::string caption;  // the bytes passed
    unsigned style;
    int answer;  // what the world answered
};

// A file the updater writes: first as a draft beside its destination (destination is then the
// draft's path), then moved into place, or removed. A draft that fails, or is removed, names its
// destination again.
struct Copy {
    std::string source;       // as the updater formed it
    std::string destination;  // as the updater formed it
    bool succeeds;
};

// A listing entry that the walk passes over because its name begins with a dot.
struct Skipped {
    std::string path;  // folder\name as the updater would form it
    bool folder;
};

enum class CopyMode {
    Forecast,  // predict each draft from its folder (a missing one fails) and from its source
    Plan,      // every draft succeeds and no destination is there yet, so that the whole walk is seen
};

struct World {
    std::vector<Box> boxes;
    // In the order the files are put in place: a draft's record moves to the end when it is moved
    // to its destination, so the version lists, put in place last, come last.
    std::vector<Copy> copies;
    std::vector<Skipped> skipped;
    // Entries whose name could not be converted (no UTF-8 on POSIX), where the walk stops.
    std::vector<std::string> lostNames;
    std::vector<std::string> events;  // registry, attribute writes, mutex, in order

    CopyMode mode = CopyMode::Forecast;
    // The folder that stands for the registry's "installdirectory" value. Empty: the real
    // registry on Windows; on other systems the game counts as installed in kAssumedInstall and
    // destinations are not checked.
    std::string installOverride;
    bool installAssumed = false;
    // The player's system code page; 0: this system's (932 where there is none).
    unsigned systemCodePage = 0;
    // Where set, the stand-in registry holds the key under this name only (the name a
    // byte-string installer made on the player's system), so that the lookup finds it as there.
    std::string standInSubkey;
    // The commitment block the update's update.exe carries, as the tool found it there; empty:
    // none, or the tool leaves the updater's check of the payload out.
    std::vector<unsigned char> commitmentBlock;
    // Attribute bits written by the updater (predicted), by destination path.
    std::vector<std::pair<std::string, uint32_t>> writtenAttributes;
};

// The stand-in install folder when none is known (no registry on this system, none given).
constexpr char kAssumedInstall[] = "C:\\(install folder)";

World& State();

// The copy planned, not forecast, while one lives: the check's walk of the whole update. The mode
// is the world's answer to the updater's calls, so it cannot be a parameter of them; the scope
// keeps it from outliving the walk.
class PlannedCopy {
public:
    PlannedCopy();
    ~PlannedCopy();
    PlannedCopy(const PlannedCopy&) = delete;
    PlannedCopy& operator=(const PlannedCopy&) = delete;
};
// Empties the records; keeps the mode and the install folder.
void ClearRecords();

// ---- The world's own services for the tool (one implementation per system) ----

// Makes folder the working directory as the updater sees it. false with a reason on failure.
// On POSIX the updater's relative names with backslashes ("init\game.xtx") are made reachable.
bool EnterUpdateFolder(const std::string& folder, std::string* error);
void LeaveUpdateFolder();

// The absolute form of an existing folder given on the command line; empty when it is none.
std::string AbsoluteFolder(const std::string& folder);
// Resolves a path as the updater forms it (backslashes, relative to the update folder) to the
// system's own path; an empty result when it does not exist. Where the system's own names differ
// only in letter case, the case is ignored as Windows folds it.
std::string ResolveExisting(const std::string& updaterPath);
// The attribute bits of an existing path (read-only, hidden, system, directory), or
// platform::kInvalidAttributes. On POSIX: read-only when the owner may not write the file,
// hidden and system from the "user.DOSATTRIB" extended attribute, as Wine keeps them.
uint32_t ReadAttributes(const std::string& updaterPath);

// true when this system has a registry to read.
bool HasRegistry();
// true when HKEY_LOCAL_MACHINE holds subkey in the 64-bit view of the registry and not in the
// 32-bit view, which the updater (a 32-bit program) reads: a 64-bit installer wrote it. Always
// false where there is no registry, or no such view.
bool KeyOnlyIn64BitView(const std::string& subkey);
// true when a mutex of that name exists now (always false where there is no such object).
bool MutexExists(const std::string& name);

// The bytes the updater holds for a path of this system: its program form (code page 932 with an
// escape for each character code page 932 cannot hold), from UTF-8 on POSIX and from the tool's
// code page on Windows. Unchanged where it does not convert.
std::string UpdaterForm(const std::string& hostPath);

// The folder of a path as the updater forms it: everything before its last backslash, "." when
// it has none. A byte 0x5C that ends a double-byte character of code page 932 (as in "表" or
// "ソ") is part of that character, not a backslash.
std::string FolderOf(const std::string& updaterPath);

// Program text (code page 932, escapes) as UTF-8, converted as the updater converts it for Windows.
std::string Cp932ToUtf8(const std::string& bytes);
// UTF-8 text in code page 932 as Windows converts it; false when the code page cannot hold it
// (or the text is no UTF-8).
bool Utf8ToCp932(const std::string& utf8, std::string* bytes);
// Writes UTF-8 text to standard output: readable Japanese on a Windows console, bytes elsewhere.
void WriteOutput(const std::string& utf8);
// The same to standard error.
void WriteErrorOutput(const std::string& utf8);

}  // namespace dryrun
