// The builder's file operations on POSIX systems: names are bytes (UTF-8), read-only is the
// missing write permission, hidden and system live in the user.DOSATTRIB extended attribute.
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "tools/preflight/dryrun/dry_run.h"
#include "platform/platform.h"
#include "tools/preflight/messages.h"
#include "tools/preflight/tree_io.h"

// Handed to posix_spawnp in RunProgram, so that the program it starts gets this process's
// environment, PATH included.
extern char** environ;

namespace treeio {

namespace {

constexpr char kDosAttributes[] = "user.DOSATTRIB";
// Room for the whole attribute when CarryAttributes copies it unread, whether it holds Wine's text
// form or Samba's binary one.
constexpr std::size_t kDosAttributesSize = 256;  // Wine's text form or Samba's binary one
constexpr std::size_t kDosAttributesText = 16;   // "0x" and the bits, as Wine writes them
// The only bits ListFolder keeps from HostAttributes; the directory and archive bits are dropped.
constexpr uint32_t kProtectedBits =
    platform::kAttributeReadOnly | platform::kAttributeHidden | platform::kAttributeSystem;

// The part before the last slash: "/a/b" gives "/a", "/a" gives "/", and "b" gives ".".
std::string ParentOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

// An empty folder gives the name unchanged, and a folder already ending in '/' gets no second one:
// "/tmp/" and "x" give "/tmp/x".
std::string Join(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

std::string AbsolutePath(const std::string& path) {
    // With a null buffer, realpath allocates the result, which is freed here; any failure, such as
    // a missing path, gives the empty string.
    char* absolute = realpath(path.c_str(), nullptr);
    const std::string result = absolute != nullptr ? absolute : "";
    std::free(absolute);
    return result;
}

// Only the parent is resolved, so that the name itself need not exist: "out/new/" is trimmed to
// "out/new", "out" is resolved to, say, "/home/u/out", and the result is "/home/u/out/new". A bare
// "/" and names ending in "." or ".." are resolved whole.
std::string AbsoluteTarget(const std::string& path) {
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    const std::size_t slash = trimmed.rfind('/');
    const std::string name = slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") return AbsolutePath(trimmed);
    const std::string parent = AbsolutePath(slash == std::string::npos ? "." : ParentOf(trimmed));
    return parent.empty() ? std::string() : Join(parent, name);
}

bool IsWithin(const std::string& path, const std::string& folder) {
    // The checks after the prefix match keep "/a/bc" out of "/a/b", because the next byte of the
    // path must be '/'; a folder given with a trailing '/', such as "/", already ends on that
    // boundary.
    if (path.compare(0, folder.size(), folder) != 0) return false;
    return path.size() == folder.size() || folder.back() == '/' || path[folder.size()] == '/';
}

// POSIX hands over the arguments as bytes, which are taken as they are.
std::vector<std::string> Arguments(int argc, char** argv) { return std::vector<std::string>(argv, argv + argc); }

uint32_t HostAttributes(const std::string& hostPath) {
    struct stat st {};
    if (stat(hostPath.c_str(), &st) != 0) return platform::kInvalidAttributes;
    uint32_t bits = 0;
    if (S_ISDIR(st.st_mode)) {
        bits = platform::kAttributeDirectory;
    } else {
        bits = 0x20;  // archive, as a plain file shows on Windows
        // Read-only only when no one at all may write the file; folders never get it.
        if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) bits |= platform::kAttributeReadOnly;
    }
    const std::size_t slash = hostPath.rfind('/');
    const char* name = hostPath.c_str() + (slash == std::string::npos ? 0 : slash + 1);
    if (name[0] == '.' && std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0) {
        bits |= platform::kAttributeHidden;
    }
    char text[32] = {};
    // At most 31 bytes are read, so the zeroed buffer stays terminated; strtoul in base 16 accepts
    // Wine's "0x" prefix. Only hidden and system are taken from the attribute, and read-only still
    // comes from the mode.
    const ssize_t length = getxattr(hostPath.c_str(), "user.DOSATTRIB", text, sizeof text - 1);
    if (length > 0) {
        const unsigned long dos = std::strtoul(text, nullptr, 16);
        bits |= static_cast<uint32_t>(dos) & (platform::kAttributeHidden | platform::kAttributeSystem);
    }
    return bits;
}

std::string TemporaryBase() {
    const char* given = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset.
    return given != nullptr && given[0] != '\0' ? given : "/tmp";
}

bool UserReadsJapanese() {
    // The first variable that is set and non-empty decides alone: with LC_MESSAGES="C" and
    // LANG="ja_JP.UTF-8", the answer is false.
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(variable);
        if (value == nullptr || *value == '\0') continue;
        // "ja", "ja_JP.UTF-8", "ja.eucJP", "ja@…"; not "jam…".
        return std::strncmp(value, "ja", 2) == 0 && std::strchr("_.@", value[2]) != nullptr;
    }
    return false;
}

std::string ProgramFolder() {
    char path[PATH_MAX] = {};
    // readlink writes no terminating zero, so only its length is used; the link exists on Linux.
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    return length > 0 ? ParentOf(std::string(path, static_cast<std::size_t>(length))) : std::string();
}

bool ListFolder(const std::string& folder, std::vector<Entry>* entries) {
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) return false;
    const int fd = dirfd(dir);
    bool ok = true;
    while (true) {
        errno = 0;  // readdir tells its end from a failure only by errno
        const dirent* e = readdir(dir);
        if (e == nullptr) {
            // A null entry with errno still 0 is the end of the folder; any other null is a
            // failure.
            ok = ok && errno == 0;
            break;
        }
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        struct stat st {};
        // The entry is examined relative to the open folder, without following links, so a link
        // becomes Kind::Other. A failure stops the listing and returns false, but the entries
        // already gathered stay in the vector.
        if (fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            ok = false;
            break;
        }
        // Other entries keep size 0 and attributes 0.
        Entry entry{e->d_name, Kind::Other, 0, 0};
        if (S_ISREG(st.st_mode)) {
            entry.kind = Kind::File;
            entry.size = static_cast<uint64_t>(st.st_size);
            entry.program = (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
        } else if (S_ISDIR(st.st_mode)) {
            entry.kind = Kind::Folder;
        }
        if (entry.kind != Kind::Other) {
            entry.attributes = HostAttributes(Join(folder, e->d_name)) & kProtectedBits;
        }
        entries->push_back(entry);
    }
    closedir(dir);
    return ok;
}

PathState StateOf(const std::string& path) {
    struct stat st {};
    // Any failure except a missing path, such as a denied search, counts as Taken, and so does a
    // link, even one to a folder.
    if (lstat(path.c_str(), &st) != 0) return errno == ENOENT ? PathState::Missing : PathState::Taken;
    if (!S_ISDIR(st.st_mode)) return PathState::Taken;
    std::vector<Entry> entries;
    // A folder that cannot be listed counts as Taken, never as empty.
    return ListFolder(path, &entries) && entries.empty() ? PathState::EmptyFolder : PathState::Taken;
}

bool MakeFolder(const std::string& path) { return mkdir(path.c_str(), 0755) == 0; }

std::string MakeFolderBeside(const std::string& target) {
    std::string pattern = target + ".partial-XXXXXX";
    // The XXXXXX is replaced in place, so the pattern string becomes the new folder's name.
    if (mkdtemp(&pattern[0]) == nullptr) return std::string();
    // mkdtemp makes it private; the folder it becomes is an ordinary one.
    const mode_t mask = umask(0);
    umask(mask);
    chmod(pattern.c_str(), 0777 & ~mask);
    return pattern;
}

bool RemoveFile(const std::string& path) { return unlink(path.c_str()) == 0; }

bool RemoveTree(const std::string& path) {
    struct stat st {};
    // A path that is already gone counts as removed.
    if (lstat(path.c_str(), &st) != 0) return errno == ENOENT;
    if (!S_ISDIR(st.st_mode)) return unlink(path.c_str()) == 0;
    std::vector<Entry> entries;
    bool ok = ListFolder(path, &entries);
    // The recursive call comes before "&& ok", so every entry is still tried after one of them
    // fails.
    for (const Entry& entry : entries) ok = RemoveTree(Join(path, entry.name)) && ok;
    return rmdir(path.c_str()) == 0 && ok;
}

// rename() replaces an empty folder in one step.
bool RenameFolder(const std::string& from, const std::string& target) {
    return rename(from.c_str(), target.c_str()) == 0;
}

bool MoveFileOver(const std::string& from, const std::string& target) {
    // rename replaces an existing target in one step when both paths are on the same file system.
    return rename(from.c_str(), target.c_str()) == 0;
}

bool RenameFile(const std::string& from, const std::string& target) {
    // RENAME_NOREPLACE fails with EEXIST rather than replacing the target.
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;  // the target exists, say
    // A file system without that flag: link() refuses an existing target where rename() would
    // replace it.
    if (link(from.c_str(), target.c_str()) == 0) return unlink(from.c_str()) == 0;
    // EPERM or EOPNOTSUPP from link means the file system has no hard links; any other error is a
    // real refusal.
    if (errno != EPERM && errno != EOPNOTSUPP) return false;
    // Nor links (vfat, exFAT, many CIFS mounts): the target is looked at first, then renamed to.
    struct stat st {};
    // Any answer but "no such file", including a failed look, refuses the rename.
    if (lstat(target.c_str(), &st) == 0 || errno != ENOENT) return false;
    return rename(from.c_str(), target.c_str()) == 0;
}

// A folder of this user's whose run is no longer there.
bool LeftByGoneRun(const std::string& path, unsigned long pid) {
    struct stat st {};
    // A pid that does not fit pid_t is refused, and so is a folder this user does not own.
    if (pid == 0 || pid > static_cast<unsigned long>(INT_MAX) || lstat(path.c_str(), &st) != 0 || st.st_uid != getuid()) {
        return false;
    }
    // Signal 0 only probes for the process. ESRCH alone means it is gone; EPERM, another user's
    // live process, counts as still there.
    return kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

std::string MakeTempFolder() {
    const std::string base = TemporaryBase();
    RemoveFoldersOfGoneRuns(base, "preflight-");
    // The name has the pid followed by '-', the shape that RemoveFoldersOfGoneRuns looks for.
    std::string pattern = Join(base, "preflight-" + std::to_string(getpid()) + "-XXXXXX");
    return mkdtemp(&pattern[0]) != nullptr ? pattern : std::string();
}

bool FreeSpace(const std::string& folder, uint64_t* bytes) {
    struct statvfs volume {};
    // A file system that keeps no count of its blocks (ramfs) says nothing about its room.
    if (statvfs(folder.c_str(), &volume) != 0 || volume.f_blocks == 0) return false;
    *bytes = static_cast<uint64_t>(volume.f_bavail) * volume.f_frsize;
    return true;
}

File::~File() {
    if (handle_ >= 0) close(static_cast<int>(handle_));
}

bool File::OpenForReading(const std::string& path) {
    // O_NOFOLLOW refuses a link in the last part of the path, and O_CLOEXEC keeps the file out of
    // programs that RunProgram starts. The sequential hint only speeds up reading, and its result
    // is ignored.
    handle_ = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (handle_ >= 0) posix_fadvise(static_cast<int>(handle_), 0, 0, POSIX_FADV_SEQUENTIAL);
    return handle_ >= 0;
}

bool File::CreateNew(const std::string& path) {
    // O_EXCL fails on any existing name, a link included; the 0644 mode is still narrowed by the
    // umask.
    handle_ = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    return handle_ >= 0;
}

bool File::Seek(uint64_t offset) {
    // off_t is signed, so larger offsets are refused before the cast.
    if (offset > static_cast<uint64_t>(INT64_MAX)) return false;
    return lseek(static_cast<int>(handle_), static_cast<off_t>(offset), SEEK_SET) == static_cast<off_t>(offset);
}

bool File::Length(uint64_t* length) {
    struct stat st {};
    if (fstat(static_cast<int>(handle_), &st) != 0 || st.st_size < 0) return false;
    *length = static_cast<uint64_t>(st.st_size);
    return true;
}

long long File::Read(char* buffer, std::size_t size) {
    std::size_t got = 0;
    // The buffer is filled unless the file ends first, so a short count always means the end;
    // interrupted reads are retried.
    while (got < size) {
        const ssize_t n = read(static_cast<int>(handle_), buffer + got, size - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return static_cast<long long>(got);
}

bool File::Write(const char* bytes, std::size_t size) {
    while (size > 0) {
        const ssize_t n = write(static_cast<int>(handle_), bytes, size);
        if (n < 0 && errno == EINTR) continue;
        // A write that takes no bytes counts as a failure, so the loop cannot spin forever.
        if (n <= 0) return false;
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool File::Truncate(uint64_t length) {
    return length <= static_cast<uint64_t>(INT64_MAX) && ftruncate(static_cast<int>(handle_), static_cast<off_t>(length)) == 0;
}

bool File::Close() {
    const int fd = static_cast<int>(handle_);
    // The handle is cleared first, so the destructor never closes it again, even when close fails.
    handle_ = -1;
    return close(fd) == 0;
}

namespace {
// These flags are shared by the whole process; AllowLostHiddenAndSystem sets the first, and
// SetDosAttributes sets the second.
bool g_lossAllowed = false;
bool g_hiddenAndSystemLost = false;

// Where the file system keeps no extended attributes for users (tmpfs before Linux 6.6), hidden
// and system cannot be kept: a failure, unless the caller allowed it (and is told).
bool SetDosAttributes(const std::string& path, const char* value, std::size_t size) {
    if (setxattr(path.c_str(), kDosAttributes, value, size, 0) == 0) return true;
    // Only "not supported" errors are forgiven, and only after AllowLostHiddenAndSystem; any other
    // error still fails.
    if (!g_lossAllowed || (errno != ENOTSUP && errno != EOPNOTSUPP)) return false;
    g_hiddenAndSystemLost = true;
    return true;
}
}  // namespace

void AllowLostHiddenAndSystem() { g_lossAllowed = true; }
bool HiddenAndSystemLost() { return g_hiddenAndSystemLost; }

bool CarryAttributes(const std::string& from, const std::string& to) {
    struct stat st {};
    if (stat(from.c_str(), &st) != 0) return false;
    char dos[kDosAttributesSize];
    const ssize_t length = getxattr(from.c_str(), kDosAttributes, dos, sizeof dos);
    // The attribute's bytes are copied as they are, in whatever form they hold; a source without
    // the attribute leaves the target's attribute alone.
    if (length > 0 && !SetDosAttributes(to, dos, static_cast<std::size_t>(length))) return false;
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    // st_mode & 07777 carries the permission bits together with the setuid, setgid and sticky
    // bits.
    return utimensat(AT_FDCWD, to.c_str(), times, 0) == 0 && chmod(to.c_str(), st.st_mode & 07777) == 0;
}

bool ModificationTime(const std::string& path, int64_t* seconds) {
    struct stat st {};
    // lstat gives a link's own time, not that of its target.
    if (lstat(path.c_str(), &st) != 0) return false;
    *seconds = static_cast<int64_t>(st.st_mtim.tv_sec);
    return true;
}

bool SetFileState(const std::string& path, uint32_t attributes, int64_t seconds) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) return false;
    const uint32_t shown = attributes & (platform::kAttributeHidden | platform::kAttributeSystem);
    // Hidden and system, Windows' 0x2 and 0x4, are written together as "0x6". When neither is set,
    // the attribute is not written, so any it already had is left in place.
    if (shown != 0) {
        // Wine's own text form of the attribute.
        char text[kDosAttributesText];
        std::snprintf(text, sizeof text, "0x%x", static_cast<unsigned>(shown));
        if (!SetDosAttributes(path, text, std::strlen(text))) return false;
    }
    const struct timespec times[2] = {{static_cast<time_t>(seconds), 0}, {static_cast<time_t>(seconds), 0}};
    if (utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) return false;
    // Read-only is the missing write permission; a folder keeps it, as Windows ignores the bit there.
    if ((attributes & platform::kAttributeReadOnly) == 0 || S_ISDIR(st.st_mode)) return true;
    // 07555 clears every write bit and keeps the others: 0644 becomes 0444.
    return chmod(path.c_str(), st.st_mode & 07555) == 0;
}

std::string InstallOsslsigncodeHint() { return preflight::Message(preflight::Msg::kTreeInstallOsslsigncodeDebian); }

int RunProgram(const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t child = 0;
    // posix_spawnp searches PATH for argv[0]. No file actions are given, so the child writes to
    // this process's output. The argv pointers stay valid because arguments outlives the call.
    if (posix_spawnp(&child, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    // A child killed by a signal gives -1, the same as one that could not be started.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace treeio
