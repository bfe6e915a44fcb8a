// The copy of the update folder over the install folder, and the protected-file policy.
#pragma once

#include <cstdint>

extern int32_t g_filesCopied;  // files copied successfully in this run

// Copies every file under source over the same relative path under destination (each name in the
// form the game folder holds it: platform/byte_string_forms.h), depth-first in listing order. 1 = success (also when source itself cannot be listed: nothing to copy),
// 0 = the first file, or subfolder that could not be listed, that failed ended the walk.
// The file at the relative path g_copiedLast (under source) is copied after all others.
int CopyTree(const char* source, const char* destination);
// A relative path ("init\game.xtx") whose file the copy leaves to the end; empty: none. The run
// names the version list its gate read, so that a run cut off before the end leaves the game's
// old version in place and its rerun passes the gate.
extern char g_copiedLast[];
// Copies one file, asking about (or refusing) read-only, hidden and system destinations.
// Nonzero = copied.
int CopyOneFile(const char* sourcePath, const char* destinationPath);

void ResetTreeCopy();
