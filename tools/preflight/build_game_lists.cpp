// A game folder's entries and version lists, as the updater meets them.
#include "tools/preflight/build_game_lists.h"

#include <vector>

#include "install/version_gate.h"
#include "namelist/name_list.h"
#include "text/windows_names.h"
#include "tools/preflight/tree_io.h"

namespace preflight {

// GameListPath gives "folder\name", which is split at its first backslash.
std::pair<std::string, std::string> FolderAndName(VersionList list) {
    const std::string path = GameListPath(list);
    return {path.substr(0, path.find('\\')), path.substr(path.find('\\') + 1)};
}

// Both names are folded the same way before comparing. A folder that cannot be listed counts as
// having no such entry.
bool HasEntry(const std::string& folder, const std::string& name) {
    std::vector<treeio::Entry> entries;
    if (!treeio::ListFolder(folder, &entries)) return false;
    for (const treeio::Entry& e : entries) {
        if (text::FoldedUtf8Name(e.name) == text::FoldedUtf8Name(name)) return true;
    }
    return false;
}

// The complemented list is tried only when its folder exists, and it is parsed with flag 1.
// ChooseVersionList decides whether the plain list is loaded in its stead. Only a LoadBytes result
// of 1 counts as loaded, so a plain list that fails gives false.
bool GameVersion(const std::string& root, int32_t* version) {
    CNameList names;
    const auto load = [&](VersionList list) {
        const auto [folder, name] = FolderAndName(list);
        const std::string at = treeio::Join(treeio::Join(root, folder), name);
        // Read through the tool's own file access, which reaches any path, then parsed as the gate parses it.
        std::string bytes;
        return treeio::ReadHostFile(at, &bytes) &&
               names.LoadBytes(bytes.data(), bytes.size(), list == VersionList::kComplemented ? 1 : 0) == 1;
    };
    const bool init2 = HasEntry(root, FolderAndName(VersionList::kComplemented).first);
    const bool complementedLoaded = init2 && load(VersionList::kComplemented);
    if (ChooseVersionList(init2, complementedLoaded) == VersionList::kPlain && !load(VersionList::kPlain)) return false;
    *version = VersionOfList(names);
    return true;
}

// A list counts when its path resolves to an absolute path. It is not read or parsed, and either
// form is enough.
bool HasVersionList(const std::string& root) {
    bool versionList = false;
    for (const VersionList list : kVersionLists) {
        const auto [folder, name] = FolderAndName(list);
        versionList = versionList || !treeio::AbsolutePath(treeio::Join(treeio::Join(root, folder), name)).empty();
    }
    return versionList;
}

}  // namespace preflight
