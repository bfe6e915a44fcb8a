/* Stands for a DLL someone plants beside update.exe. Whatever process loads it, it writes
   "<its own path>.loaded" holding the path of that process's program, then declines to stay
   (DllMain returns FALSE) so that the run goes on as far as it can without it. */
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID reserved) {
    static const char kSuffix[] = ".loaded";
    char marker[MAX_PATH + sizeof kSuffix];
    char program[MAX_PATH];
    DWORD length;
    DWORD programLength;
    HANDLE file;

    (void)reserved;
    if (reason != DLL_PROCESS_ATTACH) return TRUE;
    length = GetModuleFileNameA(self, marker, MAX_PATH);
    programLength = GetModuleFileNameA(NULL, program, MAX_PATH);
    if (length == 0 || length >= MAX_PATH || programLength >= MAX_PATH) return FALSE;
    CopyMemory(marker + length, kSuffix, sizeof kSuffix);
    file = CreateFileA(marker, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file != INVALID_HANDLE_VALUE) {
        DWORD written = 0;
        WriteFile(file, program, programLength, &written, NULL);
        CloseHandle(file);
    }
    return FALSE;
}
