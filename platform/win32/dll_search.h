// Where the process looks for DLLs. Linking dll_search.cpp into a program restricts the search to
// the system folder before any of the program's code runs, so that a DLL lying beside the .exe
// (a player's downloads folder) is never loaded into it.
#pragma once

#include <windows.h>

// Loads a DLL of the system folder by its full path; nullptr when that fails. A DLL of the same
// name elsewhere, in the program's folder included, is never taken.
HMODULE LoadSystemLibrary(const char* name);

// The address of an exported function as the given pointer type; nullptr when there is none.
template <typename Procedure>
Procedure LookUpProcedure(HMODULE module, const char* name) {
    const FARPROC address = GetProcAddress(module, name);
    return reinterpret_cast<Procedure>(reinterpret_cast<void (*)()>(address));
}
