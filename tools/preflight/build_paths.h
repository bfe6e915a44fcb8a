// The folders and files one build reads and writes, resolved from its options and checked before
// anything is read: OLD, NEW, OUT (or an earlier build's, with --replace), the archive, the updater.
#pragma once

#include <string>

#include "tools/preflight/build_options.h"

namespace preflight {

// The folders and files one build reads and writes, absolute.
struct BuildPaths {
    std::string oldRoot;
    std::string newRoot;
    std::string out;
    std::string zip;  // empty: no archive
    std::string updater;
    bool outReplaced = false;  // OUT is an earlier build's, written over (--replace)
    std::string zipWritten;    // where the archive is written before it is put at zip
};

// The folders and files the options name: the usage problem, or an empty string.
std::string ResolvePaths(const Options& o, BuildPaths* p);

}  // namespace preflight
