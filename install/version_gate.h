// The check of the installed game version against the range that "info.txt" accepts.
#pragma once

#include <cstdint>

class CNameList;

constexpr int32_t kVerdictAccepted = 0;
constexpr int32_t kVerdictTooOld = -1;
constexpr int32_t kVerdictNewer = 1;
constexpr int32_t kVerdictUnreadable = -9999;

extern int32_t g_lowerBound;        // inclusive, 100 at start
extern int32_t g_upperBound;        // inclusive, 100 at start
extern int32_t g_installedVersion;  // major x 100 + minor x 10 + patch
// The relative path of the version list the gate read ("init\game.xtx" or "init2\game.fxf"); empty
// when the gate is off or read none.
extern char g_versionListRead[];

// kVerdictAccepted also when "versionCheck" turns the gate off.
int32_t CheckVersionGate();
// 1 with g_installedVersion set when the name list "game" was loaded, 0 when it was not.
int ReadInstalledVersion();
// The version a loaded name list "game" gives, as the gate reads it.
int32_t VersionOfList(const CNameList& list);
void ShowVersionRefusal(const char* reason);
void ShowTooOldMessage();
void ShowNewerMessage();
void ShowVersionUnreadableMessage();

void ResetVersionGate();
