// The file operations of the publisher's update builder, one implementation per system. Paths
// and names are UTF-8 in the system's own form (its separator; the wide API on Windows). Links
// are never followed: a game folder holds files and folders only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace treeio {

// The part every file of the tool is read and written in: large enough that a call costs little
// against its bytes, small enough to sit on the stack of no one.
constexpr std::size_t kPartBytes = 256 * 1024;

// ---- Paths ----

// The folder and the name joined with the system's separator.
std::string Join(const std::string& folder, const std::string& name);
// The absolute form of an existing path, links resolved; empty when it does not exist.
std::string AbsolutePath(const std::string& path);
// The absolute form of a path that need not exist, its parent resolved; empty when the parent
// does not exist.
std::string AbsoluteTarget(const std::string& path);
// true when path is folder or lies under it (both absolute).
bool IsWithin(const std::string& path, const std::string& folder);
// The command line as UTF-8, the program's name first: on Windows the wide command line, so
// that every path reaches the tool exactly whatever the code page.
std::vector<std::string> Arguments(int argc, char** argv);
// The folder holding this program; empty when unknown.
std::string ProgramFolder();
// The attribute bits of a path of this system as Windows would give them (read-only, hidden,
// system, directory), or platform::kInvalidAttributes. On POSIX: read-only when no one may write
// the file, hidden for a dot name, and hidden and system from the "user.DOSATTRIB" extended
// attribute, as Wine keeps them. The forecast's world reads the update's files by the same rule.
uint32_t HostAttributes(const std::string& hostPath);
// Where the tool's temporary folders go on POSIX: $TMPDIR, else /tmp. Each is named
// "preflight-<pid>-...", so that a run finds and removes those of runs that are gone.
std::string TemporaryBase();
// Whether the user's language is Japanese: Windows' user interface language, or on Linux the
// locale that names the language of messages (LC_ALL, else LC_MESSAGES, else LANG).
bool UserReadsJapanese();

// ---- Folders ----

enum class Kind { File, Folder, Other };  // Other: a link, a device, anything not copied

struct Entry {
    std::string name;
    Kind kind;
    uint64_t size;        // of a file
    uint32_t attributes;  // read-only, hidden and system bits as the updater sees them
    bool program = false;  // a file someone may run here (an execute bit; never on Windows)
};

// The entries of a folder, "." and ".." left out, in no particular order. false when it cannot
// be listed.
bool ListFolder(const std::string& folder, std::vector<Entry>* entries);

enum class PathState { Missing, EmptyFolder, Taken };
PathState StateOf(const std::string& path);

bool MakeFolder(const std::string& path);
// A new empty folder beside target (same parent, so that it can be renamed to target); empty
// when none could be made.
std::string MakeFolderBeside(const std::string& target);
// Removes a file, or a folder with everything in it, read-only files included. false when
// something stayed.
bool RemoveFile(const std::string& path);
bool RemoveTree(const std::string& path);
// Renames a folder to target, which must not exist or be an empty folder.
bool RenameFolder(const std::string& from, const std::string& target);
// Moves the file from over the file target (or to it) in one step.
bool MoveFileOver(const std::string& from, const std::string& target);
// Renames a file to target, which must not exist.
bool RenameFile(const std::string& from, const std::string& target);
// A new empty folder among the system's temporary files; empty when none could be made. Those
// that runs of this user left there when they were killed go first.
std::string MakeTempFolder();
// true when path, a folder named after the process pid, was left by a run no longer there.
bool LeftByGoneRun(const std::string& path, unsigned long pid);
// Removes the folders in base named prefix, a pid, '-' and anything, whose run is gone.
void RemoveFoldersOfGoneRuns(const std::string& base, const std::string& prefix);
// The bytes this user may still write on the volume of folder; false when unknown.
bool FreeSpace(const std::string& folder, uint64_t* bytes);

// ---- Files ----

// One open file, read or written in chunks; closed when it goes.
class File {
public:
    File() = default;
    ~File();
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    bool OpenForReading(const std::string& path);
    // Fails when the path exists.
    bool CreateNew(const std::string& path);
    // Moves the read position; false when the file is not that long or cannot seek.
    bool Seek(uint64_t offset);
    // The file's length in bytes; false when unknown.
    bool Length(uint64_t* length);
    // Fills buffer unless the file ends first: the bytes read, 0 at the end, -1 on failure.
    long long Read(char* buffer, std::size_t size);
    bool Write(const char* bytes, std::size_t size);
    // Cuts or extends the file to length bytes.
    bool Truncate(uint64_t length);
    // false when written bytes could not be kept.
    bool Close();

private:
    intptr_t handle_ = -1;
};

// The whole content of a file of this system, by its own path (links refused, as the tool's own
// access refuses them); false when it cannot be read. The update folder's files as the updater
// reads them go through platform::ReadWholeFile instead.
inline bool ReadHostFile(const std::string& path, std::string* bytes) {
    File file;
    if (!file.OpenForReading(path)) return false;
    bytes->clear();
    char chunk[65536];
    long long got = 0;
    while ((got = file.Read(chunk, sizeof chunk)) > 0) bytes->append(chunk, static_cast<std::size_t>(got));
    return got == 0;
}

// A new file of this system holding bytes; false when the path exists or the file cannot be
// written whole.
inline bool WriteNewFile(const std::string& path, const std::string& bytes) {
    File file;
    return file.CreateNew(path) && file.Write(bytes.data(), bytes.size()) && file.Close();
}

// Gives to what the attributes of from: read-only (the write permission on POSIX), hidden and
// system (the user.DOSATTRIB extended attribute, as Wine keeps them), and the time of the last
// write, which Windows' file copy carries too.
bool CarryAttributes(const std::string& from, const std::string& to);

// From now on a file system that keeps no hidden and system bits (Linux: no user extended
// attributes, as tmpfs before 6.6) does not fail CarryAttributes and SetFileState; whether bits
// were lost then is told by HiddenAndSystemLost.
void AllowLostHiddenAndSystem();
bool HiddenAndSystemLost();

// The time of the last write in seconds since 1970 (UTC); false when it cannot be read.
bool ModificationTime(const std::string& path, int64_t* seconds);
// Gives a file or folder that time and the read-only, hidden and system bits of attributes
// (Windows' values), as an extractor would.
bool SetFileState(const std::string& path, uint32_t attributes, int64_t seconds);

// ---- Other programs ----

// How this system gets osslsigncode, for the message when it cannot be started, in the
// language in use.
std::string InstallOsslsigncodeHint();

// Runs a program found on the PATH with these arguments, its output going to ours; its exit
// code, or -1 when it could not be started.
int RunProgram(const std::vector<std::string>& arguments);

}  // namespace treeio
