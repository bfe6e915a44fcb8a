// A folder listing through the wide entry points, each name given in the program's form
// (text/text.h): exactly the file's name, whatever the system's code page.
#pragma once

#include <windows.h>

#include "platform/platform.h"

// INVALID_HANDLE_VALUE when nothing is found or the listing fails; *failure says which, from the
// last error, so that a folder that cannot be read is never taken for an empty one.
HANDLE OpenWideListing(const char* pattern, platform::ListingEntry* entry, platform::ListingFailure* failure);
// kEnd only for ERROR_NO_MORE_FILES: any other failure leaves entries unseen.
platform::NextEntry NextWideEntry(HANDLE listing, platform::ListingEntry* entry);
