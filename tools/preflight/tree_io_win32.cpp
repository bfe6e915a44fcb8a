// The builder's file operations on Windows: the wide API, so that every name of a game folder
// is reached whatever the ANSI code page of the publisher's machine.
#include <windows.h>

#include <cstdlib>
#include <cwchar>

#include "text/utf8.h"
#include "tools/preflight/messages.h"
#include "tools/preflight/tree_io.h"

// The C runtime's own split of the wide command line (msvcrt), declared as Microsoft documents it.
struct StartupInfo {
    int newMode;
};
// Called only from Arguments, with expandWildcards 0, so a * or ? in an argument stays as typed.
extern "C" int __wgetmainargs(int* argc, wchar_t*** argv, wchar_t*** environment, int expandWildcards,
                              StartupInfo* startup);

namespace treeio {

namespace {

// The only attribute bits the tool carries: ListFolder keeps just these in each entry, and
// SetFileState takes just these from its caller.
constexpr DWORD kProtectedBits = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
// Buffers of this many wide characters back FullPath and ProgramFolder; a result that fills one is
// treated as failure.
constexpr DWORD kLongPath = 32768;  // the longest path the wide API takes

// Each UTF-16 unit is copied unit by unit, which holds because wchar_t is 16 bits on Windows.
std::string Utf8(const std::wstring& wide) { return text::Utf8FromWide(std::u16string(wide.begin(), wide.end())); }

// The tool's paths are UTF-8 it made itself or took from the wide command line.
std::wstring W(const std::string& utf8) {
    std::u16string wide;
    text::WideFromUtf8(utf8, &wide);
    return std::wstring(wide.begin(), wide.end());
}

// Empty when GetFullPathNameW fails (0) or would need more room (it then returns the size it
// needs, at least kLongPath). The path need not exist. The buffer is static and shared between
// calls.
std::string FullPath(const std::string& path) {
    static wchar_t full[kLongPath];
    const DWORD length = GetFullPathNameW(W(path).c_str(), kLongPath, full, nullptr);
    return length > 0 && length < kLongPath ? Utf8(full) : std::string();
}

std::string ParentOf(const std::string& path) {
    const std::size_t cut = path.find_last_of("\\/");
    return cut == std::string::npos ? std::string(".") : path.substr(0, cut == 2 && path[1] == ':' ? 3 : cut);
}

std::wstring Lower(std::wstring text) {
    if (!text.empty()) CharLowerBuffW(&text[0], static_cast<DWORD>(text.size()));
    return text;
}

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

}  // namespace

// Adds a backslash only when folder ends in neither separator; an empty folder yields the name
// alone.
std::string Join(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    return IsSeparator(folder.back()) ? folder + name : folder + "\\" + name;
}

// Empty unless the path resolves and a file or folder exists there.
std::string AbsolutePath(const std::string& path) {
    const std::string full = FullPath(path);
    return !full.empty() && GetFileAttributesW(W(full).c_str()) != INVALID_FILE_ATTRIBUTES ? full : std::string();
}

// For a path about to be created: the full path when its parent folder exists, empty otherwise;
// the target itself may or may not exist.
std::string AbsoluteTarget(const std::string& path) {
    const std::string full = FullPath(path);
    if (full.empty()) return full;
    return AbsolutePath(ParentOf(full)).empty() ? std::string() : full;
}

// Windows matches names without case.
bool IsWithin(const std::string& path, const std::string& folder) {
    const std::wstring p = Lower(W(path));
    const std::wstring f = Lower(W(folder));
    // After the prefix test the match must end on a separator. Folder C:\a accepts C:\a and C:\a\b
    // but not C:\ab. A folder ending in a backslash, such as C:\, accepts anything beneath it.
    if (p.compare(0, f.size(), f) != 0) return false;
    return p.size() == f.size() || f.back() == L'\\' || p[f.size()] == L'\\';
}

std::vector<std::string> Arguments(int argc, char** argv) {
    // The wide command line as the C runtime splits it for main: the ANSI argv would hold a path
    // the code page cannot carry with a look-alike (é as e) or a question mark. Taken from the
    // runtime already imported, so that the tool loads no DLL beyond the known ones.
    int count = 0;
    wchar_t** wide = nullptr;
    wchar_t** environment = nullptr;
    StartupInfo startup{0};
    // On failure, or when no array comes back, the narrow argv that main received is used instead.
    if (__wgetmainargs(&count, &wide, &environment, 0, &startup) < 0 || wide == nullptr) {
        return std::vector<std::string>(argv, argv + argc);
    }
    std::vector<std::string> arguments;
    // Like main's argc, count includes the program name as the first argument.
    for (int i = 0; i < count; ++i) arguments.push_back(Utf8(wide[i]));
    return arguments;
}

// Raw attribute bits, or INVALID_FILE_ATTRIBUTES (all bits set) when the path cannot be read.
uint32_t HostAttributes(const std::string& hostPath) { return GetFileAttributesW(W(hostPath).c_str()); }

// Only the primary language is compared, so every Japanese sublanguage answers true.
bool UserReadsJapanese() { return PRIMARYLANGID(GetUserDefaultUILanguage()) == LANG_JAPANESE; }

// A null module names the running executable. A length equal to the buffer size means the name was
// cut, so empty is returned.
std::string ProgramFolder() {
    static wchar_t path[kLongPath];
    const DWORD length = GetModuleFileNameW(nullptr, path, kLongPath);
    return length > 0 && length < kLongPath ? ParentOf(Utf8(path)) : std::string();
}

// Appends every entry except . and .. and is true when the listing ran to its end. No match at all
// (ERROR_FILE_NOT_FOUND) counts as a complete empty listing; any other opening error fails.
bool ListFolder(const std::string& folder, std::vector<Entry>* entries) {
    WIN32_FIND_DATAW data;
    // FindExInfoBasic skips the short 8.3 names, and the large fetch asks for bigger batches per
    // call.
    HANDLE listing = FindFirstFileExW(W(Join(folder, "*")).c_str(), FindExInfoBasic, &data, FindExSearchNameMatch,
                                      nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (listing == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND;
    do {
        if (std::wcscmp(data.cFileName, L".") == 0 || std::wcscmp(data.cFileName, L"..") == 0) continue;
        // Kind starts as File with size 0; attributes keep only the protected bits.
        Entry entry{Utf8(data.cFileName), Kind::File, 0, data.dwFileAttributes & kProtectedBits};
        // Reparse points are tested before the folder bit, so a linked folder is Other and is
        // never descended into by callers that recurse on Folder.
        if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
            entry.kind = Kind::Other;
        } else if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            entry.kind = Kind::Folder;
        } else {
            // Size only for plain files; folders and Other stay at 0. High 1 and low 5 give
            // 4294967301.
            entry.size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
        }
        entries->push_back(entry);
    } while (FindNextFileW(listing, &data));
    // The loop ends on either the last entry or an error; only ERROR_NO_MORE_FILES means every
    // entry was seen. It is read before FindClose can change the last error.
    const bool complete = GetLastError() == ERROR_NO_MORE_FILES;
    FindClose(listing);
    return complete;
}

// Missing only when the path or its parent chain is not found. A file, a non-empty or unlistable
// folder, or any other error is Taken, so doubt counts as occupied.
PathState StateOf(const std::string& path) {
    const DWORD bits = GetFileAttributesW(W(path).c_str());
    if (bits == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? PathState::Missing : PathState::Taken;
    }
    if ((bits & FILE_ATTRIBUTE_DIRECTORY) == 0) return PathState::Taken;
    std::vector<Entry> entries;
    return ListFolder(path, &entries) && entries.empty() ? PathState::EmptyFolder : PathState::Taken;
}

// Makes one level only and fails if the parent is missing or the name exists; MakeFolderBeside
// reads the reason from GetLastError.
bool MakeFolder(const std::string& path) { return CreateDirectoryW(W(path).c_str(), nullptr) != FALSE; }

// Tries target.partial-<pid>-0 up to -99, for example game.partial-4120-0. It moves on only when
// the name already exists and returns empty on any other error or after 100 tries.
std::string MakeFolderBeside(const std::string& target) {
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        const std::string candidate =
            target + ".partial-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(attempt);
        if (MakeFolder(candidate)) return candidate;
        if (GetLastError() != ERROR_ALREADY_EXISTS) break;
    }
    return std::string();
}

bool RemoveFile(const std::string& path) {
    const std::wstring wide = W(path);
    SetFileAttributesW(wide.c_str(), FILE_ATTRIBUTE_NORMAL);  // a read-only file cannot be deleted
    return DeleteFileW(wide.c_str()) != FALSE;
}

// A path already gone counts as removed. A file or reparse point is removed itself, without
// following the link. Every child of a folder is attempted even after a failure; then the folder's
// attributes are cleared before it is removed.
bool RemoveTree(const std::string& path) {
    const DWORD bits = GetFileAttributesW(W(path).c_str());
    if (bits == INVALID_FILE_ATTRIBUTES) return GetLastError() == ERROR_FILE_NOT_FOUND;
    if ((bits & FILE_ATTRIBUTE_DIRECTORY) == 0 || (bits & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        // A directory reparse point is removed with RemoveDirectoryW, which drops the link and
        // leaves its target alone.
        return (bits & FILE_ATTRIBUTE_DIRECTORY) != 0 ? RemoveDirectoryW(W(path).c_str()) != FALSE : RemoveFile(path);
    }
    std::vector<Entry> entries;
    bool ok = ListFolder(path, &entries);
    // ok is combined after the call, so one failure does not stop later children from being
    // removed.
    for (const Entry& entry : entries) ok = RemoveTree(Join(path, entry.name)) && ok;
    SetFileAttributesW(W(path).c_str(), FILE_ATTRIBUTE_NORMAL);
    return RemoveDirectoryW(W(path).c_str()) != FALSE && ok;
}

// A folder cannot be moved over another: the empty target goes first.
bool RenameFolder(const std::string& from, const std::string& target) {
    // A file or non-empty folder at target is left in place, and the move without replace then
    // fails.
    if (StateOf(target) == PathState::EmptyFolder && !RemoveDirectoryW(W(target).c_str())) return false;
    return MoveFileExW(W(from).c_str(), W(target).c_str(), 0) != FALSE;
}

bool MoveFileOver(const std::string& from, const std::string& target) {
    // Replaces an existing target file; write-through returns only once the move is flushed to
    // disk.
    return MoveFileExW(W(from).c_str(), W(target).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != FALSE;
}

bool RenameFile(const std::string& from, const std::string& target) {
    return MoveFileExW(W(from).c_str(), W(target).c_str(), 0) != FALSE;
}

// True only when no live process has this pid. 0 or a value beyond 32 bits is never gone. An id
// unknown to OpenProcess (ERROR_INVALID_PARAMETER) is gone. A process that exists but cannot be
// opened counts as running.
bool LeftByGoneRun(const std::string&, unsigned long pid) {
    if (pid == 0 || pid > 0xFFFFFFFFul) return false;
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    if (process == nullptr) return GetLastError() == ERROR_INVALID_PARAMETER;  // else there, but not ours to look at
    // A zero-timeout wait times out while the process runs and is signalled once it has exited.
    const bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    CloseHandle(process);
    return !running;
}

std::string MakeTempFolder() {
    wchar_t base[MAX_PATH + 1];
    const DWORD length = GetTempPathW(MAX_PATH + 1, base);
    // GetTempPathW returns the size it needs when the buffer is too small, so a length over
    // MAX_PATH means failure.
    if (length == 0 || length > MAX_PATH) return std::string();
    RemoveFoldersOfGoneRuns(Utf8(base), "preflight.partial-");
    // Gives names like <temp>\preflight.partial-<pid>-<n>, which match the prefix passed to
    // RemoveFoldersOfGoneRuns just above.
    return MakeFolderBeside(Join(Utf8(base), "preflight"));
}

bool FreeSpace(const std::string& folder, uint64_t* bytes) {
    ULARGE_INTEGER available {};
    // The bytes available to the calling user, which quotas can make less than the disk's free
    // bytes.
    if (!GetDiskFreeSpaceExW(W(folder).c_str(), &available, nullptr, nullptr)) return false;
    *bytes = available.QuadPart;
    return true;
}

void AllowLostHiddenAndSystem() {}
bool HiddenAndSystemLost() { return false; }

// handle_ holds the HANDLE as an integer, with -1 meaning closed; the destructor closes what Close
// did not.
File::~File() {
    if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

bool File::OpenForReading(const std::string& path) {
    // Sharing read only: opening fails while another handle writes the file, and later writers are
    // refused while it is open.
    HANDLE handle = CreateFileW(W(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    handle_ = handle == INVALID_HANDLE_VALUE ? -1 : reinterpret_cast<intptr_t>(handle);
    return handle_ != -1;
}

bool File::CreateNew(const std::string& path) {
    // CREATE_NEW fails if anything exists at path, and sharing 0 keeps every other open out while
    // it is written.
    HANDLE handle = CreateFileW(W(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    handle_ = handle == INVALID_HANDLE_VALUE ? -1 : reinterpret_cast<intptr_t>(handle);
    return handle_ != -1;
}

bool File::Seek(uint64_t offset) {
    LARGE_INTEGER to;
    to.QuadPart = static_cast<LONGLONG>(offset);
    // Offsets above INT64_MAX are refused because SetFilePointerEx takes a signed distance.
    return offset <= static_cast<uint64_t>(INT64_MAX) &&
           SetFilePointerEx(reinterpret_cast<HANDLE>(handle_), to, nullptr, FILE_BEGIN) != FALSE;
}

bool File::Truncate(uint64_t length) {
    // Cuts or extends the file at length and leaves the file pointer there.
    return Seek(length) && SetEndOfFile(reinterpret_cast<HANDLE>(handle_)) != FALSE;
}

bool File::Length(uint64_t* length) {
    LARGE_INTEGER size;
    if (!GetFileSizeEx(reinterpret_cast<HANDLE>(handle_), &size) || size.QuadPart < 0) return false;
    *length = static_cast<uint64_t>(size.QuadPart);
    return true;
}

// Loops until size bytes are read or the file ends. It returns the count, which is less than size
// only at end of file, or -1 on an error. Each call asks for at most 1 GiB so the count fits a
// DWORD; 3 GiB takes three calls.
long long File::Read(char* buffer, std::size_t size) {
    std::size_t got = 0;
    while (got < size) {
        DWORD n = 0;
        const DWORD want = static_cast<DWORD>(size - got > 0x40000000 ? 0x40000000 : size - got);
        if (!ReadFile(reinterpret_cast<HANDLE>(handle_), buffer + got, want, &n, nullptr)) return -1;
        if (n == 0) break;
        got += n;
    }
    return static_cast<long long>(got);
}

bool File::Write(const char* bytes, std::size_t size) {
    while (size > 0) {
        DWORD n = 0;
        const DWORD want = static_cast<DWORD>(size > 0x40000000 ? 0x40000000 : size);
        // A write that succeeds but moves no bytes is treated as failure, so the loop cannot spin.
        if (!WriteFile(reinterpret_cast<HANDLE>(handle_), bytes, want, &n, nullptr) || n == 0) return false;
        bytes += n;
        size -= n;
    }
    return true;
}

// handle_ is reset first, so the destructor never closes the handle a second time, even when
// CloseHandle fails.
bool File::Close() {
    HANDLE handle = reinterpret_cast<HANDLE>(handle_);
    handle_ = -1;
    return CloseHandle(handle) != FALSE;
}

// Copies the last-write time and the protected and archive bits. The handle is closed before the
// attributes are set. FILE_ATTRIBUTE_NORMAL stands in when no bit is kept, since that flag is only
// valid alone.
bool CarryAttributes(const std::string& from, const std::string& to) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(W(from).c_str(), GetFileExInfoStandard, &data)) return false;
    HANDLE handle = CreateFileW(W(to).c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    const bool timed = SetFileTime(handle, nullptr, nullptr, &data.ftLastWriteTime) != FALSE;
    CloseHandle(handle);
    const DWORD bits = data.dwFileAttributes & (kProtectedBits | FILE_ATTRIBUTE_ARCHIVE);
    return timed && SetFileAttributesW(W(to).c_str(), bits != 0 ? bits : FILE_ATTRIBUTE_NORMAL) != FALSE;
}

namespace {

// FILETIME counts 100 ns from 1601; the difference to 1970 in seconds.
constexpr int64_t kFileTimeTo1970 = 11644473600LL;
constexpr int64_t kFileTimeTicks = 10000000;

}  // namespace

bool ModificationTime(const std::string& path, int64_t* seconds) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(W(path).c_str(), GetFileExInfoStandard, &data)) return false;
    const uint64_t ticks = (static_cast<uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
                           data.ftLastWriteTime.dwLowDateTime;
    *seconds = static_cast<int64_t>(ticks / kFileTimeTicks) - kFileTimeTo1970;
    return true;
}

bool SetFileState(const std::string& path, uint32_t attributes, int64_t seconds) {
    const std::wstring wide = W(path);
    const DWORD bits = GetFileAttributesW(wide.c_str());
    if (bits == INVALID_FILE_ATTRIBUTES) return false;
    const bool folder = (bits & FILE_ATTRIBUTE_DIRECTORY) != 0;
    // A folder opens for its times only with backup semantics.
    HANDLE handle = CreateFileW(wide.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, folder ? FILE_FLAG_BACKUP_SEMANTICS : 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    // Reverses ModificationTime: 0 seconds gives 11644473600 times 10^7 ticks, the 1970 epoch as a
    // FILETIME.
    const uint64_t ticks = static_cast<uint64_t>(seconds + kFileTimeTo1970) * kFileTimeTicks;
    FILETIME time;
    time.dwLowDateTime = static_cast<DWORD>(ticks);
    time.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    const bool timed = SetFileTime(handle, nullptr, nullptr, &time) != FALSE;
    CloseHandle(handle);
    // Bits outside the protected three stay as they are on disk; only read-only, hidden and system
    // come from attributes. When nothing remains, FILE_ATTRIBUTE_NORMAL stands in for zero.
    const DWORD kept = (bits & ~kProtectedBits) | (attributes & kProtectedBits);
    return timed && SetFileAttributesW(wide.c_str(), kept != 0 ? kept : FILE_ATTRIBUTE_NORMAL) != FALSE;
}

namespace {

// One argument quoted as the C runtime's command-line parser reads it back.
std::wstring Quoted(const std::wstring& argument) {
    // Left bare when non-empty and free of space, tab and quote; an empty argument becomes a pair
    // of quotes, so it is not lost.
    if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring::npos) return argument;
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes matter only before a quote: n of them there become 2n+1, n kept plus one
        // escaping the quote. So a\"b becomes "a\\\"b".
        out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, L'\\');
    return out + L"\"";
}

}  // namespace

std::string InstallOsslsigncodeHint() { return preflight::Message(preflight::Msg::kTreeInstallOsslsigncodeMsys2); }

int RunProgram(const std::vector<std::string>& arguments) {
    std::wstring commandLine;
    // Joined with single spaces, so the child's runtime splits the line back into the same list.
    for (const std::string& argument : arguments) commandLine += (commandLine.empty() ? L"" : L" ") + Quoted(W(argument));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    // With a null application name the program comes from the first token; the command line must
    // be writable, hence &commandLine[0].
    if (!CreateProcessW(nullptr, &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
        return -1;
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    const bool known = GetExitCodeProcess(process.hProcess, &code) != FALSE;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    // -1 when the process could not start or its exit code cannot be read; an exit code above
    // INT_MAX comes out negative.
    return known ? static_cast<int>(code) : -1;
}

}  // namespace treeio
