// Whether the updater was started from an extractor's temporary folder: Explorer, 7-Zip and
// WinRAR offer to run an exe shown inside an archive, and extract that one file alone into a
// folder of their own under the user's temporary folder, where info.txt never is.
#pragma once

// working and temporary: full paths in the program's form; a trailing backslash on either is
// ignored. true when working is temporary\<an extractor's folder>, or a folder below it.
bool IsExtractorTemporaryFolder(const char* working, const char* temporary);
