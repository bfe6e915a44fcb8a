// The platform operations on the real Windows API, wide entry points only: the program's texts
// are converted with code page 932 at this seam (system_text.h), whatever the system's code page.
#include <windows.h>
#include <commctrl.h>  // PBM_SETPOS

#include "platform/platform.h"
#include "platform/win32/dll_search.h"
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

int ShowMessageBox(const char* text, const char* caption, unsigned style) {
    return MessageBoxW(nullptr, WideText(text).Get(), WideText(caption).Get(), style);
}

unsigned SystemCodePage() { return GetACP(); }

long OpenRegistryKeyForRead(Hive hive, const char* subkey, RegistryKey* key) {
    HKEY opened = nullptr;
    const LONG status = OpenKeyForRead(hive == Hive::CurrentUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE, subkey, &opened);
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

bool CopyFileReplacing(const char* source, const char* destination) {
    return CopyFileW(WideText(source).Get(), WideText(destination).Get(), FALSE) != FALSE;
}

// MoveFileExW rather than ReplaceFileW: on one volume it is a single rename, so the destination
// is the old file or the new one at every moment; it also works where the destination does not
// exist yet (a list the update adds), where ReplaceFileW fails; and ReplaceFileW's own failures can
// leave the old file renamed away. WRITE_THROUGH: the move is on the disk when it returns.
bool MoveFileReplacing(const char* source, const char* destination) {
    return MoveFileExW(WideText(source).Get(), WideText(destination).Get(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != FALSE;
}

bool FlushFileToDisk(const char* path) {
    HANDLE file = CreateFileW(WideText(path).Get(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    const bool flushed = FlushFileBuffers(file) != FALSE;
    CloseHandle(file);
    return flushed;
}

bool RemoveFile(const char* path) { return DeleteFileW(WideText(path).Get()) != FALSE; }

uint32_t GetFileAttributeBits(const char* path) { return GetFileAttributesW(WideText(path).Get()); }

bool SetFileAttributeBits(const char* path, uint32_t attributes) {
    return SetFileAttributesW(WideText(path).Get(), attributes) != FALSE;
}

Mutex CreateOwnedMutex(const char* name, uint32_t* lastError) {
    HANDLE mutex = CreateMutexW(nullptr, TRUE, WideText(name).Get());
    *lastError = GetLastError();
    return As<Mutex>(mutex);
}

void ReleaseOwnedMutex(Mutex mutex) { ReleaseMutex(As<HANDLE>(mutex)); }

// comctl32 is loaded here, when the progress window is about to open, rather than imported: the
// import made every start pay for it (and for the visual theme it brings in under Wine) before
// the first box. It is no KnownDLL, so it is taken by its full path in the system folder.
void InitCommonControlClasses() {
    HMODULE library = LoadSystemLibrary("comctl32.dll");
    if (library == nullptr) return;  // the window then fails to open; the copy goes on
    using Procedure = void(WINAPI*)();
    const auto initialise = LookUpProcedure<Procedure>(library, "InitCommonControls");
    if (initialise != nullptr) initialise();
}

Window CreateModelessDialog(Instance instance, int templateId, DialogProcedure procedure) {
    g_dialogProcedure = procedure;
    return As<Window>(
        CreateDialogParamW(As<HINSTANCE>(instance), MAKEINTRESOURCEW(templateId), nullptr, DialogThunk, 0));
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

void EndDialogWith(Window dialog, intptr_t result) { EndDialog(As<HWND>(dialog), result); }

void SetWindowTextBytes(Window window, const char* text) { SetWindowTextW(As<HWND>(window), WideText(text).Get()); }

void RepaintNow(Window window) { UpdateWindow(As<HWND>(window)); }

void SetProgressPosition(Window bar, int32_t position) {
    SendMessageW(As<HWND>(bar), PBM_SETPOS, static_cast<WPARAM>(position), 0);
}

}  // namespace platform
