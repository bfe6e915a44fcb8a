// Shared by the dry-run world's system files only.
#pragma once

#include <cstdint>
#include <string>

#include "platform/platform.h"

namespace dryrun::internal {

// The registry stands in for "installdirectory" when an install folder was given or assumed.
bool UsesStandInRegistry();
platform::RegistryKey StandInKey();
// Opens the stand-in key: any subkey, or only World::standInSubkey when that is set (a game whose
// key a byte-string installer named). 0, or ERROR_FILE_NOT_FOUND.
long OpenStandIn(const char* subkey, platform::RegistryKey* key);
// The system's own code page (GetACP on Windows; 932 elsewhere, where no system holds names).
unsigned HostCodePage();
// As RegQueryValueExA answers for the stand-in value: 0, or kErrorMoreData when it does not fit.
long QueryStandIn(unsigned char* data, uint32_t* size);

// Opens the file a resolved updater path leads to for reading, by the system's own name for it:
// the wide API on Windows, whatever the system code page.
platform::ReadHandle OpenResolvedForReading(const std::string& hostPath);

// The size of the file at an updater path, as its listing gives it, without reading its bytes.
// false when there is no such file.
bool FileSize(const char* updaterPath, uint64_t* size);

// Records a dot-named entry of a listing opened with pattern, which the walk will pass over, and
// an entry whose name the code page cannot hold, where the walk stops.
void NoteListed(const char* pattern, const platform::ListingEntry& entry);

}  // namespace dryrun::internal
