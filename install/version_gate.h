// The check of the installed game version against the range that "info.txt" accepts.
#pragma once

#include <cstdint>

#include "text/text.h"

class CNameList;

constexpr int32_t kVerdictAccepted = 0;
constexpr int32_t kVerdictTooOld = -1;
constexpr int32_t kVerdictNewer = 1;
constexpr int32_t kVerdictUnreadable = -9999;

// What the gate read and decided.
struct GateResult {
    int32_t verdict;     // kVerdict..., kVerdictAccepted also when "versionCheck" turns the gate off
    int32_t lowerBound;  // inclusive, 100 unless lowVersion says otherwise
    int32_t upperBound;  // inclusive, 100 unless highVersion says otherwise
    int32_t installed;   // major x 100 + minor x 10 + patch; 0 when no list was read
    // The relative path of the version list read ("init\game.xtx" or "init2\game.fxf"); empty
    // when the gate is off or read none.
    char listRead[text::kTextBufferSize];
};

GateResult CheckVersionGate();
// The version a loaded name list "game" gives, as the gate reads it.
int32_t VersionOfList(const CNameList& list);
// Shows the box the gate's verdict gives the player: none when the update is accepted.
void ShowVerdictMessage(const GateResult& gate);
