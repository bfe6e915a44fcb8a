// The parts of the tool's file access that are the same on every system.
#include "tools/preflight/tree_io.h"

#include <cstdlib>
#include <vector>

namespace treeio {

void RemoveFoldersOfGoneRuns(const std::string& base, const std::string& prefix) {
    std::vector<Entry> entries;
    if (!ListFolder(base, &entries)) return;
    for (const Entry& e : entries) {
        if (e.kind != Kind::Folder || e.name.size() <= prefix.size() || e.name.compare(0, prefix.size(), prefix) != 0) {
            continue;
        }
        const char* digits = e.name.c_str() + prefix.size();
        if (*digits < '0' || *digits > '9') continue;
        char* end = nullptr;
        const unsigned long pid = std::strtoul(digits, &end, 10);
        const std::string path = Join(base, e.name);
        if (*end == '-' && LeftByGoneRun(path, pid)) RemoveTree(path);
    }
}

}  // namespace treeio
