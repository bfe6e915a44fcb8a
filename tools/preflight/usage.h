// What the tool's commands share: their exit codes and the report of a usage error.
#pragma once

#include <cstdio>
#include <string>

namespace preflight {

constexpr int kExitClean = 0;
constexpr int kExitWouldFail = 1;
constexpr int kExitUsage = 2;

inline int Usage(const std::string& why) {
    std::fprintf(stderr, "preflight: %s\nRun preflight --help for the usage.\n", why.c_str());
    return kExitUsage;
}

}  // namespace preflight
