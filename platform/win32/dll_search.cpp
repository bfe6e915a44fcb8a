// The DLL search of the process, restricted to the system folder before anything loads a library.
#include "platform/win32/dll_search.h"

#include <cstring>

namespace {

enum class Search { Unrestricted, CurrentFolderRemoved, SystemFolderOnly };

// Written by the TLS callback before the C runtime starts. Constant-initialised: no constructor
// runs later to write it back.
Search g_search = Search::Unrestricted;

// Lookups only: kernel32 is mapped into every process, and neither call loads a library.
Search RestrictDllSearch() {
    const HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
    if (kernel32 == nullptr) return Search::Unrestricted;
    // Windows 8 and later, Vista and 7 with KB2533623: the system folder alone, for every later
    // load and for the dependencies of each DLL loaded.
    using SetDefault = BOOL(WINAPI*)(DWORD);
    const auto setDefault = LookUpProcedure<SetDefault>(kernel32, "SetDefaultDllDirectories");
    if (setDefault != nullptr && setDefault(LOAD_LIBRARY_SEARCH_SYSTEM32)) return Search::SystemFolderOnly;
    // Older systems: the current folder at least leaves the search; the program's own folder
    // stays in it. Looked up as well, so that the program still starts where this is missing.
    using SetDirectory = BOOL(WINAPI*)(LPCWSTR);
    const auto setDirectory = LookUpProcedure<SetDirectory>(kernel32, "SetDllDirectoryW");
    if (setDirectory != nullptr && setDirectory(L"")) return Search::CurrentFolderRemoved;
    return Search::Unrestricted;
}

void NTAPI RestrictOnProcessStart(PVOID, DWORD reason, PVOID) {
    if (reason == DLL_PROCESS_ATTACH) g_search = RestrictDllSearch();
}

// The loader runs an .exe's TLS callbacks before its entry point, in the order of their sections.
// The C runtime's callback sits in .CRT$XLC; this one, in .CRT$XLB, runs before it and so before
// the runtime's start-up and constructors, which already load DLLs: the stack protector seeds its
// guard with CryptAcquireContextA, which loads the crypto provider. WinMain, or a constructor,
// would come too late.
[[gnu::used, gnu::section(".CRT$XLB")]] const PIMAGE_TLS_CALLBACK kRestrictFirst = RestrictOnProcessStart;

}  // namespace

HMODULE LoadSystemLibrary(const char* name) {
    wchar_t path[MAX_PATH];
    const UINT length = GetSystemDirectoryW(path, MAX_PATH);
    const size_t nameSize = strlen(name) + 1;
    if (length == 0 || length + 1 + nameSize > MAX_PATH) return nullptr;
    path[length] = L'\\';
    // The names asked for are plain ASCII.
    for (size_t i = 0; i < nameSize; ++i) path[length + 1 + i] = static_cast<unsigned char>(name[i]);
    // The full path takes the DLL itself from the system folder; the flag, where the system has
    // it, its dependencies as well.
    const DWORD flags = g_search == Search::SystemFolderOnly ? LOAD_LIBRARY_SEARCH_SYSTEM32 : 0;
    return LoadLibraryExW(path, nullptr, flags);
}
