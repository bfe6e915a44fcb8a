// What the tool's commands share: their exit codes and the report of a usage error.
#pragma once

#include <string>

#include "tools/preflight/dryrun/dry_run.h"
#include "tools/preflight/messages.h"

namespace preflight {

constexpr int kExitClean = 0;
constexpr int kExitWouldFail = 1;
constexpr int kExitUsage = 2;

inline int Usage(const std::string& why) {
    dryrun::WriteErrorOutput("preflight: " + why + "\n" + Message(Msg::kUsageRunHelp) + "\n");
    return kExitUsage;
}

}  // namespace preflight
