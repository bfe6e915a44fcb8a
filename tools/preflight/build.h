// preflight build: an update folder made from the old and the new game folders, checked with
// the updater's own logic before it is put in place.
#pragma once

namespace preflight {

// The command with the program's arguments (argv[1] is "build"); the tool's exit code.
int Build(int argc, char** argv);

}  // namespace preflight
