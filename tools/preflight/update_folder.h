// What the tool asks of an update folder wherever it meets one: whether it holds a file, and
// whether its info.txt turns the version gate on.
#pragma once

#include <string>

namespace preflight {

// true when folder holds a file of that name, as Windows matches names.
bool HasFile(const std::string& folder, const char* name);

// The update folder's info.txt read by the updater's own reader: true when it turns the version
// gate on, so that the update must be unpacked over the game folder and run there.
bool IsGated(const std::string& folder);

}  // namespace preflight
