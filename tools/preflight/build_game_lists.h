// What the build reads of a game folder: its entries, matched as Windows matches names, and the
// version lists the updater's version gate reads there.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "namelist/version_list.h"

namespace preflight {

// The version lists the version gate may read.
constexpr VersionList kVersionLists[] = {VersionList::kPlain, VersionList::kComplemented};
// A list's folder and file name as the gate names them ("init", "game.xtx").
std::pair<std::string, std::string> FolderAndName(VersionList list);

// true when folder holds an entry of that name, as Windows matches names.
bool HasEntry(const std::string& folder, const std::string& name);

// The version a game folder's list gives, read from the list the updater's gate reads there;
// false when it has none.
bool GameVersion(const std::string& root, int32_t* version);

// true when the game folder at root has a version list, in either form.
bool HasVersionList(const std::string& root);

}  // namespace preflight
