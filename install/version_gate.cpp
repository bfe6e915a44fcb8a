/*
 * Decides whether the installed game version lies inside the range the settings accept, and turns
 * that decision into a message box. CheckVersionGate reads versionCheck, lowVersion and
 * highVersion, loads the "game" name list through CNameList::LoadByName, and folds its three
 * version keys into one number with VersionOfList. The GateResult it returns carries the bounds,
 * that number and the list's path to ShowVerdictMessage, which shows a box only for a refusal or
 * an unreadable list.
 */
#include "install/version_gate.h"

#include "install/install_directory.h"
#include "namelist/name_list.h"
#include "platform/format.h"
#include "platform/platform.h"
#include "resources/messages.h"
#include "settings/settings.h"

namespace {

int32_t ClampToInt32(int64_t value) {
    if (value > INT32_MAX) return INT32_MAX;
    if (value < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(value);
}

}  // namespace

GateResult CheckVersionGate() {
    // With no bound settings both bounds are 100, so only an installed version of exactly 100
    // passes; a gate that returns early keeps installed 0 and listRead empty.
    GateResult gate{kVerdictAccepted, 100, 100, 0, ""};
    if (!IsSettingPresent(kSlotVersionCheck)) return gate;
    if (ReadNumber(SettingValue(kSlotVersionCheck)) == 0) return gate;
    if (IsSettingPresent(kSlotLowVersion)) gate.lowerBound = ReadNumber(SettingValue(kSlotLowVersion));
    if (IsSettingPresent(kSlotHighVersion)) gate.upperBound = ReadNumber(SettingValue(kSlotHighVersion));
    CNameList list;
    // LoadByName returns 0 when no list could be loaded, and it writes listRead only when one was.
    if (list.LoadByName("game", gate.listRead, sizeof gate.listRead) == 0) {
        gate.verdict = kVerdictUnreadable;
        return gate;
    }
    gate.installed = VersionOfList(list);
    // Both bounds are inclusive: a version equal to either one is accepted.
    if (gate.installed < gate.lowerBound) {
        gate.verdict = kVerdictTooOld;
    } else if (gate.installed > gate.upperBound) {
        gate.verdict = kVerdictNewer;
    }
    return gate;
}

int32_t VersionOfList(const CNameList& list) {
    static const char* const kKeys[3] = {"lowVersion", "middleVersion", "highVersion"};
    // Example: highVersion 0, middleVersion 5 and lowVersion 2 give (0 + 1) × 100 + 5 × 10 + 2 =
    // 152; a missing key leaves its part 0.
    int32_t parts[3] = {0, 0, 0};
    for (int k = 0; k < 3; ++k) {
        // With stride 2, Find returns the pair index, so the key sits at entry 2 × pair and its
        // value at the entry after it; case is ignored.
        const int32_t pair = list.Find(kKeys[k], 2, 1, 0);
        if (pair == -1) continue;
        // A key that is the list's last entry has no value after it: its part stays 0.
        const char* value = list.GetItem(2 * pair + 1);
        if (value != nullptr) parts[k] = ReadNumber(value);
    }
    // Computed wide and clamped: parts of any size give a defined version.
    return ClampToInt32((int64_t{parts[2]} + 1) * 100 + int64_t{parts[1]} * 10 + parts[0]);
}

namespace {

// Splits each of installed, lower and upper into hundreds, tens and units (152 gives 1, 5, 2),
// placed after the reason text.
void ShowVersionRefusal(const char* reason, const GateResult& gate) {
    char text[text::kTextBufferSize];
    const int32_t v = gate.installed;
    const int32_t lo = gate.lowerBound;
    const int32_t hi = gate.upperBound;
    FormatTextList(text, sizeof text, MSG_VERSION_REFUSAL,
                   {reason, v / 100, (v % 100) / 10, v % 10, lo / 100, (lo % 100) / 10, lo % 10, hi / 100,
                    (hi % 100) / 10, hi % 10});
    platform::ShowMessageBox(text, CAPTION_VERSION_REFUSAL, platform::kMbIconWarning);
}

}  // namespace

// Unreadable is tested first because its value, -9999, is also below zero and would otherwise
// reach the too-old branch.
void ShowVerdictMessage(const GateResult& gate) {
    if (gate.verdict == kVerdictUnreadable) {
        platform::ShowMessageBox(MSG_VERSION_UNREADABLE, CAPTION_ERROR_UPPER, platform::kMbIconWarning);
    } else if (gate.verdict < 0) {
        ShowVersionRefusal(MSG_VERSION_TOO_OLD, gate);
    } else if (gate.verdict > 0) {
        ShowVersionRefusal(MSG_VERSION_NEWER, gate);
    }
}
