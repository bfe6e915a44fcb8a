// The check: the updater's own code run over an update folder, section by section, and the exit
// code the tool gives for what it finds.
#pragma once

#include "tools/preflight/report.h"

namespace preflight {

// Runs every section on the update folder (the working directory is already entered).
void RunCheck(Report* report);
// The tool's exit code from the problems found (1 for an error, or a warning with --strict).
void SettleExitCode(Report* report);

}  // namespace preflight
