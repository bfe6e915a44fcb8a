// The platform operations on the real Windows API, wide entry points only: the program's texts
// are converted with code page 932 at this seam (system_text.h), whatever the system's code page.
#include <windows.h>
#include <commctrl.h>  // PBM_SETPOS
#include <shellapi.h>  // SHELLEXECUTEINFOW; the function itself is looked up at run time
#include <wincrypt.h>
#include <winnetwk.h>  // UNIVERSAL_NAME_INFOW; the function itself is looked up at run time
#include <sddl.h>      // ConvertSidToStringSidW

#include <cstring>
#include <cwchar>
#include <string>
#include <utility>

#include "platform/platform.h"
#include "platform/win32/dll_search.h"
#include "resources/resource_ids.h"
#include "platform/win32/system_text.h"
#include "platform/win32/wide_listing.h"

namespace platform {

namespace {
template <typename To, typename From>
To As(From handle) {
    return reinterpret_cast<To>(handle);
}

DialogProcedure g_dialogProcedure = nullptr;

// Windows calls dialog procedures with its own types; the logic's procedure takes plain ones.
INT_PTR CALLBACK DialogThunk(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (g_dialogProcedure == nullptr) return FALSE;
    return g_dialogProcedure(As<Window>(window), message, wParam, lParam);
}
}  // namespace

namespace {
bool IsInput(UINT message) {
    return (message >= WM_KEYFIRST && message <= WM_KEYLAST) || (message >= WM_MOUSEFIRST && message <= WM_MOUSELAST) ||
           (message >= WM_NCMOUSEMOVE && message <= WM_NCXBUTTONDBLCLK);
}

// Removes the keyboard and mouse input queued for this thread; sent messages are handled on the
// way, as any retrieval handles them.
void DropQueuedInput() {
    MSG message;
    for (const auto& range : {std::pair<UINT, UINT>{WM_KEYFIRST, WM_KEYLAST}, {WM_MOUSEFIRST, WM_MOUSELAST},
                              {WM_NCMOUSEMOVE, WM_NCXBUTTONDBLCLK}}) {
        while (PeekMessageW(&message, nullptr, range.first, range.second, PM_REMOVE)) {
        }
    }
}

// A box's own loop waits for messages, so the thread is not hung while the box is up; but the
// moment the answer wakes it, the system sees a thread that last asked for a message when the box
// came up and is no longer waiting: after 5 s that reads as hung until the loop asks again. A
// timer makes the loop ask at least once a second.
constexpr UINT kBoxKeepAliveMs = 1000;
void CALLBACK KeepAlive(HWND, UINT, UINT_PTR, DWORD) {}
}  // namespace

int ShowMessageBox(const char* text, const char* caption, unsigned style) {
    DropQueuedInput();
    const UINT_PTR timer = SetTimer(nullptr, 0, kBoxKeepAliveMs, KeepAlive);
    const int answer = MessageBoxW(nullptr, WideText(text).Get(), WideText(caption).Get(), style);
    if (timer != 0) KillTimer(nullptr, timer);
    return answer;
}

unsigned SystemCodePage() { return GetACP(); }

namespace {
// The long form of a folder the system gave (length: what it wrote), in the program's form.
bool LongFolder(const wchar_t* folder, DWORD length, DWORD size, char* out, std::size_t outSize) {
    if (length == 0 || length >= size) return false;
    wchar_t longForm[text::kWideBufferSize];
    const DWORD longLength = GetLongPathNameW(folder, longForm, text::kWideBufferSize);
    return ProgramText(longLength != 0 && longLength < text::kWideBufferSize ? longForm : folder, out, outSize);
}
}  // namespace

bool GetWorkingFolder(char* out, std::size_t size) {
    wchar_t folder[text::kWideBufferSize];
    return LongFolder(folder, GetCurrentDirectoryW(text::kWideBufferSize, folder), text::kWideBufferSize, out, size);
}

bool GetTemporaryFolder(char* out, std::size_t size) {
    wchar_t folder[MAX_PATH + 1];
    return LongFolder(folder, GetTempPathW(MAX_PATH + 1, folder), MAX_PATH + 1, out, size);
}

long OpenRegistryKeyForRead(Hive hive, const char* subkey, RegistryKey* key) {
    HKEY opened = nullptr;
    const HKEY root = hive == Hive::CurrentUser ? HKEY_CURRENT_USER : hive == Hive::Users ? HKEY_USERS : HKEY_LOCAL_MACHINE;
    const LONG status = OpenKeyForRead(root, subkey, &opened);
    *key = As<RegistryKey>(opened);
    return status;
}

long QueryRegistryValue(RegistryKey key, const char* name, unsigned char* data, uint32_t* size) {
    DWORD bytes = *size;
    const LONG status = QueryValueAsProgramText(As<HKEY>(key), name, data, &bytes);
    if (status == ERROR_SUCCESS) *size = bytes;
    return status;
}

void CloseRegistryKey(RegistryKey key) { RegCloseKey(As<HKEY>(key)); }

uint32_t GetShortPathForm(const char* path, char* out, uint32_t outSize) {
    return ShortPathAsProgramText(path, out, outSize);
}

Listing FindFirstEntry(const char* pattern, ListingEntry* entry, ListingFailure* failure) {
    HANDLE handle = OpenWideListing(pattern, entry, failure);
    return handle == INVALID_HANDLE_VALUE ? nullptr : As<Listing>(handle);
}

NextEntry FindNextEntry(Listing listing, ListingEntry* entry) { return NextWideEntry(As<HANDLE>(listing), entry); }

void CloseListing(Listing listing) { FindClose(As<HANDLE>(listing)); }

uint64_t FileNameHash(const char* name) { return WideFileNameHash(name); }

bool HashFolderNames(const char* folder, void (*add)(void* context, uint64_t hash), void* context) {
    return HashWideFolderNames(folder, add, context);
}

namespace {
CopyFailure FailureOf(DWORD error) {
    switch (error) {
        case ERROR_ACCESS_DENIED:
            return CopyFailure::kAccessDenied;
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
        case ERROR_USER_MAPPED_FILE:
            return CopyFailure::kInUse;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return CopyFailure::kDiskFull;
        case ERROR_FILENAME_EXCED_RANGE:
            return CopyFailure::kPathTooLong;
        case ERROR_PATH_NOT_FOUND:
            return CopyFailure::kNoFolder;
        default:
            return CopyFailure::kOther;
    }
}

// Without the long-path prefix the system refuses a path of MAX_PATH or more as one it cannot
// find.
CopyFailure FailureOf(DWORD error, const wchar_t* path) {
    if (error == ERROR_PATH_NOT_FOUND && std::wcslen(path) >= MAX_PATH) return CopyFailure::kPathTooLong;
    return FailureOf(error);
}

// A path as the file calls below take it: one of MAX_PATH or more in its long-path form, which
// takes only a full path. A draft's or a kept file's name is a few units longer than the game's
// file it stands beside: a game the system can reach gets them too.
class SystemPath {
public:
    explicit SystemPath(const char* path) : text_(WideText(path).Get()) {
        if (text_.size() < MAX_PATH) return;
        wchar_t full[text::kWideBufferSize];
        const DWORD length = GetFullPathNameW(text_.c_str(), text::kWideBufferSize, full, nullptr);
        if (length == 0 || length >= text::kWideBufferSize) return;
        text_ = full[0] == L'\\' && full[1] == L'\\' ? std::wstring(L"\\\\?\\UNC") + (full + 1)
                                                   : std::wstring(L"\\\\?\\") + full;
    }
    const wchar_t* Get() const { return text_.c_str(); }

private:
    std::wstring text_;
};
}  // namespace

bool IsWithinPathLimit(const char* path) { return std::wcslen(WideText(path).Get()) < MAX_PATH; }

bool IsFullPathWithinLimit(const char* path) {
    wchar_t full[text::kWideBufferSize];
    const DWORD length = GetFullPathNameW(WideText(path).Get(), text::kWideBufferSize, full, nullptr);
    return length != 0 && length < MAX_PATH;
}

// The copy opens its destination for writing and shares nothing: asking the same is what tells
// a file another program holds. OPEN_EXISTING and no write: the file stays as it is.
CopyFailure TryOpenForWriting(const char* path, Sharing sharing) {
    const WideText wide(path);
    const DWORD share = sharing == Sharing::kAll ? FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE : 0;
    HANDLE file = CreateFileW(wide.Get(), GENERIC_WRITE, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return FailureOf(GetLastError(), wide.Get());
    CloseHandle(file);
    return CopyFailure::kNone;
}

// A real write, not AccessCheck: Wine grants a limited token what the folder grants
// administrators, and only the file system's answer holds everywhere. DELETE_ON_CLOSE removes the
// file when the handle closes, also if this process is killed first.
CopyFailure TryCreateIn(const char* folder) {
    // A name of this process's own: two updaters at once never meet on it.
    const std::wstring name =
        std::wstring(WideText(folder).Get()) + L"\\~update-" + std::to_wstring(GetCurrentProcessId()) + L".tmp";
    // A name longer than the system takes tells nothing of the folder; the files' own paths are
    // checked for their length.
    if (name.size() >= MAX_PATH) return CopyFailure::kNone;
    HANDLE file = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        // A file of that name left there is no refusal of the folder.
        return error == ERROR_FILE_EXISTS ? CopyFailure::kNone : FailureOf(error, name.c_str());
    }
    CloseHandle(file);
    return CopyFailure::kNone;
}

bool CanOpenForReading(const char* path) {
    HANDLE file = CreateFileW(WideText(path).Get(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    CloseHandle(file);
    return true;
}

bool ReadFileFacts(const char* path, uint32_t* attributes, uint64_t* size) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(WideText(path).Get(), GetFileExInfoStandard, &data)) return false;
    *attributes = data.dwFileAttributes;
    *size = (uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
    return true;
}

bool GetVolumeFreeSpace(const char* path, char* root, std::size_t rootSize, uint64_t* freeBytes,
                        uint32_t* clusterBytes) {
    const WideText wide(path);
    wchar_t volume[MAX_PATH + 1];
    if (!GetVolumePathNameW(wide.Get(), volume, MAX_PATH + 1)) return false;
    // Asked of the file's own folder, not of the volume's root: a folder can be another file
    // system mounted there (a mount point, or a Unix mount under Wine), and quotas apply per user.
    wchar_t folder[text::kWideBufferSize];
    std::wcsncpy(folder, wide.Get(), text::kWideBufferSize - 1);
    folder[text::kWideBufferSize - 1] = L'\0';
    wchar_t* last = std::wcsrchr(folder, L'\\');
    if (last != nullptr) last[1] = L'\0';
    ULARGE_INTEGER available{};
    if (!GetDiskFreeSpaceExW(last != nullptr ? folder : volume, &available, nullptr, nullptr)) return false;
    *freeBytes = available.QuadPart;
    DWORD sectorsPerCluster = 0;
    DWORD bytesPerSector = 0;
    DWORD freeClusters = 0;
    DWORD clusters = 0;
    if (!GetDiskFreeSpaceW(volume, &sectorsPerCluster, &bytesPerSector, &freeClusters, &clusters) ||
        sectorsPerCluster == 0 || bytesPerSector == 0) {
        return false;
    }
    *clusterBytes = sectorsPerCluster * bytesPerSector;
    return ProgramText(volume, root, rootSize);
}

// MoveFileExW rather than ReplaceFileW: on one volume it is a single rename, so the destination
// is the old file or the new one at every moment; it also works where the destination does not
// exist yet (a list the update adds), where ReplaceFileW fails; and ReplaceFileW's own failures can
// leave the old file renamed away. WRITE_THROUGH: the move is on the disk when it returns.
bool MoveFileReplacing(const char* source, const char* destination, CopyFailure* failure) {
    const SystemPath wideDestination(destination);
    if (MoveFileExW(SystemPath(source).Get(), wideDestination.Get(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return true;
    }
    if (failure != nullptr) *failure = FailureOf(GetLastError(), wideDestination.Get());
    return false;
}

bool RemoveFile(const char* path) { return DeleteFileW(SystemPath(path).Get()) != FALSE; }

uint32_t GetFileAttributeBits(const char* path) { return GetFileAttributesW(SystemPath(path).Get()); }

bool SetFileAttributeBits(const char* path, uint32_t attributes) {
    return SetFileAttributesW(SystemPath(path).Get(), attributes) != FALSE;
}

ReadHandle OpenForReading(const char* path) { return OpenFileForReading(path); }

bool ReadCommitmentBlock(unsigned char* block, std::size_t size) {
    HRSRC found = FindResourceW(nullptr, MAKEINTRESOURCEW(IDR_PAYLOAD_COMMITMENT), MAKEINTRESOURCEW(10));  // RT_RCDATA
    if (found == nullptr || SizeofResource(nullptr, found) != size) return false;
    HGLOBAL loaded = LoadResource(nullptr, found);
    const void* bytes = loaded != nullptr ? LockResource(loaded) : nullptr;
    if (bytes == nullptr) return false;
    std::memcpy(block, bytes, size);
    return true;
}

namespace {
// One hash of CryptoAPI's AES provider (advapi32, which the program imports already; SHA-256
// since Windows XP SP3). Released on every way out.
class SystemHash {
public:
    SystemHash() {
        if (provider_ == 0 &&
            !CryptAcquireContextW(&provider_, nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT | CRYPT_SILENT)) {
            provider_ = 0;
        }
        if (provider_ == 0 || !CryptCreateHash(provider_, CALG_SHA_256, 0, 0, &hash_)) hash_ = 0;
    }
    ~SystemHash() {
        if (hash_ != 0) CryptDestroyHash(hash_);
    }
    SystemHash(const SystemHash&) = delete;
    SystemHash& operator=(const SystemHash&) = delete;
    bool Add(const void* bytes, DWORD size) {
        return hash_ != 0 && CryptHashData(hash_, static_cast<const BYTE*>(bytes), size, 0) != FALSE;
    }
    bool Finish(unsigned char* digest) {
        DWORD size = 32;
        return hash_ != 0 && CryptGetHashParam(hash_, HP_HASHVAL, digest, &size, 0) != FALSE && size == 32;
    }

private:
    static HCRYPTPROV provider_;  // acquired once, kept for the process
    HCRYPTHASH hash_ = 0;
};
HCRYPTPROV SystemHash::provider_ = 0;

unsigned char g_hashBuffer[256 * 1024];  // one file's part at a time; one thread
}  // namespace

bool HashBytes(const void* bytes, std::size_t size, unsigned char* digest) {
    SystemHash hash;
    const unsigned char* at = static_cast<const unsigned char*>(bytes);
    while (size > 0) {
        const DWORD part = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
        if (!hash.Add(at, part)) return false;
        at += part;
        size -= part;
    }
    return hash.Finish(digest);
}

bool HashFile(const char* path, unsigned char* digest, uint64_t* size, BetweenParts betweenParts) {
    HANDLE file = CreateFileW(SystemPath(path).Get(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    SystemHash hash;
    uint64_t total = 0;
    bool whole = true;
    for (;;) {
        DWORD read = 0;
        if (!ReadFile(file, g_hashBuffer, sizeof g_hashBuffer, &read, nullptr) || (read != 0 && !hash.Add(g_hashBuffer, read))) {
            whole = false;
            break;
        }
        if (read == 0) break;
        total += read;
        if (betweenParts != nullptr) betweenParts();
    }
    CloseHandle(file);
    *size = total;
    return whole && hash.Finish(digest);
}

namespace {
// Closes a handle on every way out.
class HandleCloser {
public:
    explicit HandleCloser(HANDLE handle) : handle_(handle) {}
    ~HandleCloser() {
        if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    }
    HandleCloser(const HandleCloser&) = delete;
    HandleCloser& operator=(const HandleCloser&) = delete;

private:
    HANDLE handle_;
};

constexpr DWORD kDraftKeptAttributes =
    FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE;

// Writes size bytes, going on after a short write; one that writes nothing has met a full disk
// (Wine reports the disk's end so, where Windows fails with ERROR_DISK_FULL).
bool WriteWhole(HANDLE to, const unsigned char* bytes, DWORD size, Draft* draft) {
    while (size > 0) {
        DWORD written = 0;
        if (!WriteFile(to, bytes, size, &written, nullptr)) {
            draft->failure = FailureOf(GetLastError());
            return false;
        }
        if (written == 0) {
            draft->failure = CopyFailure::kDiskFull;
            return false;
        }
        bytes += written;
        size -= written;
    }
    return true;
}

// The parts of one file: read from the source, hashed, written to the draft. false with
// *failure, *sourceRefused on the first part that fails.
bool StreamDraft(HANDLE from, HANDLE to, BetweenParts betweenParts, Draft* draft) {
    SystemHash hash;
    for (;;) {
        DWORD read = 0;
        if (!ReadFile(from, g_hashBuffer, sizeof g_hashBuffer, &read, nullptr)) {
            draft->sourceRefused = true;
            draft->failure = FailureOf(GetLastError());
            return false;
        }
        if (read == 0) break;
        if (!hash.Add(g_hashBuffer, read)) return false;
        if (!WriteWhole(to, g_hashBuffer, read, draft)) return false;
        draft->size += read;
        if (betweenParts != nullptr) betweenParts();
    }
    return hash.Finish(draft->digest);
}

// The draft's content on the disk before it is closed: its rename into the game comes later, and
// after a power cut the game's file must be the old one or this one whole, never a name for
// content the disk never got. A volume that cannot flush (some network shares) has no cache of
// ours to wait for.
bool FlushDraft(HANDLE file) {
    if (FlushFileBuffers(file)) return true;
    const DWORD error = GetLastError();
    return error == ERROR_INVALID_FUNCTION || error == ERROR_NOT_SUPPORTED;
}

bool WriteDraftContent(HANDLE from, const SystemPath& draftPath, BetweenParts betweenParts, Draft* draft) {
    BY_HANDLE_FILE_INFORMATION facts{};
    if (!GetFileInformationByHandle(from, &facts) || (facts.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ||
        (facts.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        draft->sourceRefused = true;
        draft->failure = CopyFailure::kOther;
        return false;
    }
    HANDLE to = CreateFileW(draftPath.Get(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    // A draft a cut-off run left carries its source's bits, and read-only keeps it from being
    // replaced: it is this program's own file.
    if (to == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED &&
        SetFileAttributesW(draftPath.Get(), FILE_ATTRIBUTE_NORMAL)) {
        to = CreateFileW(draftPath.Get(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    }
    if (to == INVALID_HANDLE_VALUE) {
        draft->failure = FailureOf(GetLastError(), draftPath.Get());
        return false;
    }
    bool whole = StreamDraft(from, to, betweenParts, draft) &&
                 SetFileTime(to, nullptr, nullptr, &facts.ftLastWriteTime) != FALSE;
    if (whole && !FlushDraft(to)) {
        draft->failure = FailureOf(GetLastError());
        whole = false;
    }
    CloseHandle(to);
    const DWORD kept = facts.dwFileAttributes & kDraftKeptAttributes;
    if (whole && kept != FILE_ATTRIBUTE_ARCHIVE && !SetFileAttributesW(draftPath.Get(), kept)) {
        draft->failure = FailureOf(GetLastError());
        whole = false;
    }
    if (!whole) {
        SetFileAttributesW(draftPath.Get(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(draftPath.Get());
    }
    return whole;
}
}  // namespace

// The source is opened without following a reparse point and shared for reading only: while its
// bytes are read nobody changes them, and the handle closes with the draft, so the update's size
// is not bounded by how many files a process may hold open.
Draft WriteDraft(const char* source, const char* draft, BetweenParts betweenParts) {
    Draft result;
    const WideText wideSource(source);
    HANDLE from = CreateFileW(wideSource.Get(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_FLAG_SEQUENTIAL_SCAN | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (from == INVALID_HANDLE_VALUE) {
        result.sourceRefused = true;
        result.failure = FailureOf(GetLastError(), wideSource.Get());
        return result;
    }
    HandleCloser closer(from);
    result.written = WriteDraftContent(from, SystemPath(draft), betweenParts, &result);
    if (result.written) result.failure = CopyFailure::kNone;
    return result;
}

WriteHandle CreateNewFile(const char* path, CopyFailure* failure) {
    const WideText wide(path);
    HANDLE file = CreateFileW(wide.Get(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) return As<WriteHandle>(file);
    const DWORD error = GetLastError();
    *failure = error == ERROR_FILE_EXISTS ? CopyFailure::kInUse : FailureOf(error, wide.Get());
    return nullptr;
}

bool AppendToFile(WriteHandle file, const void* bytes, std::size_t size) {
    DWORD written = 0;
    return WriteFile(As<HANDLE>(file), bytes, static_cast<DWORD>(size), &written, nullptr) && written == size;
}

Flush FlushOpenFile(WriteHandle file) {
    if (FlushFileBuffers(As<HANDLE>(file))) return Flush::kDone;
    const DWORD error = GetLastError();
    return error == ERROR_INVALID_FUNCTION || error == ERROR_NOT_SUPPORTED ? Flush::kUnsupported : Flush::kFailed;
}

void CloseWrittenFile(WriteHandle file) { CloseHandle(As<HANDLE>(file)); }

void WaitMs(uint32_t ms) { Sleep(ms); }

namespace {
// The one argument this program reads: the run it started for an administrator's rights carries
// it, then the folder to work in, quoted. Any other command line is ignored, as it always was.
constexpr wchar_t kRelaunchedArgument[] = L"/elevated";

// What follows the program's own name on the command line.
const wchar_t* Arguments() {
    const wchar_t* at = GetCommandLineW();
    // The program's own name first: quoted, or up to the first blank.
    if (*at == L'"') {
        ++at;
        while (*at != L'\0' && *at != L'"') ++at;
        if (*at == L'"') ++at;
    } else {
        while (*at != L'\0' && *at != L' ' && *at != L'\t') ++at;
    }
    while (*at == L' ' || *at == L'\t') ++at;
    return at;
}

// The handed folder and account of a relaunched run's command line (each empty when not given).
// false when the command line is not a relaunched run's.
bool ReadRelaunchArguments(std::wstring* folder, std::wstring* account = nullptr) {
    const wchar_t* at = Arguments();
    const std::size_t length = std::wcslen(kRelaunchedArgument);
    if (std::wcsncmp(at, kRelaunchedArgument, length) != 0) return false;
    at += length;
    if (*at != L'\0' && *at != L' ' && *at != L'\t') return false;
    while (*at == L' ' || *at == L'\t') ++at;
    folder->clear();
    if (*at == L'"') {
        // No Windows name holds a quotation mark: the next one ends the folder.
        const wchar_t* end = std::wcschr(at + 1, L'"');
        if (end == nullptr) return false;
        folder->assign(at + 1, end);
        at = end + 1;
        while (*at == L' ' || *at == L'\t') ++at;
    }
    // A SID string: "S-" and digits and dashes.
    const wchar_t* sid = at;
    if (at[0] == L'S' && at[1] == L'-') {
        at += 2;
        while ((*at >= L'0' && *at <= L'9') || *at == L'-') ++at;
        if (account != nullptr) account->assign(sid, at);
        while (*at == L' ' || *at == L'\t') ++at;
    }
    return *at == L'\0';
}


}  // namespace

bool IsRelaunched() {
    std::wstring folder;
    return ReadRelaunchArguments(&folder);
}

bool EnterHandedFolder(char* folder, std::size_t size) {
    std::wstring handed;
    if (!ReadRelaunchArguments(&handed) || handed.empty() || SetCurrentDirectoryW(handed.c_str())) return true;
    if (!ProgramText(handed.c_str(), folder, size) && size > 0) folder[0] = '\0';
    return false;
}

bool ThisAccount(char* sid, std::size_t size) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
    alignas(TOKEN_USER) unsigned char buffer[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
    DWORD length = 0;
    const BOOL read = GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &length);
    CloseHandle(token);
    if (!read) return false;
    wchar_t* text = nullptr;
    if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &text)) return false;
    const bool fits = ProgramText(text, sid, size);
    LocalFree(text);
    return fits;
}

bool HandedAccount(char* sid, std::size_t size) {
    std::wstring folder;
    std::wstring account;
    return ReadRelaunchArguments(&folder, &account) && !account.empty() && ProgramText(account.c_str(), sid, size);
}

Rights CurrentRights() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return Rights::kUnknown;
    TOKEN_ELEVATION elevation{};
    DWORD size = 0;
    const BOOL known = GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size);
    CloseHandle(token);
    if (!known) return Rights::kUnknown;  // before Vista there is no such class
    return elevation.TokenIsElevated != 0 ? Rights::kFull : Rights::kAskable;
}

// shell32 is loaded only here, by its full path in the system folder: every other run would pay
// for it at its start.
Relaunch RelaunchWithRights(const char* program, const char* folder, int* exitCode, uint32_t* error) {
    *error = 0;
    HMODULE library = LoadSystemLibrary("shell32.dll");
    using Procedure = BOOL(WINAPI*)(SHELLEXECUTEINFOW*);
    const auto execute = library != nullptr ? LookUpProcedure<Procedure>(library, "ShellExecuteExW") : nullptr;
    if (execute == nullptr) {
        *error = GetLastError();
        return Relaunch::kFailed;
    }
    const std::wstring file = WideText(program).Get();
    const std::wstring directory = WideText(folder).Get();
    // The account, so that a run under another one (an administrator's password typed at the
    // consent) reads the player's registry, not its own.
    std::wstring parameters = std::wstring(kRelaunchedArgument) + L" \"" + directory + L"\"";
    char account[text::kTextBufferSize];
    if (ThisAccount(account, sizeof account)) parameters += L" " + std::wstring(WideText(account).Get());

    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    // NOASYNC: the call returns only once the start is done, as this thread runs no message loop.
    // NOZONECHECKS: this very file passed the download mark's check when the player started it;
    // a second warning would only be a second chance to refuse.
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI | SEE_MASK_NOZONECHECKS;
    info.lpVerb = L"runas";
    info.lpFile = file.c_str();
    info.lpParameters = parameters.c_str();
    info.lpDirectory = directory.c_str();
    info.nShow = SW_SHOWNORMAL;
    if (!execute(&info)) {
        *error = GetLastError();
        return *error == ERROR_CANCELLED ? Relaunch::kDeclined : Relaunch::kFailed;
    }
    if (info.hProcess == nullptr) return Relaunch::kFailed;
    // This run has no window: nothing of it needs answering while it waits.
    const DWORD waited = WaitForSingleObject(info.hProcess, INFINITE);
    DWORD code = 0;
    const BOOL read = waited == WAIT_OBJECT_0 && GetExitCodeProcess(info.hProcess, &code);
    if (!read) *error = GetLastError();
    CloseHandle(info.hProcess);
    if (!read) return Relaunch::kFailed;
    *exitCode = static_cast<int>(code);
    return Relaunch::kEnded;
}

bool GetProgramPath(char* out, std::size_t size) {
    wchar_t program[text::kWideBufferSize];
    const DWORD length = GetModuleFileNameW(nullptr, program, text::kWideBufferSize);
    return length != 0 && length < text::kWideBufferSize && ProgramText(program, out, size);
}

DriveKind DriveKindOf(const char* path) {
    const WideText wide(path);
    const wchar_t* p = wide.Get();
    if (p[0] == L'\0' || p[1] != L':') return DriveKind::kOwn;
    const wchar_t root[] = {p[0], L':', L'\\', L'\0'};
    if (GetDriveTypeW(root) == DRIVE_REMOTE) return DriveKind::kNetwork;
    const wchar_t device[] = {p[0], L':', L'\0'};
    wchar_t target[text::kWideBufferSize];
    // A substituted drive stands for a path ("\??\C:\folder"); a drive of the machine's own for a
    // device ("\Device\HarddiskVolume2").
    if (QueryDosDeviceW(device, target, text::kWideBufferSize) != 0 && std::wcsncmp(target, L"\\??\\", 4) == 0) {
        return DriveKind::kSubstituted;
    }
    return DriveKind::kOwn;
}

bool FinalPathOf(const char* path, char* out, std::size_t size) {
    using FinalPath = DWORD(WINAPI*)(HANDLE, LPWSTR, DWORD, DWORD);
    // Looked up: it is not there before Vista, where nothing is run for the rights either.
    const auto finalPath = LookUpProcedure<FinalPath>(GetModuleHandleW(L"kernel32.dll"), "GetFinalPathNameByHandleW");
    if (finalPath == nullptr) return false;
    HANDLE handle = CreateFileW(WideText(path).Get(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    wchar_t resolved[text::kWideBufferSize];
    const DWORD length = finalPath(handle, resolved, text::kWideBufferSize, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    CloseHandle(handle);
    if (length == 0 || length >= text::kWideBufferSize) return false;
    // Without "\\?\": "\\?\C:\x" as "C:\x", "\\?\UNC\server\share" as "\\server\share".
    std::wstring form = resolved;
    if (form.compare(0, 8, L"\\\\?\\UNC\\") == 0) {
        form = L"\\\\" + form.substr(8);
    } else if (form.compare(0, 4, L"\\\\?\\") == 0) {
        form = form.substr(4);
    }
    return ProgramText(form.c_str(), out, size);
}

bool NetworkPathOf(const char* path, char* out, std::size_t size) {
    HMODULE mpr = LoadSystemLibrary("mpr.dll");
    using Universal = DWORD(WINAPI*)(LPCWSTR, DWORD, LPVOID, LPDWORD);
    const auto universal = mpr != nullptr ? LookUpProcedure<Universal>(mpr, "WNetGetUniversalNameW") : nullptr;
    if (universal == nullptr) return false;
    alignas(UNIVERSAL_NAME_INFOW) unsigned char buffer[sizeof(UNIVERSAL_NAME_INFOW) + text::kWideBufferSize * sizeof(wchar_t)];
    DWORD bytes = sizeof buffer;
    if (universal(WideText(path).Get(), UNIVERSAL_NAME_INFO_LEVEL, buffer, &bytes) != NO_ERROR) return false;
    return ProgramText(reinterpret_cast<UNIVERSAL_NAME_INFOW*>(buffer)->lpUniversalName, out, size);
}

void DescribeSystemError(uint32_t error, char* text, std::size_t size) {
    if (size == 0) return;
    text[0] = '\0';
    wchar_t wide[512];
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0,
                                        wide, sizeof wide / sizeof wide[0], nullptr);
    if (length == 0) return;
    // Its own line ends are not the box's.
    DWORD end = length;
    while (end > 0 && (wide[end - 1] == L'\r' || wide[end - 1] == L'\n' || wide[end - 1] == L' ')) --end;
    wide[end] = L'\0';
    if (!ProgramText(wide, text, size)) text[0] = '\0';
}

Mutex CreateOwnedMutex(const char* name, uint32_t* lastError) {
    const WideText wide(name);
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (ConvertStringSecurityDescriptorToSecurityDescriptorW(WideText(kLockSecurity).Get(), SDDL_REVISION_1, &descriptor,
                                                             nullptr)) {
        SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
        HANDLE mutex = CreateMutexW(&attributes, TRUE, wide.Get());
        *lastError = GetLastError();
        LocalFree(descriptor);
        // Only a descriptor this system will not take sends the lock on to default security.
        if (mutex != nullptr || *lastError == ERROR_ACCESS_DENIED) return As<Mutex>(mutex);
    }
    HANDLE mutex = CreateMutexW(nullptr, TRUE, wide.Get());
    *lastError = GetLastError();
    return As<Mutex>(mutex);
}

void ReleaseOwnedMutex(Mutex mutex) { ReleaseMutex(As<HANDLE>(mutex)); }

uint32_t TickCountMs() { return GetTickCount(); }

void DispatchMessagesDroppingInput() {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (IsInput(message.message)) continue;
        DispatchMessageW(&message);
    }
}

namespace {
HMODULE User32() { return GetModuleHandleW(L"user32.dll"); }
}  // namespace

void SetSessionEndBlock(Window window, const char* reason) {
    using Procedure = BOOL(WINAPI*)(HWND, LPCWSTR);
    const auto create = LookUpProcedure<Procedure>(User32(), "ShutdownBlockReasonCreate");
    if (create != nullptr) create(As<HWND>(window), WideText(reason).Get());
}

void ClearSessionEndBlock(Window window) {
    using Procedure = BOOL(WINAPI*)(HWND);
    const auto destroy = LookUpProcedure<Procedure>(User32(), "ShutdownBlockReasonDestroy");
    if (destroy != nullptr) destroy(As<HWND>(window));
}

// comctl32 is loaded here, when the progress window is about to open, rather than imported, so
// that a start pays for it (and for the visual theme it brings in under Wine) only when a copy
// follows, not before the first box. It is no KnownDLL, so it is taken by its full path in the system folder.
void InitCommonControlClasses() {
    HMODULE library = LoadSystemLibrary("comctl32.dll");
    if (library == nullptr) return;  // the window then fails to open; the copy goes on
    using Procedure = void(WINAPI*)();
    const auto initialise = LookUpProcedure<Procedure>(library, "InitCommonControls");
    if (initialise != nullptr) initialise();
}

Window CreateModelessDialog(Instance instance, int templateId, DialogProcedure procedure, intptr_t initParam) {
    g_dialogProcedure = procedure;
    return As<Window>(
        CreateDialogParamW(As<HINSTANCE>(instance), MAKEINTRESOURCEW(templateId), nullptr, DialogThunk, initParam));
}

void ShowWindowNow(Window window) { ShowWindow(As<HWND>(window), SW_SHOW); }

void DestroyWindowNow(Window window) { DestroyWindow(As<HWND>(window)); }

Window GetDialogItemHandle(Window dialog, int id) { return As<Window>(GetDlgItem(As<HWND>(dialog), id)); }

void GetWindowRectangle(Window window, Rect* rect) {
    RECT r{};
    GetWindowRect(As<HWND>(window), &r);
    *rect = Rect{r.left, r.top, r.right, r.bottom};
}

void GetScreenSize(int32_t* width, int32_t* height) {
    HWND desktop = GetDesktopWindow();
    HDC dc = GetDC(desktop);
    *width = GetDeviceCaps(dc, HORZRES);
    *height = GetDeviceCaps(dc, VERTRES);
    ReleaseDC(desktop, dc);
}

void MoveWindowTo(Window window, int32_t x, int32_t y, int32_t width, int32_t height) {
    MoveWindow(As<HWND>(window), x, y, width, height, TRUE);
}

void SetWindowTextBytes(Window window, const char* text) { SetWindowTextW(As<HWND>(window), WideText(text).Get()); }

void RepaintNow(Window window) { UpdateWindow(As<HWND>(window)); }

void SetProgressPosition(Window bar, int32_t position) {
    SendMessageW(As<HWND>(bar), PBM_SETPOS, static_cast<WPARAM>(position), 0);
}

// uxtheme is no KnownDLL either; by the time the bars exist comctl32 has it loaded where it uses it.
void DrawWithoutTheme(Window control) {
    using Procedure = HRESULT(WINAPI*)(HWND, LPCWSTR, LPCWSTR);
    static const Procedure setTheme = [] {
        HMODULE library = LoadSystemLibrary("uxtheme.dll");
        return library != nullptr ? LookUpProcedure<Procedure>(library, "SetWindowTheme") : nullptr;
    }();
    if (setTheme != nullptr && control != nullptr) setTheme(As<HWND>(control), L"", L"");
}

void SetDialogAnswer(Window dialog, intptr_t answer) { SetWindowLongPtrW(As<HWND>(dialog), DWLP_MSGRESULT, answer); }

}  // namespace platform
