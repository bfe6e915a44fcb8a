// The build's self-check: the update folder read by the updater's own logic before it is put in
// place, OLD standing for the player's game folder.
#pragma once

#include <cstddef>
#include <string>

#include "tools/preflight/build_options.h"

namespace preflight {

// The update folder read by the updater's own logic, OLD standing for the player's game folder:
// the forecast must be a clean run that copies every file written. A gated update is read as
// it will be run, unpacked over OLD: the gate reads OLD's list, and must refuse one outside the
// range.
bool SelfCheck(const std::string& update, const std::string& oldFolder, const Options& o, std::size_t files);

}  // namespace preflight
