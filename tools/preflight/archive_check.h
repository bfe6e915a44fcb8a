// check on an archive: what the player's extractor makes of it, and then what the updater does
// with what it unpacks.
#pragma once

#include <string>

#include "tools/preflight/report.h"

namespace preflight {

// true when path names a file rather than a folder, to be checked as an archive.
bool LooksLikeArchive(const std::string& path);

// check on an archive: unpacks it into a temporary folder (over a copy of report->installFolder
// for an update gated by version, as a player unpacks it over the game folder), reports what an
// extractor makes of its names and layout, then runs the check on what it holds.
int CheckArchive(Report* report, const std::string& zipPath, bool json);

}  // namespace preflight
