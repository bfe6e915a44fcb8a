// The conformant floor: exactly the work the updater is required to do to copy a tree, and
// nothing else - the same depth-first FindFirstFileA / FindNextFileA walk and CopyFileA, and,
// unless --bare, before each file the same progress update on a dialog made from the same
// template 9, its bars drawn without a theme (label text, as code page 932, and repaint, tick bar,
// overall bar on a whole-percentage change, the second label text on every tenth file, then the
// thread's messages retrieved, as a window that answers the desktop must). Writes the walk's time in
// milliseconds, the part of it spent in the progress update, the time to create and show the
// dialog, and the number of files copied.
//
// Unless --bare, every write is tried before the first, as the updater must: each destination
// folder takes a new file (created with delete-on-close), each file it replaces opens for
// writing, and the volume's free space is read; then each file is not copied over the game but
// drafted beside it, as a conformant run that a cut cannot leave half done must: read once from
// one handle, hashed (CryptoAPI's SHA-256) as it is written, given its source's time, flushed
// (FlushFileBuffers) and closed, its name first appended to a journal; after the walk the
// journal is flushed, each game file renamed aside and its draft renamed in (MoveFileEx, write
// through), then the old files and the journal deleted. --bare copies with CopyFileA alone.
//
//   floor.exe SOURCE DEST [--bare] [--themed-bars] [--hash] [--expected N] [--out FILE]
//   --hash reads and hashes info.txt (when the working folder holds one) and every file of SOURCE
//   instead of copying them, as the updater checks an update against its record: CryptoAPI's
//   SHA-256 over 256 KiB reads, the label naming the file and the messages retrieved before each
//   file; then it shows a copy label, so that the driver times the walk between the same two kinds
//   of label it times the updater's check between.
//   --themed-bars leaves the bars to the theme, as the updater drew them before: the difference
//   is what the classic bars save.
//   floor.exe              the same arguments, one a line, from bench_floor.txt in the working
//                          folder; the run then plays the updater's copy phase for the
//                          end-to-end driver (which starts programs without arguments): an
//                          OK/Cancel box first, then the window and the walk, then a final box.
#include <windows.h>
#include <wincrypt.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

HWND g_label;
HWND g_tick;
HWND g_overall;
bool g_bare;
bool g_themedBars;
bool g_hash;
HCRYPTPROV g_provider;
unsigned char g_buffer[256 * 1024];
int g_tickPosition;
int g_attempted;
int g_expected;
int g_copied;
LONGLONG g_progressTicks;  // time spent in the progress update, in counter ticks
LONGLONG g_answerTicks;    // the part of it spent retrieving messages

constexpr UINT kSetPosition = WM_USER + 2;  // PBM_SETPOS

// comctl32 and uxtheme are loaded when the window is about to open, from the system folder, as
// the updater loads them: its first box comes before either is loaded.
using SetThemeProcedure = HRESULT(WINAPI*)(HWND, LPCWSTR, LPCWSTR);
SetThemeProcedure g_setTheme;

HMODULE LoadFromSystemFolder(const wchar_t* name) {
    wchar_t path[MAX_PATH];
    const UINT length = GetSystemDirectoryW(path, MAX_PATH);
    if (length == 0 || length + 1 + lstrlenW(name) >= MAX_PATH) return nullptr;
    path[length] = L'\\';
    lstrcpyW(path + length + 1, name);
    return LoadLibraryW(path);
}

void LoadCommonControls() {
    HMODULE comctl = LoadFromSystemFolder(L"comctl32.dll");
    if (comctl == nullptr) return;
    const auto initialise = reinterpret_cast<void(WINAPI*)()>(
        reinterpret_cast<void*>(GetProcAddress(comctl, "InitCommonControls")));
    if (initialise != nullptr) initialise();
}

INT_PTR CALLBACK Procedure(HWND window, UINT message, WPARAM, LPARAM) {
    if (message == WM_INITDIALOG) {
        g_label = GetDlgItem(window, 1003);
        g_tick = GetDlgItem(window, 1001);
        g_overall = GetDlgItem(window, 1002);
        if (!g_themedBars) {
            HMODULE uxtheme = LoadFromSystemFolder(L"uxtheme.dll");
            g_setTheme = uxtheme != nullptr ? reinterpret_cast<SetThemeProcedure>(reinterpret_cast<void*>(
                                                  GetProcAddress(uxtheme, "SetWindowTheme")))
                                            : nullptr;
            if (g_setTheme != nullptr) {
                g_setTheme(g_tick, L"", L"");
                g_setTheme(g_overall, L"", L"");
            }
        }
        return TRUE;
    }
    return FALSE;
}

// The label as the updater must show it on any system: its text is code page 932, and so are the
// walk's names (on a byte-string install under another code page the names it walks are the
// true names' code page 932 bytes). SetWindowTextA would read them through the system's code
// page and draw other, cheaper glyphs there.
void ShowLabel(const char* prefix, const char* source) {
    char text[1024];
    std::snprintf(text, sizeof text, "%s%s", prefix, source);
    wchar_t wide[1024];
    if (MultiByteToWideChar(932, 0, text, -1, wide, 1024) == 0) wide[0] = L'\0';
    SetWindowTextW(g_label, wide);
    UpdateWindow(g_label);
}

void AnswerDesktop() {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        const UINT m = message.message;
        const bool input = (m >= WM_KEYFIRST && m <= WM_KEYLAST) || (m >= WM_MOUSEFIRST && m <= WM_MOUSELAST) ||
                           (m >= WM_NCMOUSEMOVE && m <= WM_NCXBUTTONDBLCLK);
        if (!input) DispatchMessageW(&message);
    }
}

void Progress(const char* source) {
    ShowLabel("copy:", source);
    SendMessageA(g_tick, kSetPosition, g_tickPosition, 0);
    g_tickPosition = (g_tickPosition + 10) % 100;
    ++g_attempted;
    if (g_expected > 0) {
        const int previous = (g_attempted - 1) * 100 / g_expected;
        const int current = g_attempted * 100 / g_expected;
        if (current != previous) SendMessageA(g_overall, kSetPosition, current, 0);
    }
    // The updater's second text, "copying " in Japanese, as the same code page 932 bytes: drawing
    // Japanese glyphs costs more than drawing ASCII.
    if (g_tickPosition == 0) ShowLabel("\x83\x52\x83\x73\x81\x5b\x92\x86 ", source);
    LARGE_INTEGER before;
    LARGE_INTEGER after;
    QueryPerformanceCounter(&before);
    AnswerDesktop();
    QueryPerformanceCounter(&after);
    g_answerTicks += after.QuadPart - before.QuadPart;
}

// The check of one file: its label, the messages, then every byte through the system's SHA-256.
bool HashOne(const char* path) {
    ShowLabel("\x8a\x6d\x94\x46\x92\x86 ", path);  // "checking " in code page 932
    AnswerDesktop();
    wchar_t wide[1024];
    if (MultiByteToWideChar(932, 0, path, -1, wide, 1024) == 0) return false;
    HANDLE file = CreateFileW(wide, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN,
                              nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    HCRYPTHASH hash = 0;
    bool ok = CryptCreateHash(g_provider, CALG_SHA_256, 0, 0, &hash) != FALSE;
    DWORD read = 0;
    while (ok && (ok = ReadFile(file, g_buffer, sizeof g_buffer, &read, nullptr) != FALSE) && read > 0) {
        ok = CryptHashData(hash, g_buffer, read, 0) != FALSE;
    }
    BYTE digest[32];
    DWORD size = sizeof digest;
    ok = ok && CryptGetHashParam(hash, HP_HASHVAL, digest, &size, 0) != FALSE;
    if (hash != 0) CryptDestroyHash(hash);
    CloseHandle(file);
    return ok;
}

// Every write tried before the first: the least the updater's check does.
unsigned long long g_added;
bool TryWrites(const char* source, const char* destination) {
    char pattern[MAX_PATH];
    std::snprintf(pattern, sizeof pattern, "%s\\*", source);
    WIN32_FIND_DATAA data;
    HANDLE listing = FindFirstFileA(pattern, &data);
    if (listing == INVALID_HANDLE_VALUE) return true;
    bool ok = true;
    bool folderTried = false;
    do {
        if (data.cFileName[0] == '.') continue;
        char from[1024];
        char to[1024];
        std::snprintf(from, sizeof from, "%s\\%s", source, data.cFileName);
        std::snprintf(to, sizeof to, "%s\\%s", destination, data.cFileName);
        if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            ok = TryWrites(from, to);
            continue;
        }
        if (!folderTried) {
            char probe[1024];
            std::snprintf(probe, sizeof probe, "%s\\~floor.tmp", destination);
            HANDLE created = CreateFileA(probe, GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                         FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
            if (created != INVALID_HANDLE_VALUE) CloseHandle(created);
            folderTried = true;
        }
        WIN32_FILE_ATTRIBUTE_DATA facts;
        if (GetFileAttributesExA(to, GetFileExInfoStandard, &facts)) {
            HANDLE file = CreateFileA(to, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
            ok = file != INVALID_HANDLE_VALUE;
            if (ok) CloseHandle(file);
        }
        // Every draft stands beside the file it replaces until the commit.
        g_added += (static_cast<unsigned long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    } while (ok && FindNextFileA(listing, &data));
    FindClose(listing);
    return ok;
}

// The drafts of the walk, by destination, for the commit; the journal that names them.
std::vector<std::string> g_drafted;
HANDLE g_journal = INVALID_HANDLE_VALUE;

bool DraftOne(const char* from, const char* to) {
    const std::string line = std::string("D ") + to + "\n";
    DWORD written = 0;
    if (!WriteFile(g_journal, line.data(), static_cast<DWORD>(line.size()), &written, nullptr)) return false;
    const std::string draft = std::string(to) + "~update-new";
    HANDLE source = CreateFileA(from, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_FLAG_SEQUENTIAL_SCAN | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (source == INVALID_HANDLE_VALUE) return false;
    HANDLE target = CreateFileA(draft.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    bool ok = target != INVALID_HANDLE_VALUE;
    HCRYPTHASH hash = 0;
    ok = ok && CryptCreateHash(g_provider, CALG_SHA_256, 0, 0, &hash) != FALSE;
    DWORD read = 0;
    while (ok && (ok = ReadFile(source, g_buffer, sizeof g_buffer, &read, nullptr) != FALSE) && read > 0) {
        ok = CryptHashData(hash, g_buffer, read, 0) != FALSE &&
             WriteFile(target, g_buffer, read, &written, nullptr) != FALSE && written == read;
    }
    BYTE digest[32];
    DWORD size = sizeof digest;
    ok = ok && CryptGetHashParam(hash, HP_HASHVAL, digest, &size, 0) != FALSE;
    FILETIME time;
    ok = ok && GetFileTime(source, nullptr, nullptr, &time) && SetFileTime(target, nullptr, nullptr, &time) &&
         FlushFileBuffers(target) != FALSE;
    if (hash != 0) CryptDestroyHash(hash);
    if (target != INVALID_HANDLE_VALUE) CloseHandle(target);
    CloseHandle(source);
    if (ok) g_drafted.emplace_back(to);
    return ok;
}

// The commit: the journal on the disk, then two renames a file, then the old files deleted.
bool Commit() {
    bool ok = FlushFileBuffers(g_journal) != FALSE;
    for (const std::string& to : g_drafted) {
        const std::string kept = to + "~update-old";
        if (!ok) break;
        if (GetFileAttributesA(to.c_str()) != INVALID_FILE_ATTRIBUTES) {
            ok = MoveFileExA(to.c_str(), kept.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != FALSE;
        }
        ok = ok && MoveFileExA((to + "~update-new").c_str(), to.c_str(),
                               MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != FALSE;
    }
    for (const std::string& to : g_drafted) DeleteFileA((to + "~update-old").c_str());
    return ok;
}

bool Walk(const char* source, const char* destination) {
    char pattern[MAX_PATH];
    std::snprintf(pattern, sizeof pattern, "%s\\*", source);
    WIN32_FIND_DATAA data;
    HANDLE listing = FindFirstFileA(pattern, &data);
    if (listing == INVALID_HANDLE_VALUE) return true;
    bool ok = true;
    do {
        if (data.cFileName[0] == '.') continue;
        char from[1024];
        char to[1024];
        std::snprintf(from, sizeof from, "%s\\%s", source, data.cFileName);
        std::snprintf(to, sizeof to, "%s\\%s", destination, data.cFileName);
        if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            ok = Walk(from, to);
        } else {
            if (g_hash) {
                ok = HashOne(from);
                if (ok) ++g_copied;
                continue;
            }
            if (!g_bare) {
                LARGE_INTEGER before;
                LARGE_INTEGER after;
                QueryPerformanceCounter(&before);
                Progress(from);
                QueryPerformanceCounter(&after);
                g_progressTicks += after.QuadPart - before.QuadPart;
            }
            ok = g_bare ? CopyFileA(from, to, FALSE) != FALSE : DraftOne(from, to);
            if (ok) ++g_copied;
        }
    } while (ok && FindNextFileA(listing, &data));
    FindClose(listing);
    return ok;
}

double Milliseconds(const LARGE_INTEGER& from, const LARGE_INTEGER& to) {
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    return 1000.0 * static_cast<double>(to.QuadPart - from.QuadPart) / static_cast<double>(frequency.QuadPart);
}

// The arguments of a driven run: one a line, so that paths may hold spaces.
std::vector<std::string> ReadArgumentFile(const char* path) {
    std::vector<std::string> arguments;
    FILE* file = std::fopen(path, "r");
    if (file == nullptr) return arguments;
    char line[1024];
    while (std::fgets(line, sizeof line, file) != nullptr) {
        std::size_t length = std::strlen(line);
        while (length > 0 && (line[length - 1] == '\n' || line[length - 1] == '\r')) line[--length] = '\0';
        if (length > 0) arguments.emplace_back(line);
    }
    std::fclose(file);
    return arguments;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> arguments(argv + 1, argv + argc);
    const bool driven = arguments.empty();
    if (driven) arguments = ReadArgumentFile("bench_floor.txt");
    if (arguments.size() < 2) {
        std::fprintf(stderr, "usage: floor SOURCE DEST [--bare] [--expected N] [--out FILE]\n");
        return 2;
    }
    const char* out = nullptr;
    for (std::size_t i = 2; i < arguments.size(); ++i) {
        if (arguments[i] == "--bare") g_bare = true;
        if (arguments[i] == "--themed-bars") g_themedBars = true;
        if (arguments[i] == "--hash") g_hash = true;
        if (arguments[i] == "--expected" && i + 1 < arguments.size()) g_expected = std::atoi(arguments[++i].c_str());
        if (arguments[i] == "--out" && i + 1 < arguments.size()) out = arguments[++i].c_str();
    }
    if (driven && MessageBoxA(nullptr, "copy the tree?", "bench floor", MB_OKCANCEL) != IDOK) return 1;

    LARGE_INTEGER created;
    LARGE_INTEGER start;
    LARGE_INTEGER end;
    QueryPerformanceCounter(&created);
    HWND window = nullptr;
    if (!g_bare) {
        LoadCommonControls();
        window = CreateDialogParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(9), nullptr, Procedure, 0);
        ShowWindow(window, SW_SHOW);
    }
    if (!g_bare && !CryptAcquireContextW(&g_provider, nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT)) return 1;
    QueryPerformanceCounter(&start);
    bool ok = true;
    if (g_hash && GetFileAttributesA("info.txt") != INVALID_FILE_ATTRIBUTES) ok = HashOne("info.txt");
    if (!g_hash && !g_bare) {
        ok = TryWrites(arguments[0].c_str(), arguments[1].c_str());
        ULARGE_INTEGER available;
        ok = ok && GetDiskFreeSpaceExA(arguments[1].c_str(), &available, nullptr, nullptr) != FALSE &&
             available.QuadPart >= g_added;
    }
    const std::string journal = arguments[1] + "\\~update.journal";
    if (!g_hash && !g_bare) {
        g_journal = CreateFileA(journal.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        ok = ok && g_journal != INVALID_HANDLE_VALUE;
    }
    ok = ok && Walk(arguments[0].c_str(), arguments[1].c_str());
    if (!g_hash && !g_bare) {
        ok = ok && Commit();
        if (g_journal != INVALID_HANDLE_VALUE) CloseHandle(g_journal);
        DeleteFileA(journal.c_str());
    }
    QueryPerformanceCounter(&end);
    // As the updater closes its window before the final box; the hash walk keeps it, with the
    // copy label on show, until the box is answered.
    if (g_hash && window != nullptr) ShowLabel("copy:", arguments[0].c_str());
    if (!g_hash && window != nullptr) DestroyWindow(window);
    if (driven) MessageBoxA(nullptr, ok ? "done" : "copy failed", "bench floor", MB_OK);
    if (g_hash && window != nullptr) DestroyWindow(window);

    FILE* file = out != nullptr ? std::fopen(out, "w") : stdout;
    if (file != nullptr) {
        LARGE_INTEGER progressEnd;
        progressEnd.QuadPart = start.QuadPart + g_progressTicks;
        LARGE_INTEGER answerEnd;
        answerEnd.QuadPart = start.QuadPart + g_answerTicks;
        std::fprintf(file, "copy_ms %.3f\nprogress_ms %.3f\nanswer_ms %.3f\ndialog_ms %.3f\nfiles %d\n",
                     Milliseconds(start, end), Milliseconds(start, progressEnd), Milliseconds(start, answerEnd),
                     Milliseconds(created, start), g_copied);
        if (file != stdout) std::fclose(file);
    }
    return ok ? 0 : 1;
}
