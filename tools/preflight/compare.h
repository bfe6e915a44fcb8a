// The comparison of the old and the new game folders for the update builder: which files
// changed, which of them the updater can deliver and why not, and the changed files written
// into the update folder as they are read, so that no byte of either folder is read twice.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/preflight/report.h"

namespace builder {

struct CompareOptions {
    std::string oldRoot;  // absolute
    std::string newRoot;  // absolute
    // The "dir" setting in code page 932: the folder the updater walks, where the paths that
    // must fit its limits begin.
    std::string dirSetting;
    // Where the changed files go (the update folder's copy of "dir"); empty: compare only.
    std::string updateTree;
    bool askProtected = false;  // "readonly" in info.txt: players are asked about protected files
    bool force = false;         // write what can be delivered even when something cannot
};

struct Comparison {
    std::size_t oldFiles = 0;
    std::size_t newFiles = 0;
    std::size_t unchanged = 0;
    std::size_t changed = 0;  // in both folders, with other content
    std::size_t added = 0;
    std::size_t deleted = 0;
    uint64_t bytesRead = 0;
    std::size_t written = 0;  // files written to the update tree: what the updater will copy
    uint64_t bytesWritten = 0;
    // Each file written to the update tree: its path from the tree (UTF-8, the system's
    // separator), its size and its content's SHA-256, taken as it was read, so that the payload's
    // record costs no second reading.
    struct Written {
        std::string rel;
        uint64_t size = 0;
        unsigned char digest[32] = {};
    };
    std::vector<Written> files;
    // What cannot be delivered (errors) and what will differ from the new folder (warnings),
    // each with its files listed on the lines after the first.
    std::vector<preflight::Problem> problems;
    // What makes the files of the errors deliverable, each once, in the order met.
    std::vector<std::string> fixes;
    // The changed and added files of NEW that the update does not carry (left out with --force).
    std::vector<std::string> leftOut;
    std::string failure;  // why the comparison could not be finished (a folder or file unreadable)
};

// false when a folder or file could not be read or written (see failure).
bool CompareTrees(const CompareOptions& options, Comparison* result);

// true when Windows refuses the name (one name, UTF-8): reserved characters, a trailing dot or
// blank, device names. An empty name counts as refused.
bool WindowsRefuses(const std::string& name);

// The updater's path limits in code page 932 bytes: for a folder the walk lists (its path as the
// updater forms it, no name), or for a file's name in such a folder (relativeFolder: the same
// without "dir\"); empty when they fit, else the reason.
std::string CheckPathLimits(const std::string& updaterFolder, const std::string& relativeFolder,
                            const std::string& name);

}  // namespace builder
