// The dry-run world on Windows: the real registry, folders, attributes and mutexes, read only.
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstring>

#include "tools/preflight/dryrun/dry_run.h"
#include "tools/preflight/dryrun/dry_run_internal.h"
#include "platform/platform.h"
#include "platform/win32/system_text.h"
#include "platform/win32/wide_listing.h"
#include "text/utf8.h"
#include "tools/preflight/messages.h"

namespace dryrun {

namespace {

// Set by EnterUpdateFolder and restored by LeaveUpdateFolder. It stays empty when the current
// directory could not be read or did not fit the buffer, and LeaveUpdateFolder then leaves the
// directory alone.
std::wstring g_previousFolder;

// What a platform::Listing points to. FindFirstEntry allocates it on the heap, FindNextEntry reads
// it, and CloseListing closes the search handle and deletes it.
struct Listing {
    HANDLE handle;
    std::string pattern;  // so that each entry can be noted with its folder
};

// The tool's own paths and output are UTF-8.
std::wstring FromUtf8(const std::string& utf8) {
    std::u16string wide;
    text::WideFromUtf8(utf8, &wide);
    return std::wstring(wide.begin(), wide.end());
}

}  // namespace

// The tool's own paths (its arguments, OLD and NEW) are UTF-8, as on POSIX; the updater's paths
// are in its program form. Both reach Windows through the wide entry points.
bool EnterUpdateFolder(const std::string& folder, std::string* error) {
    // GetCurrentDirectoryW returns 0 on failure, or the size it needs when the buffer is too
    // small. So only a length below the buffer size means the path was actually captured.
    wchar_t previous[MAX_PATH * 4] = {};
    const DWORD length = GetCurrentDirectoryW(MAX_PATH * 4, previous);
    // The previous folder is recorded before the checks below. If the entry then fails, the
    // directory was never changed, and a later LeaveUpdateFolder just sets it to what it already
    // is.
    g_previousFolder = length > 0 && length < MAX_PATH * 4 ? previous : L"";
    const std::wstring wide = FromUtf8(folder);
    const DWORD bits = GetFileAttributesW(wide.c_str());
    // Only an existing directory is entered. A missing path, or one naming a file, gives
    // kDryRunNotFolder, and the current directory stays as it was.
    if (bits == INVALID_FILE_ATTRIBUTES || (bits & FILE_ATTRIBUTE_DIRECTORY) == 0 || !SetCurrentDirectoryW(wide.c_str())) {
        *error = preflight::Message(preflight::Msg::kDryRunNotFolder, folder);
        return false;
    }
    return true;
}

void LeaveUpdateFolder() {
    if (!g_previousFolder.empty()) SetCurrentDirectoryW(g_previousFolder.c_str());
}

// Resolves folder against the current directory, so it must be called before EnterUpdateFolder
// moves it. It returns an empty string when the full path does not fit MAX_PATH * 4 wide
// characters or is not a directory.
std::string AbsoluteFolder(const std::string& folder) {
    wchar_t full[MAX_PATH * 4] = {};
    const DWORD length = GetFullPathNameW(FromUtf8(folder).c_str(), MAX_PATH * 4, full, nullptr);
    if (length == 0 || length >= MAX_PATH * 4) return std::string();
    const DWORD bits = GetFileAttributesW(full);
    if (bits == INVALID_FILE_ATTRIBUTES || (bits & FILE_ATTRIBUTE_DIRECTORY) == 0) return std::string();
    // The returned length excludes the terminator, so only the path's own characters are converted
    // back to UTF-8.
    return text::Utf8FromWide(std::u16string(full, full + length));
}

// No search is made beyond the path itself: the updater's path comes back unchanged when anything
// exists there, else empty.
std::string ResolveExisting(const std::string& updaterPath) {
    return ReadAttributes(updaterPath) == INVALID_FILE_ATTRIBUTES ? std::string() : updaterPath;
}

// Gives INVALID_FILE_ATTRIBUTES for a path that does not exist or cannot be queried.
// ResolveExisting relies on that value.
uint32_t ReadAttributes(const std::string& updaterPath) {
    return GetFileAttributesW(WideText(updaterPath.c_str()).Get());
}

// When the UTF-8 path cannot be put in the program form, the host path is passed on unchanged.
std::string UpdaterForm(const std::string& hostPath) {
    std::string program;
    return text::ProgramFromUtf8(hostPath, &program) ? program : hostPath;
}

// On Windows this is always true, so Check in main.cpp never sets installAssumed here.
bool HasRegistry() { return true; }

// True only when the 32-bit view lacks the key and the 64-bit view has it. The 32-bit view is
// tried first, so a key found there returns false without a second open.
bool KeyOnlyIn64BitView(const std::string& subkey) {
    HKEY key = nullptr;
    if (OpenKeyForRead(HKEY_LOCAL_MACHINE, subkey.c_str(), &key, KEY_WOW64_32KEY) == ERROR_SUCCESS) {
        RegCloseKey(key);
        return false;
    }
    if (OpenKeyForRead(HKEY_LOCAL_MACHINE, subkey.c_str(), &key, KEY_WOW64_64KEY) != ERROR_SUCCESS) {
        return false;
    }
    RegCloseKey(key);
    return true;
}

bool MutexExists(const std::string& name) {
    // OpenMutexW only opens an existing mutex and never creates one, so probing leaves no named
    // object behind. Any failure other than access denied, such as not found, gives false.
    HANDLE handle = OpenMutexW(SYNCHRONIZE, FALSE, WideText(name.c_str()).Get());
    if (handle != nullptr) {
        CloseHandle(handle);
        return true;
    }
    // A holder that keeps others out (an elevated game) holds it all the same.
    return GetLastError() == ERROR_ACCESS_DENIED;
}

namespace internal {
// The system's ANSI code page, as GetACP reports it.
unsigned HostCodePage() { return GetACP(); }

// The narrow C runtime would read the program form's bytes in the system code page: a Japanese
// name on a code page 1252 system would open nothing.
platform::ReadHandle OpenResolvedForReading(const std::string& hostPath) {
    // The FILE* is passed back as the platform's read handle; it is null when _wfopen fails.
    return reinterpret_cast<platform::ReadHandle>(_wfopen(WideText(hostPath.c_str()).Get(), L"rb"));
}

// False for a missing path or a directory. The size joins the two 32-bit halves: high 1 and low 5
// give 4294967301.
bool FileSize(const char* updaterPath, uint64_t* size) {
    WIN32_FILE_ATTRIBUTE_DATA facts{};
    if (!GetFileAttributesExW(WideText(updaterPath).Get(), GetFileExInfoStandard, &facts) ||
        (facts.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return false;
    }
    *size = (static_cast<uint64_t>(facts.nFileSizeHigh) << 32) | facts.nFileSizeLow;
    return true;
}
}  // namespace internal

namespace {

void WriteTo(DWORD handleName, FILE* stream, const std::string& utf8) {
    HANDLE output = GetStdHandle(handleName);
    DWORD mode = 0;
    // GetConsoleMode succeeds only for a console. Output redirected to a pipe or file fails it and
    // falls through to the byte path below.
    if (output != INVALID_HANDLE_VALUE && GetConsoleMode(output, &mode)) {
        // A console shows UTF-16 whatever its code page.
        const std::wstring wide = FromUtf8(utf8);
        DWORD written = 0;
        WriteConsoleW(output, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
        return;
    }
    // Redirected: UTF-8 bytes, line feeds unchanged, for pipelines and files.
    _setmode(_fileno(stream), _O_BINARY);
    std::fwrite(utf8.data(), 1, utf8.size(), stream);
}

}  // namespace

void WriteOutput(const std::string& utf8) { WriteTo(STD_OUTPUT_HANDLE, stdout, utf8); }

void WriteErrorOutput(const std::string& utf8) { WriteTo(STD_ERROR_HANDLE, stderr, utf8); }

}  // namespace dryrun

namespace platform {

using dryrun::State;

long OpenRegistryKeyForRead(Hive hive, const char* subkey, RegistryKey* key) {
    State().events.push_back(std::string("registry open ") + (hive == Hive::CurrentUser ? "HKCU\\" : "HKLM\\") +
                             subkey);
    if (dryrun::internal::UsesStandInRegistry()) return dryrun::internal::OpenStandIn(subkey, key);
    HKEY opened = nullptr;
    const LONG status = OpenKeyForRead(hive == Hive::CurrentUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE, subkey, &opened);
    *key = reinterpret_cast<RegistryKey>(opened);
    return status;
}

long QueryRegistryValue(RegistryKey key, const char* name, unsigned char* data, uint32_t* size) {
    if (key == dryrun::internal::StandInKey()) return dryrun::internal::QueryStandIn(data, size);
    // size is in and out: the buffer's capacity goes in, and it is updated only on success, so a
    // failed query leaves the caller's size as it was.
    DWORD bytes = *size;
    const LONG status = QueryValueAsProgramText(reinterpret_cast<HKEY>(key), name, data, &bytes);
    if (status == ERROR_SUCCESS) *size = bytes;
    return status;
}

void CloseRegistryKey(RegistryKey key) {
    if (key != dryrun::internal::StandInKey()) RegCloseKey(reinterpret_cast<HKEY>(key));
}

uint32_t GetShortPathForm(const char* path, char* out, uint32_t outSize) {
    // With the install assumed there is no real path to shorten, so 0 is returned as "no short
    // form".
    if (State().installAssumed) return 0;
    return ShortPathAsProgramText(path, out, outSize);
}

// Returns null when the search could not be opened. Otherwise the first entry is noted here and
// each later found entry in FindNextEntry, and CloseListing must follow for each non-null result.
Listing FindFirstEntry(const char* pattern, ListingEntry* entry, ListingFailure* failure) {
    HANDLE handle = OpenWideListing(pattern, entry, failure);
    if (handle == INVALID_HANDLE_VALUE) return nullptr;
    dryrun::internal::NoteListed(pattern, *entry);
    // The pattern is copied into the Listing so that FindNextEntry can note entries under it after
    // the caller's string is gone.
    return reinterpret_cast<Listing>(new dryrun::Listing{handle, pattern});
}

NextEntry FindNextEntry(Listing handle, ListingEntry* entry) {
    auto* listing = reinterpret_cast<dryrun::Listing*>(handle);
    const NextEntry next = NextWideEntry(listing->handle, entry);
    // Only found entries are noted; the end of the listing or an error adds nothing.
    if (next == NextEntry::kFound) dryrun::internal::NoteListed(listing->pattern.c_str(), *entry);
    return next;
}

void CloseListing(Listing handle) {
    auto* listing = reinterpret_cast<dryrun::Listing*>(handle);
    FindClose(listing->handle);
    delete listing;
}

uint64_t FileNameHash(const char* name) { return WideFileNameHash(name); }

bool HashFolderNames(const char* folder, void (*add)(void* context, uint64_t hash), void* context) {
    return HashWideFolderNames(folder, add, context);
}

}  // namespace platform
