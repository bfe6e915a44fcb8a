/*
 * Walks a folder through the wide find calls, filling one ListingEntry per found name.
 * OpenWideListing starts the walk and fills the first entry. NextWideEntry then fills each later
 * one from the returned handle until it reports kEnd or kFailed. Both share FillEntry, which
 * copies attributes, the 64-bit size and the name in the program's form.
 */
#include "platform/win32/wide_listing.h"

#include "platform/win32/system_text.h"

namespace {

void FillEntry(const WIN32_FIND_DATAW& data, platform::ListingEntry* entry) {
    entry->attributes = data.dwFileAttributes;
    // The two 32-bit halves are joined: high 1 and low 5 give 4294967301.
    entry->size = (uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
    // A Windows name (255 units at most) always fits its escaped form; should it not, the entry
    // names no file the program can reach.
    entry->nameLost = !ProgramText(data.cFileName, entry->name, sizeof entry->name);
}

}  // namespace

HANDLE OpenWideListing(const char* pattern, platform::ListingEntry* entry, platform::ListingFailure* failure) {
    WIN32_FIND_DATAW data;
    HANDLE listing = FindFirstFileW(WideText(pattern).Get(), &data);
    if (listing != INVALID_HANDLE_VALUE) {
        FillEntry(data, entry);
        *failure = platform::ListingFailure::kNone;
        return listing;
    }
    // The error is read right after the failed call, before another call can replace it.
    const DWORD error = GetLastError();
    *failure = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? platform::ListingFailure::kNotFound
                                                                            : platform::ListingFailure::kUnlistable;
    return listing;
}

platform::NextEntry NextWideEntry(HANDLE listing, platform::ListingEntry* entry) {
    WIN32_FIND_DATAW data;
    if (!FindNextFileW(listing, &data)) {
        return GetLastError() == ERROR_NO_MORE_FILES ? platform::NextEntry::kEnd : platform::NextEntry::kFailed;
    }
    FillEntry(data, entry);
    return platform::NextEntry::kFound;
}
