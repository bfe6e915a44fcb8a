// An update folder's files and its version gate, as the updater reads them.
#include "tools/preflight/update_folder.h"

#include <vector>

#include "app/run_sequence.h"
#include "tools/preflight/dryrun/dry_run.h"
#include "settings/settings.h"
#include "text/windows_names.h"
#include "tools/preflight/tree_io.h"

namespace preflight {

// Compares each listed file's name through FoldedUtf8Name. A folder of that name does not count,
// and an unlistable folder answers false.
bool HasFile(const std::string& folder, const char* name) {
    std::vector<treeio::Entry> entries;
    if (!treeio::ListFolder(folder, &entries)) return false;
    for (const treeio::Entry& e : entries) {
        if (e.kind == treeio::Kind::File && text::FoldedUtf8Name(e.name) == text::FoldedUtf8Name(name)) return true;
    }
    return false;
}

// Runs in order: enter the folder, reset the process state and the dry-run records, read the info
// file, then leave. A folder that cannot be entered answers false.
bool IsGated(const std::string& folder) {
    std::string error;
    if (!dryrun::EnterUpdateFolder(folder, &error)) return false;
    ResetProcessState();
    dryrun::ClearRecords();
    ReadInfoFile();
    const bool gated = IsSettingPresent(kSlotVersionCheck) && ReadNumber(SettingValue(kSlotVersionCheck)) != 0;
    dryrun::LeaveUpdateFolder();
    return gated;
}

}  // namespace preflight
