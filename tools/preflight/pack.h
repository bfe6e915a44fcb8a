// preflight pack: an update folder packed into the archive players download, in the layout its
// deployment needs (build --zip packs the same way).
#pragma once

#include <string>

namespace preflight {

// "pack FOLDER ZIP" with the program's arguments; the tool's exit code.
int Pack(int argc, char** argv);

// Packs the update folder into zipPath in the layout its deployment needs and reports it (the
// layout, the size, the SHA-256 with shownPath's name); name: the folder's name for an update run
// from anywhere. false when nothing was written.
bool PackUpdate(const std::string& folder, const std::string& name, const std::string& zipPath,
                const std::string& shownPath);

}  // namespace preflight
