// The end-to-end driver: sets up the registry, files and mutexes a scenario asks for, starts
// update.exe in its working directory, finds every window of that process, records message
// boxes and the progress window in a trace, answers the boxes as planned, and reports the exit
// code. Every wait has a deadline: a run that hangs is recorded, killed and fails.
//
// It also watches the updater as the desktop does (IsHungAppWindow), types a key into it as a
// keyboard does, posts close requests to its progress window, asks the session to end (wineboot
// --end-session) and overwrites a file of the update while it copies. It can start the updater
// with the limited token a standard player has, and it follows every process the updater starts
// (and those they start) as it follows the updater.
//
// Usage: e2e_driver <scenario file> <trace file>
//        e2e_driver --serve <folder>    plays one scenario after another (see Serve)
//        e2e_driver --hold-desktop
// Exit code: 0 the updater ended (whatever its exit code), 2 bad scenario or set-up, 3 timeout.
#include <windows.h>
#include <psapi.h>
#include <tlhelp32.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "scenario.h"
#include "trace.h"

namespace {

// Ids of the updater's progress window (dialog template 9) and of a message box's text.
constexpr int kTickBar = 1001;
constexpr int kOverallBar = 1002;
constexpr int kStatusLabel = 1003;
constexpr int kBoxText = 0xFFFF;
constexpr UINT kProgressGetPos = WM_USER + 8;  // PBM_GETPOS
constexpr DWORD kPollMs = 15;
// While the updater copies it pumps no messages, so a read that needs its thread may time out;
// while a message box is up its modal loop answers at once.
constexpr UINT kPollSendTimeoutMs = 30;
constexpr UINT kBoxSendTimeoutMs = 2000;
constexpr int kBoxReadAttempts = 100;  // with kPollMs between them: about 1.5 s beyond the reads
constexpr size_t kMaxText = 8192;
constexpr DWORD kHungPollMs = 30;
constexpr int64_t kAnswerWatchMs = 200;
constexpr int64_t kFollowMs = 1000;      // between two process snapshots, unless the job saw one start
constexpr int64_t kImageWaitMs = 10000;  // a descendant's image name waited for until then
constexpr int64_t kCloseCheckMs = 500;   // the progress window looked at this long after a close request

constexpr int kExitDone = 0;
constexpr int kExitSetUp = 2;
constexpr int kExitTimeout = 3;

Trace g_trace;
DWORD g_startTick = 0;
// Through qemu-user, a Wine process that has run a second thread breaks soon after: it crashed
// (SIGSEGV) once the thread had ended, or its next CreateProcess failed (0xC000001D) while the
// thread waited. A serving driver that started one ends after that run (see Serve).
bool g_watcherStarted = false;
// Set at each answer while the hung watch runs: the moment a box's answer wakes the updater is
// the one most likely to read as hung, so the watch looks at it closely.
HANDLE g_answered = nullptr;
int64_t g_firstAnswerAt = -1;  // when the first updater's first box was answered
// The job every updater of a run is put in (no limits): a process they start joins it, and its
// count of processes says at once that one has started.
HANDLE g_runJob = nullptr;
// The kinds of progress label seen in this run (a label's text up to its first space or colon):
// the first of each kind carries the machine's busy time, so that a phase between two kinds of
// label can be told in processor time without reading it at every poll.
std::set<std::string> g_labelKinds;

int64_t Elapsed() { return static_cast<int64_t>(GetTickCount() - g_startTick); }

// The time the machine's processors have spent busy, in ms, from Linux's /proc/stat through Wine's
// drive Z: (user, nice, system, irq and softirq; not idle, I/O wait or time stolen by a
// hypervisor): the work of every process a run involves (the program, wineserver, the X server,
// this driver), which the benchmark compares where wall time is too noisy. -1 elsewhere.
int64_t MachineBusyMs() {
    HANDLE file = CreateFileW(L"Z:\\proc\\stat", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return -1;
    char line[256] = {};
    DWORD read = 0;
    const BOOL ok = ReadFile(file, line, sizeof line - 1, &read, nullptr);
    CloseHandle(file);
    unsigned long long user = 0, nice = 0, system = 0, idle = 0, iowait = 0, irq = 0, softirq = 0;
    if (!ok || std::sscanf(line, "cpu %llu %llu %llu %llu %llu %llu %llu", &user, &nice, &system, &idle, &iowait, &irq,
                           &softirq) != 7) {
        return -1;
    }
    return static_cast<int64_t>((user + nice + system + irq + softirq) * 10);  // USER_HZ is 100
}

// Adds the machine's busy time to an event where it can be read.
void AddBusy(Event* event) {
    const int64_t busy = MachineBusyMs();
    if (busy >= 0) event->Add("cpu", busy);
}

// The text's code page 932 form (best fit, '?' for what has none): what a byte-string program
// on a Japanese system sees, whatever the system code page here.
std::string Cp932Of(const std::wstring& text) {
    if (text.empty()) return std::string();
    const int length =
        WideCharToMultiByte(932, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string bytes(static_cast<size_t>(length), '\0');
    WideCharToMultiByte(932, 0, text.data(), static_cast<int>(text.size()), &bytes[0], length, nullptr, nullptr);
    return bytes;
}

void WriteError(const std::string& what, DWORD code) {
    Event event("error");
    event.Add("what", what).Add("code", static_cast<int64_t>(code));
    g_trace.Write(event);
}

// The window's text in UTF-16, through WM_GETTEXT (GetWindowText does not ask another process's
// controls). Wide, so that what is read never passes through this system's code page. false
// when the updater did not answer in time.
bool ReadText(HWND window, UINT timeoutMs, std::wstring* text) {
    DWORD_PTR length = 0;
    if (!SendMessageTimeoutW(window, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, timeoutMs, &length)) return false;
    std::vector<wchar_t> buffer(length + 1 < kMaxText ? length + 1 : kMaxText, L'\0');
    DWORD_PTR copied = 0;
    if (!SendMessageTimeoutW(window, WM_GETTEXT, buffer.size(), reinterpret_cast<LPARAM>(buffer.data()),
                             SMTO_ABORTIFHUNG, timeoutMs, &copied)) {
        return false;
    }
    text->assign(buffer.data(), copied < buffer.size() ? copied : buffer.size() - 1);
    return true;
}

// ---- Windows of the updater ----

struct Search {
    DWORD pid;
    std::vector<HWND> found;
};

BOOL CALLBACK CollectDialog(HWND window, LPARAM data) {
    Search* search = reinterpret_cast<Search*>(data);
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    wchar_t className[64] = {};
    GetClassNameW(window, className, 64);
    if (pid == search->pid && std::wstring(className) == L"#32770") search->found.push_back(window);
    return TRUE;
}

std::vector<HWND> DialogsOf(DWORD pid) {
    Search search{pid, {}};
    EnumWindows(CollectDialog, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

bool IsProgressWindow(HWND dialog) { return GetDlgItem(dialog, kStatusLabel) != nullptr; }

struct ProgressSample {
    bool present = false;
    bool visible = false;
    bool readable = false;  // label and bars were read (the updater answered in time)
    std::string label;
    int64_t tick = -1;
    int64_t overall = -1;
    RECT rect{};
};

bool ReadBar(HWND dialog, int id, UINT timeoutMs, int64_t* position) {
    DWORD_PTR value = 0;
    if (!SendMessageTimeoutW(GetDlgItem(dialog, id), kProgressGetPos, 0, 0, SMTO_ABORTIFHUNG, timeoutMs, &value)) {
        return false;
    }
    *position = static_cast<int64_t>(value);
    return true;
}

// readTexts false: presence, visibility and place only (no message sent to the updater).
ProgressSample SampleProgress(HWND dialog, UINT timeoutMs, bool readTexts = true) {
    ProgressSample sample;
    if (dialog == nullptr) return sample;
    sample.present = true;
    sample.visible = IsWindowVisible(dialog) != FALSE;
    GetWindowRect(dialog, &sample.rect);
    if (!readTexts) return sample;
    std::wstring label;
    sample.readable = ReadText(GetDlgItem(dialog, kStatusLabel), timeoutMs, &label) &&
                      ReadBar(dialog, kTickBar, timeoutMs, &sample.tick) &&
                      ReadBar(dialog, kOverallBar, timeoutMs, &sample.overall);
    if (sample.readable) sample.label = WideToUtf8(label);
    return sample;
}

bool SameWindowState(const ProgressSample& a, const ProgressSample& b) {
    return a.present == b.present && a.visible == b.visible && EqualRect(&a.rect, &b.rect);
}

void WriteProgress(const ProgressSample& sample, const std::string& at, int proc) {
    Event event("progress");
    event.Add("proc", static_cast<int64_t>(proc)).Add("at", at).Add("t", Elapsed()).Add("present", sample.present);
    if (sample.present) {
        event.Add("visible", sample.visible)
            .AddRaw("rect", "[" + std::to_string(sample.rect.left) + "," + std::to_string(sample.rect.top) + "," +
                                std::to_string(sample.rect.right) + "," + std::to_string(sample.rect.bottom) + "]")
            .Add("readable", sample.readable);
        if (sample.readable) {
            event.Add("label", sample.label).Add("tick", sample.tick).Add("overall", sample.overall);
            if (g_labelKinds.insert(sample.label.substr(0, sample.label.find_first_of(" :"))).second) AddBusy(&event);
        }
    }
    g_trace.Write(event);
}

HWND FindProgress(const std::vector<HWND>& dialogs) {
    for (HWND dialog : dialogs) {
        if (IsProgressWindow(dialog)) return dialog;
    }
    return nullptr;
}

// ---- Message boxes ----

struct IconSearch {
    bool found = false;
};

BOOL CALLBACK FindIcon(HWND child, LPARAM data) {
    wchar_t className[32] = {};
    GetClassNameW(child, className, 32);
    const LONG style = GetWindowLongW(child, GWL_STYLE);
    if (lstrcmpiW(className, L"Static") == 0 && (style & SS_TYPEMASK) == SS_ICON && IsWindowVisible(child)) {
        DWORD_PTR icon = 0;
        if (SendMessageTimeoutW(child, STM_GETICON, 0, 0, SMTO_ABORTIFHUNG, kBoxSendTimeoutMs, &icon) && icon != 0) {
            reinterpret_cast<IconSearch*>(data)->found = true;
        }
    }
    return TRUE;
}

struct Button {
    int id;
    const char* name;
};
const Button kButtons[] = {{IDOK, "OK"}, {IDCANCEL, "CANCEL"}, {IDYES, "YES"}, {IDNO, "NO"}};

bool HasButton(HWND box, int id) {
    HWND button = GetDlgItem(box, id);
    return button != nullptr && IsWindowVisible(button);
}

// Records the box; returns its text in UTF-16. root >= 0: the box of a descendant of that updater.
std::wstring RecordBox(HWND box, int number, int proc, int root) {
    std::wstring caption;
    std::wstring text;
    HWND textControl = GetDlgItem(box, kBoxText);
    // A thread that pumped no messages for seconds (a long load before the box) counts as hung
    // until its box's loop has run a while, and SMTO_ABORTIFHUNG then fails at once: retry.
    bool captionRead = false;
    bool textRead = false;
    for (int attempt = 0; attempt < kBoxReadAttempts && !(captionRead && textRead); ++attempt) {
        if (attempt > 0) Sleep(kPollMs);
        captionRead = captionRead || ReadText(box, kBoxSendTimeoutMs, &caption);
        textRead = textRead || (textControl != nullptr && ReadText(textControl, kBoxSendTimeoutMs, &text));
    }
    std::string buttons = "[";
    for (const Button& button : kButtons) {
        if (!HasButton(box, button.id)) continue;
        if (buttons.size() > 1) buttons += ",";
        buttons += JsonString(button.name);
    }
    buttons += "]";
    IconSearch icon;
    EnumChildWindows(box, FindIcon, reinterpret_cast<LPARAM>(&icon));

    Event event("box");
    event.Add("proc", static_cast<int64_t>(proc))
        .Add("n", static_cast<int64_t>(number))
        .Add("t", Elapsed())
        .Add("caption", WideToUtf8(caption))
        .Add("text", WideToUtf8(text))
        .AddRaw("buttons", buttons)
        .Add("icon", icon.found);
    if (root >= 0) event.Add("root", static_cast<int64_t>(root));
    if (!captionRead || !textRead) event.Add("read_failed", true);
    AddBusy(&event);
    g_trace.Write(event);
    return text;
}

void ProbeMutex(const std::wstring& name) {
    Event event("mutex_probe");
    event.Add("name", WideToUtf8(name)).Add("t", Elapsed());
    HANDLE mutex = OpenMutexW(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, name.c_str());
    event.Add("exists", mutex != nullptr);
    if (mutex != nullptr) {
        const DWORD wait = WaitForSingleObject(mutex, 0);
        const bool taken = wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED;
        event.Add("free", taken).Add("abandoned", wait == WAIT_ABANDONED);
        if (taken) ReleaseMutex(mutex);
        CloseHandle(mutex);
    }
    g_trace.Write(event);
}

// Presses a button as a click does: WM_COMMAND with the id, BN_CLICKED and the button's handle.
void PressButton(HWND box, int id) {
    PostMessageW(box, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(box, id)));
}

// Presses and releases one key as a keyboard does: the system queues it for the thread whose
// window has the focus in the foreground, whatever that thread is doing, and the window it goes to
// is the one with the focus when that thread takes it. Returns the inputs queued (2).
// alt: Alt held down around the key, as for Alt+F4 (4 inputs then).
UINT PressKey(uint16_t vk, bool alt = false) {
    INPUT inputs[4] = {};
    UINT count = 0;
    auto add = [&inputs, &count](uint16_t key, bool up) {
        inputs[count].type = INPUT_KEYBOARD;
        inputs[count].ki.wVk = key;
        inputs[count].ki.wScan = static_cast<WORD>(MapVirtualKeyW(key, MAPVK_VK_TO_VSC));
        inputs[count].ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
        ++count;
    };
    if (alt) add(VK_MENU, false);
    add(vk, false);
    add(vk, true);
    if (alt) add(VK_MENU, true);
    return SendInput(count, inputs, sizeof(INPUT));
}

// The first look-up of a key loads the keyboard layout from the display (tens of ms through an
// emulator): done before the run, so that a key meant to follow an answer at once does.
void LoadKeyboardLayout(const Scenario& scenario) {
    bool keys = !scenario.keys.empty();
    for (const BoxPlan& plan : scenario.boxes) keys = keys || plan.keyAfterVk != 0;
    if (keys) MapVirtualKeyW(VK_RETURN, MAPVK_VK_TO_VSC);
}

// keyAfter: a key pressed right after the button, as the player's second press while the box
// closes; it is queued before the updater can show its next box.
void Answer(HWND box, const std::string& answer, bool planned, int proc, uint16_t keyAfter = 0) {
    Event event("answer");
    event.Add("proc", static_cast<int64_t>(proc)).Add("answer", answer).Add("planned", planned).Add("t", Elapsed());
    AddBusy(&event);
    if (proc == 0 && g_firstAnswerAt < 0) g_firstAnswerAt = Elapsed();
    if (answer == "OK" || answer == "CANCEL" || answer == "YES" || answer == "NO") {
        const int id = answer == "OK" ? IDOK : answer == "CANCEL" ? IDCANCEL : answer == "YES" ? IDYES : IDNO;
        const bool present = HasButton(box, id);
        PressButton(box, id);
        if (g_answered != nullptr) SetEvent(g_answered);
        if (keyAfter != 0) {
            const DWORD posted = GetTickCount();
            const UINT sent = PressKey(keyAfter);
            event.Add("key_after_vk", static_cast<int64_t>(keyAfter))
                .Add("key_inputs", static_cast<int64_t>(sent))
                .Add("key_after_ms", static_cast<int64_t>(GetTickCount() - posted));
        }
        event.Add("via", "WM_COMMAND").Add("button_present", present);
    } else if (answer == "ESC") {
        event.Add("via", "WM_COMMAND IDCANCEL (as the dialog manager sends for Esc)");
        PressButton(box, IDCANCEL);
    } else if (answer == "ESCKEY") {
        event.Add("via", "WM_KEYDOWN/WM_KEYUP VK_ESCAPE posted to the box");
        PostMessageW(box, WM_KEYDOWN, VK_ESCAPE, 0x00010001);
        PostMessageW(box, WM_KEYUP, VK_ESCAPE, static_cast<LPARAM>(0xC0010001u));
    } else if (answer == "NONE") {
        event.Add("via", "none: the box stays up");
    } else {
        event.Add("via", "WM_CLOSE");
        PostMessageW(box, WM_CLOSE, 0, 0);
    }
    g_trace.Write(event);
}

// The answer to a box that the scenario did not plan: the first button a player could press.
std::string DefaultAnswer(HWND box) {
    if (HasButton(box, IDOK)) return "OK";
    if (HasButton(box, IDNO)) return "NO";
    if (HasButton(box, IDCANCEL)) return "CANCEL";
    return "CLOSE";
}

// ---- Set-up and clean-up ----

struct CreatedKey {
    HKEY root;
    std::wstring path;  // the outermost key this driver created; deleted with all below it
};

struct HeldFile {
    std::wstring path;
    HANDLE handle;
};

std::wstring Lower(std::wstring text) {
    CharLowerBuffW(&text[0], static_cast<DWORD>(text.size()));
    return text;
}

struct Resources {
    std::vector<CreatedKey> keys;
    std::vector<HANDLE> mutexes;
    std::vector<HeldFile> files;

    void ReleaseFiles() {
        for (const HeldFile& file : files) CloseHandle(file.handle);
        files.clear();
    }
    // Closes the held files whose path appears in text; returns how many.
    int ReleaseNamedIn(const std::wstring& text) {
        int released = 0;
        const std::wstring lowerText = Lower(text);
        for (auto it = files.begin(); it != files.end();) {
            if (lowerText.find(Lower(it->path)) != std::wstring::npos) {
                CloseHandle(it->handle);
                it = files.erase(it);
                ++released;
            } else {
                ++it;
            }
        }
        return released;
    }
    ~Resources() {
        ReleaseFiles();
        for (HANDLE mutex : mutexes) {
            ReleaseMutex(mutex);
            CloseHandle(mutex);
        }
        for (const CreatedKey& key : keys) RegDeleteTreeW(key.root, key.path.c_str());
    }
};

bool KeyExists(HKEY root, const std::wstring& path) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
}

bool SetUpRegistry(const RegistrySetup& setup, Resources* resources) {
    HKEY root = setup.hive == "HKCU" ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
    // Remember the outermost component that does not exist yet, to remove exactly what we add.
    std::wstring::size_type at = 0;
    for (;;) {
        const std::wstring::size_type slash = setup.subkey.find(L'\\', at);
        const std::wstring prefix = setup.subkey.substr(0, slash);
        if (!KeyExists(root, prefix)) {
            resources->keys.push_back(CreatedKey{root, prefix});
            break;
        }
        if (slash == std::wstring::npos) break;
        at = slash + 1;
    }
    HKEY key = nullptr;
    LONG status = RegCreateKeyExW(root, setup.subkey.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    if (status == ERROR_SUCCESS && setup.hasValue) {
        const DWORD bytes = static_cast<DWORD>((setup.data.size() + 1) * sizeof(wchar_t));
        status = RegSetValueExW(key, L"installdirectory", 0, REG_SZ, reinterpret_cast<const BYTE*>(setup.data.c_str()),
                                bytes);
    }
    if (key != nullptr) RegCloseKey(key);
    Event event("registry");
    event.Add("hive", setup.hive).Add("subkey", WideToUtf8(setup.subkey)).Add("status", static_cast<int64_t>(status));
    if (setup.hasValue) {
        event.Add("data", WideToUtf8(setup.data)).Add("cp932_bytes", static_cast<int64_t>(Cp932Of(setup.data).size()));
    }
    g_trace.Write(event);
    return status == ERROR_SUCCESS;
}

std::string Hex(const std::string& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (const char c : bytes) {
        hex += kDigits[(static_cast<unsigned char>(c) >> 4) & 0xF];
        hex += kDigits[static_cast<unsigned char>(c) & 0xF];
    }
    return hex;
}

// The folder's entries in listing order, "." and ".." left out, each with its name's code page
// 932 form (best fit, '?' for what has none: what a byte-string listing on a Japanese system
// gives), in hex too. cp932_error is what a byte-string listing there would fail with: its
// pattern does not fit MAX_PATH.
void RecordListing(const std::wstring& folder) {
    const std::wstring pattern = folder + L"\\*";
    const DWORD cp932Error = Cp932Of(pattern).size() >= MAX_PATH ? ERROR_FILENAME_EXCED_RANGE : 0;
    std::string cp932 = "[";
    std::string wide = "[";
    WIN32_FIND_DATAW w{};
    HANDLE find = FindFirstFileW(pattern.c_str(), &w);
    for (BOOL more = find != INVALID_HANDLE_VALUE; more; more = FindNextFileW(find, &w)) {
        const std::wstring name = w.cFileName;
        if (name == L"." || name == L"..") continue;
        const std::string isDir = (w.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? "true" : "false";
        if (wide.size() > 1) wide += ",";
        wide += "{\"name\":" + JsonString(WideToUtf8(name)) + ",\"dir\":" + isDir + "}";
        if (cp932Error != 0) continue;
        const std::string bytes = Cp932Of(name);
        if (cp932.size() > 1) cp932 += ",";
        cp932 += "{\"name\":" + JsonString(Cp932ToUtf8(bytes)) + ",\"hex\":" + JsonString(Hex(bytes)) +
                 ",\"dir\":" + isDir + "}";
    }
    if (find != INVALID_HANDLE_VALUE) FindClose(find);
    Event event("listing");
    event.Add("path", WideToUtf8(folder))
        .AddRaw("cp932", cp932 + "]")
        .Add("cp932_error", static_cast<int64_t>(cp932Error))
        .AddRaw("wide", wide + "]");
    g_trace.Write(event);
}

bool SetUp(const Scenario& scenario, Resources* resources) {
    for (const RegistrySetup& setup : scenario.registry) {
        if (!SetUpRegistry(setup, resources)) return false;
    }
    for (const std::wstring& name : scenario.heldMutexes) {
        HANDLE mutex = CreateMutexW(nullptr, TRUE, name.c_str());
        const DWORD error = GetLastError();
        if (mutex == nullptr || error == ERROR_ALREADY_EXISTS) {
            WriteError("cannot create the mutex " + WideToUtf8(name), error);
            if (mutex != nullptr) CloseHandle(mutex);
            return false;
        }
        resources->mutexes.push_back(mutex);
    }
    // An empty DACL (not a null one, which grants everyone everything) lets no other process open it.
    for (const std::wstring& name : scenario.deniedMutexes) {
        SECURITY_DESCRIPTOR descriptor;
        ACL acl;
        SECURITY_ATTRIBUTES security{sizeof security, &descriptor, FALSE};
        if (!InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) ||
            !InitializeAcl(&acl, sizeof acl, ACL_REVISION) || !SetSecurityDescriptorDacl(&descriptor, TRUE, &acl, FALSE)) {
            WriteError("cannot make the security descriptor for " + WideToUtf8(name), GetLastError());
            return false;
        }
        HANDLE mutex = CreateMutexW(&security, TRUE, name.c_str());
        const DWORD error = GetLastError();
        if (mutex == nullptr || error == ERROR_ALREADY_EXISTS) {
            WriteError("cannot create the mutex " + WideToUtf8(name), error);
            if (mutex != nullptr) CloseHandle(mutex);
            return false;
        }
        resources->mutexes.push_back(mutex);
    }
    for (const AttributeSetup& setup : scenario.attributes) {
        const DWORD attributes = setup.attributes != 0 ? setup.attributes : FILE_ATTRIBUTE_NORMAL;
        if (!SetFileAttributesW(setup.path.c_str(), attributes)) {
            WriteError("cannot set the attributes of " + WideToUtf8(setup.path), GetLastError());
            return false;
        }
    }
    for (const std::wstring& path : scenario.heldFiles) {
        HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            WriteError("cannot hold " + WideToUtf8(path), GetLastError());
            return false;
        }
        resources->files.push_back(HeldFile{path, file});
    }
    for (const std::wstring& folder : scenario.listings) RecordListing(folder);
    for (const std::wstring& path : scenario.shortPaths) {
        wchar_t shortForm[1024] = {};
        const DWORD length = GetShortPathNameW(path.c_str(), shortForm, 1024);
        Event event("short_path");
        event.Add("path", WideToUtf8(path)).Add("short", WideToUtf8(length != 0 && length < 1024 ? shortForm : L""));
        g_trace.Write(event);
    }
    return true;
}

void ReportAttributesAfter(const Scenario& scenario) {
    for (const std::wstring& path : scenario.attributesAfter) {
        const DWORD attributes = GetFileAttributesW(path.c_str());
        Event event("attributes");
        event.Add("path", WideToUtf8(path)).Add("exists", attributes != INVALID_FILE_ATTRIBUTES);
        if (attributes != INVALID_FILE_ATTRIBUTES) {
            event.Add("readonly", (attributes & FILE_ATTRIBUTE_READONLY) != 0)
                .Add("hidden", (attributes & FILE_ATTRIBUTE_HIDDEN) != 0)
                .Add("system", (attributes & FILE_ATTRIBUTE_SYSTEM) != 0)
                .Add("value", static_cast<int64_t>(attributes));
        }
        g_trace.Write(event);
    }
}

void WriteStart(const Scenario& scenario) {
    HDC screen = GetDC(nullptr);
    const int width = GetDeviceCaps(screen, HORZRES);
    const int height = GetDeviceCaps(screen, VERTRES);
    ReleaseDC(nullptr, screen);
    Event event("start");
    event.Add("acp", static_cast<int64_t>(GetACP()))
        .Add("driver_bits", static_cast<int64_t>(sizeof(void*) * 8))
        .AddRaw("screen", "[" + std::to_string(width) + "," + std::to_string(height) + "]")
        .AddRaw("metrics", "[" + std::to_string(GetSystemMetrics(SM_CXSCREEN)) + "," +
                               std::to_string(GetSystemMetrics(SM_CYSCREEN)) + "]")
        .Add("updater", WideToUtf8(scenario.updater))
        .Add("workdir", WideToUtf8(scenario.workdir))
        // A code page 932 text made by this process and read back, proving the round trip.
        .Add("cp932_check", Cp932ToUtf8("\x8a\x6d\x94\x46"));
    g_trace.Write(event);
}

// The updater's handle count and memory figures, as a leak would show them across runs.
void RecordUsage(HANDLE process, int proc) {
    Event event("usage");
    event.Add("proc", static_cast<int64_t>(proc)).Add("t", Elapsed());
    DWORD handles = 0;
    if (GetProcessHandleCount(process, &handles)) event.Add("handles", static_cast<int64_t>(handles));
    PROCESS_MEMORY_COUNTERS memory{};
    memory.cb = sizeof memory;
    if (K32GetProcessMemoryInfo(process, &memory, sizeof memory)) {
        event.Add("peak_working_set", static_cast<int64_t>(memory.PeakWorkingSetSize))
            .Add("working_set", static_cast<int64_t>(memory.WorkingSetSize))
            .Add("peak_pagefile", static_cast<int64_t>(memory.PeakPagefileUsage));
    }
    g_trace.Write(event);
}

// What a box's plan does to the world around the updater: files held, deleted or moved away.
void RunWorldActions(const BoxPlan& plan, Resources* resources, HANDLE process, int proc) {
    if (plan.usage) RecordUsage(process, proc);
    for (const std::wstring& path : plan.holdPaths) {
        HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        Event event("held");
        event.Add("path", WideToUtf8(path)).Add("ok", file != INVALID_HANDLE_VALUE);
        g_trace.Write(event);
        if (file != INVALID_HANDLE_VALUE) resources->files.push_back(HeldFile{path, file});
    }
    for (const std::wstring& path : plan.deletePaths) {
        Event event("deleted");
        event.Add("path", WideToUtf8(path)).Add("ok", DeleteFileW(path.c_str()) != FALSE);
        g_trace.Write(event);
    }
    for (const auto& rename : plan.renames) {
        Event event("renamed");
        event.Add("from", WideToUtf8(rename.first)).Add("to", WideToUtf8(rename.second))
            .Add("ok", MoveFileW(rename.first.c_str(), rename.second.c_str()) != FALSE);
        g_trace.Write(event);
    }
}

// One updater process, or a process descended from one, and where it stands in its plan.
struct Updater {
    int index = 0;
    HANDLE process = nullptr;
    DWORD pid = 0;
    // A descendant's boxes take their answers from its root updater's plan (that one's nextPlan).
    int root = 0;     // the updater it descends from; its own index for an updater
    int parent = -1;  // the process that started a descendant
    int depth = 0;    // 0 an updater, 1 its child, 2 a grandchild...
    bool reported = true;  // a descendant's "child" event written
    int64_t foundAt = -1;
    std::wstring image;
    const std::vector<BoxPlan>* plans = nullptr;
    size_t nextPlan = 0;
    int boxes = 0;
    bool ended = false;
    std::set<HWND> seen;
    ProgressSample last;
    HWND progress = nullptr;
    int64_t progressSeenAt = -1;  // when the progress window was first seen
    // A box whose answer waits (together, or launch until the launched updater ended).
    HWND heldBox = nullptr;
    const BoxPlan* heldPlan = nullptr;
    size_t launched = 0;  // index of the updater a held launch box waits for
};

// The process's TokenElevationType (1 default, 2 full, 3 limited), -1 when it cannot be read.
int64_t ElevationTypeOf(HANDLE process) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(process, TOKEN_QUERY, &token)) return -1;
    TOKEN_ELEVATION_TYPE type = TokenElevationTypeDefault;
    DWORD size = 0;
    const BOOL read = GetTokenInformation(token, TokenElevationType, &type, sizeof type, &size);
    CloseHandle(token);
    return read ? static_cast<int64_t>(type) : -1;
}

// The limited token linked to this process's full one, as a primary token to start a process
// with: a standard player's rights. Null, the error recorded, when there is none.
HANDLE LimitedPrimaryToken() {
    HANDLE own = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY | TOKEN_DUPLICATE, &own)) {
        WriteError("cannot open the driver's token", GetLastError());
        return nullptr;
    }
    TOKEN_LINKED_TOKEN linked{};
    DWORD size = 0;
    HANDLE primary = nullptr;
    if (!GetTokenInformation(own, TokenLinkedToken, &linked, sizeof linked, &size)) {
        WriteError("the driver's token has no linked token", GetLastError());
    } else {
        if (!DuplicateTokenEx(linked.LinkedToken, TOKEN_ALL_ACCESS, nullptr, SecurityImpersonation, TokenPrimary,
                              &primary)) {
            WriteError("cannot make the linked token a primary token", GetLastError());
            primary = nullptr;
        }
        CloseHandle(linked.LinkedToken);
    }
    CloseHandle(own);
    return primary;
}

// Creates an updater, suspended; returns its main thread for the caller to resume, or null
// when it cannot be started.
HANDLE CreateUpdater(const Scenario& scenario, const std::vector<BoxPlan>* plans, std::vector<Updater>* updaters) {
    std::wstring commandLine = L"\"" + scenario.updater + L"\"";
    if (!scenario.arguments.empty()) commandLine += L" " + scenario.arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    BOOL created = FALSE;
    DWORD error = 0;
    if (scenario.limitedToken) {
        HANDLE token = LimitedPrimaryToken();
        if (token == nullptr) return nullptr;
        created = CreateProcessAsUserW(token, scenario.updater.c_str(), &commandLine[0], nullptr, nullptr, FALSE,
                                       CREATE_SUSPENDED, nullptr, scenario.workdir.c_str(), &startup, &process);
        error = GetLastError();
        CloseHandle(token);
    } else {
        created = CreateProcessW(scenario.updater.c_str(), &commandLine[0], nullptr, nullptr, FALSE, CREATE_SUSPENDED,
                                 nullptr, scenario.workdir.c_str(), &startup, &process);
        error = GetLastError();
    }
    if (!created) {
        WriteError("cannot start the updater", error);
        return nullptr;
    }
    // Each process it starts joins the job too: the job's count tells when to look for them.
    // Without it they are still looked for every second: noted, not an error of the run.
    if (g_runJob != nullptr && !AssignProcessToJobObject(g_runJob, process.hProcess)) {
        Event unjobbed("job_unavailable");
        unjobbed.Add("proc", static_cast<int64_t>(updaters->size())).Add("error", static_cast<int64_t>(GetLastError()));
        g_trace.Write(unjobbed);
    }
    Updater updater;
    updater.index = static_cast<int>(updaters->size());
    updater.root = updater.index;
    updater.process = process.hProcess;
    updater.pid = process.dwProcessId;
    updater.plans = plans;
    updaters->push_back(updater);
    Event event("started");
    event.Add("proc", static_cast<int64_t>(updater.index))
        .Add("pid", static_cast<int64_t>(updater.pid))
        .Add("token", scenario.limitedToken ? "limited" : "full")
        .Add("elevation_type", ElevationTypeOf(process.hProcess));
    g_trace.Write(event);
    return process.hThread;
}

void Resume(HANDLE thread) {
    ResumeThread(thread);
    CloseHandle(thread);
}

void WriteExit(const std::vector<Updater>& updaters, size_t which) {
    const Updater& updater = updaters[which];
    const Updater& owner = updaters[static_cast<size_t>(updater.root)];
    DWORD code = 0;
    GetExitCodeProcess(updater.process, &code);
    Event event("exit");
    event.Add("proc", static_cast<int64_t>(updater.index))
        .Add("t", Elapsed())
        .Add("code", static_cast<int64_t>(static_cast<int32_t>(code)))
        .Add("unsigned", static_cast<int64_t>(code))
        .Add("boxes", static_cast<int64_t>(updater.boxes))
        .Add("unanswered_plans", static_cast<int64_t>(owner.plans->size() - owner.nextPlan));
    if (updater.depth > 0) event.Add("root", static_cast<int64_t>(updater.root));
    AddBusy(&event);
    g_trace.Write(event);
}

// Records the new boxes and the progress window of one updater and answers what its plan allows.
// Returns false when a launched updater cannot be started.
bool Visit(const Scenario& scenario, Resources* resources, std::vector<Updater>* updaters, size_t which) {
    Updater& u = (*updaters)[which];
    // A descendant answers from its root updater's plan: one plan for the whole family.
    Updater& owner = (*updaters)[static_cast<size_t>(u.root)];
    size_t roots = 0;
    for (const Updater& other : *updaters) roots += other.depth == 0 ? 1 : 0;
    const bool single = roots == 1 && scenario.launchedBoxes.empty() && !scenario.presenceOnly;
    const std::vector<HWND> dialogs = DialogsOf(u.pid);
    HWND progress = FindProgress(dialogs);
    if (progress != nullptr && u.progressSeenAt < 0) u.progressSeenAt = Elapsed();
    u.progress = progress;
    // With several updaters only the window's presence is sampled: reading its texts costs a
    // timed-out message while an updater copies.
    ProgressSample now = SampleProgress(progress, kPollSendTimeoutMs, single);
    const bool textsChanged =
        now.readable &&
        (!u.last.readable || now.label != u.last.label || now.tick != u.last.tick || now.overall != u.last.overall);
    if (!SameWindowState(now, u.last) || textsChanged) {
        WriteProgress(now, "change", u.index);
        if (now.readable || !SameWindowState(now, u.last)) u.last = now;
    }

    for (HWND box : dialogs) {
        if (box == progress || u.seen.count(box) != 0 || !IsWindowVisible(box)) continue;
        u.seen.insert(box);
        ++u.boxes;
        const int64_t appearedAt = Elapsed();
        const std::wstring text = RecordBox(box, u.boxes, u.index, u.depth > 0 ? u.root : -1);
        WriteProgress(SampleProgress(FindProgress(DialogsOf(u.pid)), kBoxSendTimeoutMs, single),
                      "box " + std::to_string(u.boxes), u.index);
        if (owner.nextPlan >= owner.plans->size()) {
            Answer(box, DefaultAnswer(box), false, u.index);
            continue;
        }
        const BoxPlan& plan = (*owner.plans)[owner.nextPlan++];
        if (plan.releaseFiles) {
            resources->ReleaseFiles();
            Event event("files_released");
            g_trace.Write(event);
        }
        if (plan.releaseNamed) {
            Event event("files_released");
            event.Add("count", static_cast<int64_t>(resources->ReleaseNamedIn(text)));
            g_trace.Write(event);
        }
        for (const std::wstring& name : plan.probeMutexes) ProbeMutex(name);
        RunWorldActions(plan, resources, u.process, u.index);
        if (plan.move) {
            SetWindowPos(box, nullptr, plan.moveX, plan.moveY, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        }
        // Bounded by the run's deadline: past it the next pass records the timeout.
        while (!plan.waitFor.empty() && GetFileAttributesW(plan.waitFor.c_str()) == INVALID_FILE_ATTRIBUTES &&
               static_cast<DWORD>(Elapsed()) <= scenario.timeoutMs) {
            Sleep(kPollMs);
        }
        if (!plan.waitFor.empty() && GetFileAttributesW(plan.waitFor.c_str()) == INVALID_FILE_ATTRIBUTES) continue;
        if (plan.waitMs != 0) {
            // Left up for a while: whatever answers it meanwhile is not this driver.
            while (Elapsed() < appearedAt + static_cast<int64_t>(plan.waitMs) &&
                   static_cast<DWORD>(Elapsed()) <= scenario.timeoutMs) {
                Sleep(kPollMs);
            }
            Event alive("box_alive");
            alive.Add("proc", static_cast<int64_t>(u.index))
                .Add("n", static_cast<int64_t>(u.boxes))
                .Add("after_ms", Elapsed() - appearedAt)
                .Add("alive", IsWindow(box) != FALSE && IsWindowVisible(box) != FALSE);
            g_trace.Write(alive);
        }
        if (plan.together || plan.launch) {
            u.heldBox = box;
            u.heldPlan = &plan;
            if (plan.launch) {
                const size_t launched = updaters->size();
                // May move the vector: u is not used after this.
                HANDLE thread = CreateUpdater(scenario, &scenario.launchedBoxes, updaters);
                if (thread == nullptr) return false;
                (*updaters)[which].launched = launched;
                Resume(thread);
            }
            return true;  // the rest of its boxes waits for the next pass
        }
        Answer(box, plan.answer, true, u.index, plan.keyAfterVk);
    }
    return true;
}

bool WaitsForChild(const std::vector<Updater>& updaters, const Updater& u) {
    for (const Updater& other : updaters) {
        if (other.parent == u.index && !other.ended) return true;
    }
    return false;
}

// Answers the held boxes whose condition has come: a launch box once its updater ended; the
// together boxes once every running updater holds one (a process waiting for its child counts
// as its child).
void AnswerHeld(std::vector<Updater>* updaters) {
    bool allTogether = true;
    bool anyTogether = false;
    for (Updater& u : *updaters) {
        if (u.ended || WaitsForChild(*updaters, u)) continue;
        const bool together = u.heldBox != nullptr && u.heldPlan->together;
        anyTogether = anyTogether || together;
        allTogether = allTogether && together;
    }
    for (Updater& u : *updaters) {
        if (u.ended || u.heldBox == nullptr) continue;
        const bool due = u.heldPlan->together ? allTogether && anyTogether : (*updaters)[u.launched].ended;
        if (!due) continue;
        Answer(u.heldBox, u.heldPlan->answer, true, u.index);
        u.heldBox = nullptr;
        u.heldPlan = nullptr;
    }
}

void CloseAll(std::vector<Updater>* updaters, bool terminate) {
    for (Updater& u : *updaters) {
        if (terminate && !u.ended) {
            TerminateProcess(u.process, 0xDEAD);
            WaitForSingleObject(u.process, 5000);
        }
        CloseHandle(u.process);
    }
}

// ---- Processes the updaters start ----

uint64_t CreatedAt(HANDLE process) {
    FILETIME created{};
    FILETIME exited{};
    FILETIME kernel{};
    FILETIME user{};
    if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) return 0;
    return (static_cast<uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

int FollowedIndex(const std::vector<Updater>& updaters, DWORD pid) {
    for (const Updater& u : updaters) {
        if (u.pid == pid) return u.index;
    }
    return -1;
}

struct ProcessEntry {
    DWORD pid;
    DWORD parent;
    std::wstring image;
};

// Pids that could not be opened, recorded once each.
std::set<DWORD> g_unfollowed;

// Processes started in the run's job so far (the updaters and every process started inside it),
// -1 when it cannot be read.
int64_t JobProcesses() {
    JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting{};
    if (g_runJob == nullptr ||
        !QueryInformationJobObject(g_runJob, JobObjectBasicAccountingInformation, &accounting, sizeof accounting,
                                   nullptr)) {
        return -1;
    }
    return static_cast<int64_t>(accounting.TotalProcesses);
}

// The processes of the run as the job counted them and as followed, so that a process started
// and ended between two looks is still counted.
void WriteProcessCount(const std::vector<Updater>& updaters) {
    int64_t roots = 0;
    for (const Updater& u : updaters) roots += u.depth == 0 ? 1 : 0;
    Event event("processes");
    event.Add("job_total", JobProcesses())
        .Add("updaters", roots)
        .Add("descendants_followed", static_cast<int64_t>(updaters.size()) - roots);
    g_trace.Write(event);
}

// Adds the process to the followed ones as a child of the followed process parent. false when it
// cannot be opened or is older than that parent (its parent id then names an earlier process
// whose id the parent reused).
bool AddDescendant(std::vector<Updater>* updaters, int parent, const ProcessEntry& entry) {
    if (g_unfollowed.count(entry.pid) != 0) return false;
    HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION | PROCESS_TERMINATE, FALSE, entry.pid);
    if (process == nullptr) {
        g_unfollowed.insert(entry.pid);
        Event event("child_unopened");
        event.Add("parent", static_cast<int64_t>(parent))
            .Add("pid", static_cast<int64_t>(entry.pid))
            .Add("image", WideToUtf8(entry.image))
            .Add("error", static_cast<int64_t>(GetLastError()))
            .Add("t", Elapsed());
        g_trace.Write(event);
        return false;
    }
    const Updater& from = (*updaters)[static_cast<size_t>(parent)];
    if (CreatedAt(process) < CreatedAt(from.process)) {
        g_unfollowed.insert(entry.pid);
        CloseHandle(process);
        return false;
    }
    Updater child;
    child.index = static_cast<int>(updaters->size());
    child.root = from.root;
    child.parent = parent;
    child.depth = from.depth + 1;
    child.reported = false;
    child.foundAt = Elapsed();
    child.image = entry.image;
    child.process = process;
    child.pid = entry.pid;
    child.plans = from.plans;
    updaters->push_back(child);
    return true;
}

// Follows every process started by a followed one. The parents' handles stay open, so their ids
// are not reused meanwhile.
void FollowDescendants(std::vector<Updater>* updaters) {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return;
    std::vector<ProcessEntry> entries;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        entries.push_back(ProcessEntry{entry.th32ProcessID, entry.th32ParentProcessID, entry.szExeFile});
    }
    CloseHandle(snapshot);
    // A grandchild may come before its parent in the snapshot: repeated until a pass adds none.
    for (bool added = true; added;) {
        added = false;
        for (const ProcessEntry& e : entries) {
            if (FollowedIndex(*updaters, e.pid) >= 0) continue;
            const int parent = FollowedIndex(*updaters, e.parent);
            if (parent >= 0 && AddDescendant(updaters, parent, e)) added = true;
        }
    }
}

// The process's image file name, without its folder; empty while Wine does not know it yet (a
// process still starting).
std::wstring ImageNameOf(HANDLE process) {
    wchar_t path[1024] = {};
    DWORD length = 1024;
    if (!QueryFullProcessImageNameW(process, 0, path, &length) || length == 0 || length >= 1024) return L"";
    const std::wstring full(path, length);
    const size_t slash = full.find_last_of(L"\\/");
    return slash == std::wstring::npos ? full : full.substr(slash + 1);
}

// Writes the "child" event of each descendant once its image is known, or it has ended, or
// kImageWaitMs have passed since it was found; all of them when force is set.
void ReportDescendants(std::vector<Updater>* updaters, bool force) {
    for (Updater& u : *updaters) {
        if (u.reported) continue;
        const std::wstring image = ImageNameOf(u.process);
        const bool ended = WaitForSingleObject(u.process, 0) == WAIT_OBJECT_0;
        if (image.empty() && !ended && !force && Elapsed() - u.foundAt < kImageWaitMs) continue;
        u.reported = true;
        if (!image.empty()) u.image = image;  // the snapshot may have caught it before Wine knew its image
        Event event("child");
        event.Add("proc", static_cast<int64_t>(u.index))
            .Add("parent", static_cast<int64_t>(u.parent))
            .Add("root", static_cast<int64_t>(u.root))
            .Add("depth", static_cast<int64_t>(u.depth))
            .Add("pid", static_cast<int64_t>(u.pid))
            .Add("image", WideToUtf8(u.image))
            .Add("elevation_type", ElevationTypeOf(u.process))
            .Add("t", u.foundAt);
        g_trace.Write(event);
    }
}

// The crash of the first updater: terminated killAfterMs after its first box was answered.
void KillIfDue(const Scenario& scenario, std::vector<Updater>* updaters) {
    if (scenario.killAfterMs == 0 || g_firstAnswerAt < 0 || updaters->empty()) return;
    Updater& u = (*updaters)[0];
    if (u.ended || Elapsed() < g_firstAnswerAt + static_cast<int64_t>(scenario.killAfterMs)) return;
    const bool done = TerminateProcess(u.process, 0xDEAD) != FALSE;
    Event event("killed");
    event.Add("proc", static_cast<int64_t>(0)).Add("t", Elapsed()).Add("after_answer", Elapsed() - g_firstAnswerAt)
        .Add("ok", done);
    g_trace.Write(event);
    g_firstAnswerAt = INT64_MAX / 2;  // once
}

// Watches one file from its own thread, as closely as the machine allows, and terminates the
// updater once the copy has rewritten the file up to the size: the kill lands inside that file's
// copy. The main loop writes the event (the trace is not shared between threads).
struct SizeWatch {
    std::wstring path;
    uint64_t size = 0;
    HANDLE process = nullptr;
    HANDLE stop = nullptr;
    volatile LONG fired = 0;
    volatile LONG64 seen = 0;  // the file's size when it fired
};

uint64_t FileSizeOf(const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return 0;
    return (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

DWORD WINAPI WatchSize(void* parameter) {
    SizeWatch* watch = static_cast<SizeWatch*>(parameter);
    // The file as installed may be longer than the size aimed at, and the copy truncates and
    // regrows it faster than this thread may look: any size but the installed one is the copy's.
    const uint64_t installed = FileSizeOf(watch->path);
    while (WaitForSingleObject(watch->stop, 0) == WAIT_TIMEOUT) {
        const uint64_t size = FileSizeOf(watch->path);
        if (size != installed && size >= watch->size) {
            TerminateProcess(watch->process, 0xDEAD);
            watch->seen = static_cast<LONG64>(size);
            InterlockedExchange(&watch->fired, 1);
            return 0;
        }
        Sleep(0);
    }
    return 0;
}

// ---- What the desktop does to the updater ----

// Asks IsHungAppWindow of the progress window from its own thread, so that nothing the main loop
// waits for (a box left up, a slow read) makes it miss a moment. The main loop writes the event.
HANDLE StartWatcher(LPTHREAD_START_ROUTINE routine, void* parameter) {
    g_watcherStarted = true;
    return CreateThread(nullptr, 0, routine, parameter, 0, nullptr);
}

struct HungWatch {
    DWORD pid = 0;
    HANDLE process = nullptr;
    HANDLE stop = nullptr;
    HANDLE thread = nullptr;
    int64_t polls = 0;
    int64_t hung = 0;
    int64_t longestMs = 0;
    int64_t firstHungAt = -1;
    int64_t appearedAt = -1;
    int64_t goneAt = -1;
};

DWORD WINAPI WatchHung(void* parameter) {
    HungWatch* watch = static_cast<HungWatch*>(parameter);
    HWND window = nullptr;
    int64_t streakFrom = -1;
    int64_t closeUntil = -1;  // after an answer: asked every millisecond until then
    const HANDLE handles[] = {watch->process, watch->stop, g_answered};
    for (;;) {
        const DWORD woke = WaitForMultipleObjects(3, handles, FALSE, Elapsed() < closeUntil ? 1 : kHungPollMs);
        if (woke == WAIT_OBJECT_0 + 2) {
            closeUntil = Elapsed() + kAnswerWatchMs;
        } else if (woke != WAIT_TIMEOUT) {
            break;  // the updater ended, the watch was stopped, or the wait failed
        }
        const int64_t now = Elapsed();
        if (window == nullptr) {
            window = FindProgress(DialogsOf(watch->pid));
            if (window == nullptr) continue;
            watch->appearedAt = now;
        }
        if (!IsWindow(window)) break;
        ++watch->polls;
        watch->goneAt = now;
        if (IsHungAppWindow(window)) {
            ++watch->hung;
            if (watch->firstHungAt < 0) watch->firstHungAt = now;
            if (streakFrom < 0) streakFrom = now;
            if (now - streakFrom > watch->longestMs) watch->longestMs = now - streakFrom;
        } else if (streakFrom >= 0) {
            if (now - streakFrom > watch->longestMs) watch->longestMs = now - streakFrom;
            streakFrom = -1;
        }
    }
    return 0;
}

void StartHungWatch(const Scenario& scenario, const Updater& u, HungWatch* watch) {
    if (!scenario.watchHung) return;
    watch->pid = u.pid;
    DuplicateHandle(GetCurrentProcess(), u.process, GetCurrentProcess(), &watch->process, 0, FALSE,
                    DUPLICATE_SAME_ACCESS);
    watch->stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    g_answered = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    watch->thread = StartWatcher(WatchHung, watch);
}

void FinishHungWatch(HungWatch* watch) {
    if (watch->thread == nullptr) return;
    SetEvent(watch->stop);
    WaitForSingleObject(watch->thread, INFINITE);
    CloseHandle(watch->thread);
    CloseHandle(watch->stop);
    CloseHandle(watch->process);
    CloseHandle(g_answered);
    g_answered = nullptr;
    watch->thread = nullptr;
    Event event("hung_watch");
    event.Add("proc", static_cast<int64_t>(0))
        .Add("interval_ms", static_cast<int64_t>(kHungPollMs))
        .Add("polls", watch->polls)
        .Add("hung", watch->hung)
        .Add("longest_hung_ms", watch->longestMs)
        .Add("first_hung_t", watch->firstHungAt)
        .Add("window_from", watch->appearedAt)
        .Add("window_until", watch->goneAt)
        .Add("window_ms", watch->appearedAt < 0 ? 0 : watch->goneAt - watch->appearedAt);
    g_trace.Write(event);
}

bool Due(const Trigger& trigger, const Updater& u) {
    if (!trigger.set || u.progress == nullptr || !IsWindow(u.progress)) return false;
    if (!trigger.label.empty()) return u.last.readable && u.last.label.find(trigger.label) != std::string::npos;
    return Elapsed() >= u.progressSeenAt + static_cast<int64_t>(trigger.afterMs);
}

std::string HexHandle(HWND window) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%lx", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(window)));
    return text;
}

bool AnyBoxUp(const Updater& u) {
    for (HWND dialog : DialogsOf(u.pid)) {
        if (dialog != u.progress && IsWindowVisible(dialog)) return true;
    }
    return false;
}

// The key typed into the progress window during the copy: that window is made the foreground
// first, as the player's click on it would.
void SendKeyToProgress(const Updater& u, const KeyPlan& key) {
    HWND target = u.progress;
    const bool asked = SetForegroundWindow(target) != FALSE;
    for (int i = 0; i < 100 && GetForegroundWindow() != target; ++i) Sleep(10);
    Event event("key_sent");
    event.Add("proc", static_cast<int64_t>(u.index))
        .Add("t", Elapsed())
        .Add("vk", static_cast<int64_t>(key.vk))
        .Add("alt", key.alt)
        .Add("via", "SendInput")
        .Add("window", HexHandle(target))
        .Add("foreground_asked", asked)
        .Add("foreground_is_progress", GetForegroundWindow() == target)
        .Add("box_up", AnyBoxUp(u))
        .Add("label", u.last.readable ? u.last.label : std::string());
    const UINT sent = PressKey(key.vk, key.alt);
    event.Add("inputs", static_cast<int64_t>(sent));
    if (sent != (key.alt ? 4u : 2u)) event.Add("error", static_cast<int64_t>(GetLastError()));
    g_trace.Write(event);
}

// Close requests posted to the first updater's progress window, and how the window took them.
struct CloseWatch {
    HWND window = nullptr;  // the progress window the first request went to
    int posts = 0;
    int boxesAtFirstPost = 0;
    std::vector<std::pair<int64_t, int>> checks;  // (when due, the request's number)
    bool endWritten = false;
    bool hiddenSeen = false;
    bool lastVisible = false;
    int64_t lastLookAt = -1;
    std::string lastLabel;
    // A look that found the window hidden counts once a later look finds the window still there:
    // DestroyWindow hides a window before it removes it, so a hidden look just before the window
    // went away is its destruction's.
    int64_t hiddenLookAt = -1;
    std::string hiddenLabel;
};

void CommitHiddenLook(CloseWatch* watch) {
    if (watch->hiddenLookAt < 0) return;
    watch->hiddenSeen = true;
    watch->lastVisible = false;
    watch->lastLookAt = watch->hiddenLookAt;
    watch->lastLabel = watch->hiddenLabel;
    watch->hiddenLookAt = -1;
}

void PostClose(const Updater& u, const ClosePlan& plan, CloseWatch* watch) {
    HWND target = u.progress;
    const bool visible = IsWindowVisible(target) != FALSE;
    const BOOL posted = plan.sysCommand ? PostMessageW(target, WM_SYSCOMMAND, SC_CLOSE, 0)
                                        : PostMessageW(target, WM_CLOSE, 0, 0);
    const DWORD error = posted ? 0 : GetLastError();
    ++watch->posts;
    if (watch->window == nullptr) {
        watch->window = target;
        watch->boxesAtFirstPost = u.boxes;
        watch->lastVisible = visible;
        watch->lastLookAt = Elapsed();
    }
    watch->checks.emplace_back(Elapsed() + kCloseCheckMs, watch->posts);
    Event event("close_posted");
    event.Add("proc", static_cast<int64_t>(u.index))
        .Add("n", static_cast<int64_t>(watch->posts))
        .Add("t", Elapsed())
        .Add("message", plan.sysCommand ? "WM_SYSCOMMAND SC_CLOSE" : "WM_CLOSE")
        .Add("window", HexHandle(target))
        .Add("ok", posted != FALSE)
        .Add("visible", visible)
        .Add("label", u.last.readable ? u.last.label : std::string());
    if (!posted) event.Add("error", static_cast<int64_t>(error));
    g_trace.Write(event);
}

// Looks at the window after the close requests: each request's check once due (all of them when
// final: the run is over), and the last look before the copy was over.
void WatchClose(const Updater& u, CloseWatch* watch, bool final) {
    if (watch->window == nullptr) return;
    const int64_t now = Elapsed();
    const bool present = IsWindow(watch->window) != FALSE;
    const bool visible = present && IsWindowVisible(watch->window) != FALSE;
    for (auto it = watch->checks.begin(); it != watch->checks.end();) {
        if (!final && now < it->first) {
            ++it;
            continue;
        }
        Event event("close_check");
        event.Add("proc", static_cast<int64_t>(u.index))
            .Add("at", "500ms")
            .Add("n", static_cast<int64_t>(it->second))
            .Add("t", now)
            .Add("after_ms", now - (it->first - kCloseCheckMs))
            .Add("present", present)
            .Add("visible", visible);
        g_trace.Write(event);
        it = watch->checks.erase(it);
    }
    if (watch->endWritten) return;
    const char* over = nullptr;  // why the copy counts as over
    if (!present) {
        over = "window gone";
    } else if (u.boxes > watch->boxesAtFirstPost) {
        over = "box";
    } else if (u.ended || final) {
        over = "updater ended";
    }
    if (over == nullptr) {
        CommitHiddenLook(watch);
        const std::string label = u.last.readable ? u.last.label : watch->lastLabel;
        if (visible) {
            watch->lastVisible = true;
            watch->lastLookAt = now;
            watch->lastLabel = label;
        } else {
            watch->hiddenLookAt = now;
            watch->hiddenLabel = label;
        }
        return;
    }
    const bool destructionHide = present == false && watch->hiddenLookAt >= 0;
    if (!destructionHide) CommitHiddenLook(watch);
    watch->endWritten = true;
    Event event("close_check");
    event.Add("proc", static_cast<int64_t>(u.index))
        .Add("at", "end")
        .Add("t", now)
        .Add("why", over)
        .Add("looked_at", watch->lastLookAt)
        .Add("visible", watch->lastVisible)
        .Add("label", watch->lastLabel)
        .Add("hidden_seen", watch->hiddenSeen);
    if (destructionHide) event.Add("hidden_as_destroyed_at", watch->hiddenLookAt);
    g_trace.Write(event);
}

// Another program overwrites a file of the update: opened for writing with all sharing, as an
// editor or a second copy would, and given new content.
void Rewrite(const Updater& u, const RewritePlan& plan) {
    static const char kContent[] = "rewritten\n";
    const DWORD size = sizeof kContent - 1;
    Event event("rewrite");
    event.Add("proc", static_cast<int64_t>(u.index))
        .Add("t", Elapsed())
        .Add("path", WideToUtf8(plan.path))
        .Add("label", u.last.readable ? u.last.label : std::string());
    const char* step = nullptr;
    DWORD error = 0;
    HANDLE file = CreateFileW(plan.path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        step = "open";
        error = GetLastError();
    } else {
        DWORD written = 0;
        if (!WriteFile(file, kContent, size, &written, nullptr) || written != size) {
            step = "write";
            error = GetLastError();
        } else if (!SetEndOfFile(file)) {
            step = "truncate";
            error = GetLastError();
        }
        CloseHandle(file);
    }
    event.Add("ok", step == nullptr);
    if (step != nullptr) event.Add("step", step).Add("error", static_cast<int64_t>(error));
    g_trace.Write(event);
}

// wineboot, 64-bit where this driver runs under WoW64 (the 32-bit one only starts the 64-bit one,
// a second process start through an emulator).
std::wstring WinebootPath() {
    const std::wstring native = L"C:\\windows\\sysnative\\wineboot.exe";
    if (GetFileAttributesW(native.c_str()) != INVALID_FILE_ATTRIBUTES) return native;
    wchar_t system[MAX_PATH] = {};
    GetSystemDirectoryW(system, MAX_PATH);
    return std::wstring(system) + L"\\wineboot.exe";
}

HANDLE StartWineboot(const wchar_t* arguments, DWORD* pid) {
    const std::wstring path = WinebootPath();
    std::wstring commandLine = L"\"" + path + L"\" " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(path.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process)) {
        return nullptr;
    }
    CloseHandle(process.hThread);
    *pid = process.dwProcessId;
    return process.hProcess;
}

// What merely starting wineboot costs here (through an emulator, seconds): the figure the
// session end's own time is read against.
void TimeWinebootStart() {
    DWORD pid = 0;
    const int64_t from = Elapsed();
    HANDLE process = StartWineboot(L"--help", &pid);
    Event event("wineboot_baseline");
    event.Add("path", WideToUtf8(WinebootPath()));
    if (process == nullptr) {
        event.Add("error", static_cast<int64_t>(GetLastError()));
    } else {
        const DWORD wait = WaitForSingleObject(process, 60000);
        DWORD code = 0;
        GetExitCodeProcess(process, &code);
        event.Add("ms", Elapsed() - from).Add("ended", wait == WAIT_OBJECT_0).Add("code", static_cast<int64_t>(code));
        if (wait != WAIT_OBJECT_0) TerminateProcess(process, 1);
        CloseHandle(process);
    }
    g_trace.Write(event);
}

// The session end asked for while the updater works, watched from its own thread: when wineboot
// returns, and whether it ever showed a window (its end-task dialog for a window that did not
// answer).
struct SessionEnd {
    HANDLE process = nullptr;
    DWORD pid = 0;
    HANDLE stop = nullptr;
    HANDLE thread = nullptr;
    int64_t startedAt = -1;
    int64_t endedAt = -1;
    DWORD code = 0;
    int64_t windowAt = -1;
    std::wstring windowTitle;
};

struct ShownSearch {
    DWORD pid;
    HWND found;
};

BOOL CALLBACK FindShown(HWND window, LPARAM data) {
    ShownSearch* search = reinterpret_cast<ShownSearch*>(data);
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    if (pid != search->pid || !IsWindowVisible(window)) return TRUE;
    search->found = window;
    return FALSE;
}

DWORD WINAPI WatchSessionEnd(void* parameter) {
    SessionEnd* end = static_cast<SessionEnd*>(parameter);
    for (;;) {
        if (WaitForSingleObject(end->process, 10) == WAIT_OBJECT_0) {
            end->endedAt = Elapsed();
            GetExitCodeProcess(end->process, &end->code);
            return 0;
        }
        if (WaitForSingleObject(end->stop, 0) == WAIT_OBJECT_0) return 0;
        if (end->windowAt >= 0) continue;
        ShownSearch search{end->pid, nullptr};
        EnumWindows(FindShown, reinterpret_cast<LPARAM>(&search));
        if (search.found != nullptr) {
            end->windowAt = Elapsed();
            wchar_t title[256] = {};
            GetWindowTextW(search.found, title, 256);
            end->windowTitle = title;
        }
    }
}

void StartSessionEnd(SessionEnd* end) {
    end->startedAt = Elapsed();
    end->process = StartWineboot(L"--end-session", &end->pid);
    Event event("end_session_started");
    event.Add("t", end->startedAt).Add("path", WideToUtf8(WinebootPath())).Add("ok", end->process != nullptr);
    if (end->process == nullptr) event.Add("error", static_cast<int64_t>(GetLastError()));
    g_trace.Write(event);
    if (end->process == nullptr) return;
    end->stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    end->thread = StartWatcher(WatchSessionEnd, end);
}

// waitMs: how long wineboot may still take once the updater has ended.
void FinishSessionEnd(SessionEnd* end, DWORD waitMs) {
    if (end->thread == nullptr) return;
    if (WaitForSingleObject(end->thread, waitMs) != WAIT_OBJECT_0) SetEvent(end->stop);
    WaitForSingleObject(end->thread, INFINITE);
    CloseHandle(end->thread);
    CloseHandle(end->stop);
    end->thread = nullptr;
    Event event("end_session");
    event.Add("t", end->startedAt).Add("ended", end->endedAt >= 0);
    if (end->endedAt >= 0) {
        event.Add("returned_ms", end->endedAt - end->startedAt).Add("code", static_cast<int64_t>(end->code));
    } else {
        TerminateProcess(end->process, 1);
    }
    event.Add("window_seen", end->windowAt >= 0);
    if (end->windowAt >= 0) {
        event.Add("window_after_ms", end->windowAt - end->startedAt).Add("window_title", WideToUtf8(end->windowTitle));
    }
    g_trace.Write(event);
    CloseHandle(end->process);
}

// Runs the updaters to their end or to the deadline. Returns the driver's exit code.
int Play(const Scenario& scenario, Resources* resources) {
    g_runJob = CreateJobObjectW(nullptr, nullptr);
    struct JobClose {
        ~JobClose() {
            if (g_runJob != nullptr) CloseHandle(g_runJob);
            g_runJob = nullptr;
        }
    } jobClose;
    std::vector<Updater> updaters;
    std::vector<HANDLE> threads;
    for (uint32_t i = 0; i < scenario.instances; ++i) {
        HANDLE thread = CreateUpdater(scenario, &scenario.boxes, &updaters);
        if (thread == nullptr) {
            for (HANDLE t : threads) CloseHandle(t);
            CloseAll(&updaters, true);
            return kExitSetUp;
        }
        threads.push_back(thread);
    }
    // All created first, then resumed in one sweep: they start as nearly together as can be.
    LoadKeyboardLayout(scenario);
    g_startTick = GetTickCount();
    if (scenario.endSessionWhen.set) TimeWinebootStart();
    for (HANDLE thread : threads) Resume(thread);
    HungWatch hungWatch;
    StartHungWatch(scenario, updaters[0], &hungWatch);
    SessionEnd sessionEnd;
    size_t keysSent = 0;
    // However Play ends, the desktop's watchers end and report before the handles close.
    struct DesktopStop {
        HungWatch* hung;
        SessionEnd* end;
        ~DesktopStop() {
            FinishHungWatch(hung);
            FinishSessionEnd(end, 30000);
        }
    } desktopStop{&hungWatch, &sessionEnd};
    SizeWatch watch;
    HANDLE watcher = nullptr;
    if (!scenario.killAtSizePath.empty()) {
        watch.path = scenario.killAtSizePath;
        watch.size = scenario.killAtSize;
        // Its own handle: the watcher may outlive the run's handles by a moment.
        DuplicateHandle(GetCurrentProcess(), updaters[0].process, GetCurrentProcess(), &watch.process, 0, FALSE,
                        DUPLICATE_SAME_ACCESS);
        watch.stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        watcher = StartWatcher(WatchSize, &watch);
    }
    struct WatcherStop {  // the watcher ends before the driver's handles close, however Play ends
        HANDLE thread;
        SizeWatch* watch;
        ~WatcherStop() {
            if (thread == nullptr) return;
            SetEvent(watch->stop);
            WaitForSingleObject(thread, INFINITE);
            CloseHandle(thread);
            CloseHandle(watch->stop);
            CloseHandle(watch->process);
        }
    } watcherStop{watcher, &watch};
    bool killReported = false;
    // The kill may be seen first as the updater's exit: reported then, or after the loop.
    auto reportKill = [&watch, &killReported]() {
        if (killReported || watch.fired == 0) return;
        killReported = true;
        Event event("killed");
        event.Add("proc", static_cast<int64_t>(0)).Add("t", Elapsed()).Add("at_size", static_cast<int64_t>(watch.seen));
        g_trace.Write(event);
    };

    CloseWatch closeWatch;
    size_t closesPosted = 0;
    size_t rewritesDone = 0;
    int64_t followedAt = -kFollowMs;
    int64_t jobSeen = 0;
    for (;;) {
        std::vector<HANDLE> running;
        for (const Updater& u : updaters) {
            if (!u.ended && running.size() < MAXIMUM_WAIT_OBJECTS) running.push_back(u.process);
        }
        if (running.empty()) break;
        WaitForMultipleObjects(static_cast<DWORD>(running.size()), running.data(), FALSE, kPollMs);
        bool anyEnded = false;
        for (size_t i = 0; i < updaters.size(); ++i) {
            if (!updaters[i].ended && WaitForSingleObject(updaters[i].process, 0) == WAIT_OBJECT_0) {
                updaters[i].ended = true;
                anyEnded = true;
                WriteExit(updaters, i);
            }
        }
        // At once when the job counts a new process, or a process ended (a child it started just
        // before is found before the run can end); else now and then, for a process outside the job.
        const int64_t jobTotal = JobProcesses();
        if (anyEnded || jobTotal != jobSeen || Elapsed() - followedAt >= kFollowMs) {
            FollowDescendants(&updaters);
            followedAt = Elapsed();
            jobSeen = jobTotal;
        }
        ReportDescendants(&updaters, false);
        if (static_cast<DWORD>(Elapsed()) > scenario.timeoutMs) {
            int64_t windows = 0;
            for (const Updater& u : updaters) {
                if (!u.ended) windows += static_cast<int64_t>(DialogsOf(u.pid).size());
            }
            Event event("timeout");
            event.Add("t", Elapsed()).Add("windows", windows);
            g_trace.Write(event);
            ReportDescendants(&updaters, true);
            WriteProcessCount(updaters);
            CloseAll(&updaters, true);
            return kExitTimeout;
        }
        for (size_t i = 0; i < updaters.size(); ++i) {
            if (updaters[i].ended || updaters[i].heldBox != nullptr) continue;
            if (!Visit(scenario, resources, &updaters, i)) {
                CloseAll(&updaters, true);
                return kExitSetUp;
            }
        }
        AnswerHeld(&updaters);
        if (!updaters[0].ended) {
            if (keysSent < scenario.keys.size() && Due(scenario.keys[keysSent].when, updaters[0])) {
                SendKeyToProgress(updaters[0], scenario.keys[keysSent++]);
            }
            if (sessionEnd.startedAt < 0 && Due(scenario.endSessionWhen, updaters[0])) StartSessionEnd(&sessionEnd);
            if (closesPosted < scenario.closes.size() && Due(scenario.closes[closesPosted].when, updaters[0])) {
                PostClose(updaters[0], scenario.closes[closesPosted++], &closeWatch);
            }
            if (rewritesDone < scenario.rewrites.size() && Due(scenario.rewrites[rewritesDone].when, updaters[0])) {
                Rewrite(updaters[0], scenario.rewrites[rewritesDone++]);
            }
        }
        WatchClose(updaters[0], &closeWatch, false);
        KillIfDue(scenario, &updaters);
        reportKill();
    }
    if (watcher != nullptr) {  // the watcher stops looking before its result is read
        SetEvent(watch.stop);
        WaitForSingleObject(watcher, INFINITE);
    }
    reportKill();
    WatchClose(updaters[0], &closeWatch, true);
    ReportDescendants(&updaters, true);
    WriteProcessCount(updaters);
    CloseAll(&updaters, false);
    return kExitDone;
}

// Wine closes the desktop (its explorer.exe) about a second after the last process using it
// ends, and a program that starts meanwhile can find no desktop to put a window on: its
// MessageBox fails at once. A session keeps one hidden window open for its whole life, so the
// desktop stays up between runs (and no run waits for a new one to start).
int HoldDesktop() {
    HWND window = CreateWindowExW(0, L"STATIC", L"e2e desktop holder", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr,
                                  GetModuleHandleW(nullptr), nullptr);
    if (window == nullptr) {
        std::fprintf(stderr, "cannot create the holder window: %lu\n", GetLastError());
        return kExitSetUp;
    }
    std::printf("holding the desktop\n");
    std::fflush(stdout);
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
    return kExitDone;
}

// Plays a scenario file's rounds and writes the trace. Returns the driver's exit code.
int PlayFile(const std::wstring& scenarioPath, const std::wstring& tracePath) {
    if (!g_trace.Open(tracePath)) {
        std::fprintf(stderr, "cannot write the trace file\n");
        return kExitSetUp;
    }
    std::vector<Scenario> rounds;
    std::string error;
    if (!LoadRounds(scenarioPath, &rounds, &error)) {
        WriteError("scenario: " + error, 0);
        g_trace.Close();
        return kExitSetUp;
    }
    int result = kExitDone;
    // Each round is one run, set up and cleaned up on its own; the first that fails ends the rest.
    for (size_t i = 0; i < rounds.size() && result == kExitDone; ++i) {
        const Scenario& scenario = rounds[i];
        if (rounds.size() > 1) {
            Event round("round");
            round.Add("index", static_cast<int64_t>(i));
            g_trace.Write(round);
        }
        g_firstAnswerAt = -1;
        g_labelKinds.clear();
        g_unfollowed.clear();
        WriteStart(scenario);
        result = kExitSetUp;
        {
            Resources resources;
            if (SetUp(scenario, &resources)) result = Play(scenario, &resources);
            if (result == kExitDone) ReportAttributesAfter(scenario);
        }
    }
    Event event("end");
    event.Add("driver_exit", static_cast<int64_t>(result));
    g_trace.Write(event);
    g_trace.Close();
    return result;
}

// A small file's whole content; false when it cannot be opened or read.
bool ReadSmallFile(const std::wstring& path, std::string* content) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    char buffer[4096];
    DWORD got = 0;
    const BOOL read = ReadFile(file, buffer, sizeof buffer, &got, nullptr);
    CloseHandle(file);
    if (!read) return false;
    content->assign(buffer, got);
    return true;
}

// Plays the scenarios a test runner hands over, one after another, in one process: through an
// emulator every Wine process start costs seconds, and a session plays hundreds of runs. The
// runner writes "<scenario file>\t<trace file>\n" (UTF-8 Windows paths) into <folder>\request
// by renaming it there whole; the driver takes it away, plays it as the two-argument form does
// and renames "<exit code>\n" into <folder>\done, or "<exit code> ending\n" when it ends after
// this run (a run that started a watcher thread: see g_watcherStarted). Else it runs until it is
// ended.
int Serve(const std::wstring& folder) {
    const std::wstring request = folder + L"\\request";
    const std::wstring done = folder + L"\\done";
    const std::wstring doneTemporary = folder + L"\\done.tmp";
    HANDLE change = FindFirstChangeNotificationW(folder.c_str(), FALSE, FILE_NOTIFY_CHANGE_FILE_NAME);
    std::printf("serving %s\n", WideToUtf8(folder).c_str());
    std::fflush(stdout);
    for (;;) {
        std::string text;
        if (!ReadSmallFile(request, &text)) {
            // The notice wakes the driver at once; the timeout only covers a notice lost.
            if (change == INVALID_HANDLE_VALUE) {
                Sleep(20);
            } else if (WaitForSingleObject(change, 200) == WAIT_OBJECT_0) {
                FindNextChangeNotification(change);
            }
            continue;
        }
        DeleteFileW(request.c_str());
        const size_t tab = text.find('\t');
        const size_t end = text.find('\n');
        int result = kExitSetUp;
        if (tab != std::string::npos && end != std::string::npos && tab < end) {
            result = PlayFile(Utf8ToWide(text.substr(0, tab)), Utf8ToWide(text.substr(tab + 1, end - tab - 1)));
        } else {
            std::fprintf(stderr, "malformed request\n");
        }
        std::fflush(stdout);
        std::fflush(stderr);
        const std::string answer = std::to_string(result) + (g_watcherStarted ? " ending\n" : "\n");
        HANDLE file = CreateFileW(doneTemporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                  nullptr);
        DWORD written = 0;
        const bool ok = file != INVALID_HANDLE_VALUE &&
                        WriteFile(file, answer.data(), static_cast<DWORD>(answer.size()), &written, nullptr) &&
                        written == answer.size();
        if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
        if (!ok || !MoveFileExW(doneTemporary.c_str(), done.c_str(), MOVEFILE_REPLACE_EXISTING)) {
            std::fprintf(stderr, "cannot write %s: %lu\n", WideToUtf8(done).c_str(), GetLastError());
            return kExitSetUp;
        }
        if (g_watcherStarted) return kExitDone;
    }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc == 2 && lstrcmpW(argv[1], L"--hold-desktop") == 0) return HoldDesktop();
    if (argc == 3 && lstrcmpW(argv[1], L"--serve") == 0) return Serve(argv[2]);
    if (argc != 3) {
        std::fprintf(stderr, "usage: e2e_driver <scenario file> <trace file>\n");
        return kExitSetUp;
    }
    return PlayFile(argv[1], argv[2]);
}
