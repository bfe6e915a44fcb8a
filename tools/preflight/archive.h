// The update as players download it: pack an update folder into the archive, and check an
// archive as the player's extractor and then the updater will take it.
#pragma once

#include <string>

#include "tools/preflight/report.h"

namespace preflight {

// "pack FOLDER ZIP" with the program's arguments; the tool's exit code.
int Pack(int argc, char** argv);

// Packs the update folder into zipPath in the layout its deployment needs and reports it (the
// layout, the size, the SHA-256 with shownPath's name); name: the folder's name for an update run
// from anywhere. false when nothing was written.
bool PackUpdate(const std::string& folder, const std::string& name, const std::string& zipPath,
                const std::string& shownPath);

// true when path names a file rather than a folder, to be checked as an archive.
bool LooksLikeArchive(const std::string& path);

// check on an archive: unpacks it into a temporary folder (over a copy of report->installFolder
// for an update gated by version, as a player unpacks it over the game folder), reports what an
// extractor makes of its names and layout, then runs the check on what it holds.
int CheckArchive(Report* report, const std::string& zipPath, bool json);

}  // namespace preflight
