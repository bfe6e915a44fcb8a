// The run with an administrator's rights, started by a run that lacks them.
#pragma once

#include <cstddef>

// path as another logon session reaches it, into out: its final path where the system gives one
// (substituted and mapped drives resolved); else a network drive's network path; else, on a drive
// of the machine's own, path itself. false where path lies on a drive of this logon session alone
// (a substituted drive, or a network drive the network names no path for).
bool ReachableForm(const char* path, char* out, std::size_t size);

// Starts this program again with an administrator's rights, in this run's folder, both in forms the
// other logon session reaches, waits for it and returns its exit code. This run shows a box only
// where that run could not be started (gameFolder: the game's folder, as the registry holds it) or
// ended without one of this program's exit codes.
int RunWithRights(const char* gameFolder);
