/*
 * Relaunches the program with administrator rights when a standard run cannot write the game.
 * RunWithRights gets the program's path and working folder and passes each through ReachableForm,
 * so that the elevated logon session can also reach them. It then starts the elevated run and
 * waits for it. That run's own exit codes pass straight through; any other code, a refusal or a
 * failed start is shown in a box.
 */
#include "app/elevation.h"

#include <cstdint>

#include "app/run_sequence.h"
#include "platform/format.h"
#include "platform/platform.h"
#include "resources/messages.h"
#include "text/text.h"

namespace {

// An exit code as Windows shows one that is no program's own ("0xC0000005").
struct HexText {
    char text[11];
};
HexText HexCode(uint32_t code) {
    static const char kDigits[] = "0123456789ABCDEF";
    HexText hex{{'0', 'x'}};
    // Digit i takes the four bits starting at 28-4i, most significant first: for 0xC0000005, i=0
    // gives 'C' and i=7 gives '5'.
    for (int i = 0; i < 8; ++i) hex.text[2 + i] = kDigits[(code >> (28 - 4 * i)) & 0xF];
    hex.text[10] = '\0';
    return hex;
}

// The program's codes run without gaps from 0 to 10, plus -1. A crash code such as 0xC0000005,
// read as int, is negative and falls outside both.
bool IsOwnExitCode(int code) { return code == kExitNotConfirmed || (code >= kExitSuccess && code <= kExitElevatedRunStopped); }

}  // namespace

bool ReachableForm(const char* path, char* out, std::size_t size) {
    if (platform::FinalPathOf(path, out, size)) return true;
    switch (platform::DriveKindOf(path)) {
        case platform::DriveKind::kOwn:
            return FormatText(out, size, "%s", path) + 1 < size;
        case platform::DriveKind::kNetwork:
            return platform::NetworkPathOf(path, out, size);
        case platform::DriveKind::kSubstituted:
            break;
    }
    return false;
}

int RunWithRights(const char* gameFolder) {
    char message[text::kTextBufferSize];
    char working[text::kTextBufferSize];
    char program[text::kTextBufferSize];
    char folder[text::kTextBufferSize];
    char reachable[text::kTextBufferSize];
    if (!platform::GetWorkingFolder(working, sizeof working)) working[0] = '\0';
    // When no relaunch is tried, these stand: end stays kFailed with error 0, so the failure box
    // is shown.
    int exitCode = kExitNotConfirmed;
    uint32_t error = 0;
    platform::Relaunch end = platform::Relaunch::kFailed;
    if (!platform::GetProgramPath(program, sizeof program) || working[0] == '\0') {
        // Nothing to start from: a failed start, without a system error of its own.
    } else if (!ReachableForm(program, reachable, sizeof reachable) || !ReachableForm(working, folder, sizeof folder)) {
        FormatText(message, sizeof message, MSG_ELEVATION_UNREACHABLE, working);
        platform::ShowMessageBox(message, CAPTION_ELEVATION_REFUSED, platform::kMbIconWarning);
        // Returns before the switch, since this case has already shown its own box.
        return kExitNotConfirmed;
    } else {
        end = platform::RelaunchWithRights(reachable, folder, &exitCode, &error);
    }
    switch (end) {
        case platform::Relaunch::kEnded:
            if (IsOwnExitCode(exitCode)) return exitCode;
            // The cast makes a negative int such as -1073741819 print as 0xC0000005.
            FormatText(message, sizeof message, MSG_ELEVATED_RUN_STOPPED, HexCode(static_cast<uint32_t>(exitCode)).text);
            platform::ShowMessageBox(message, CAPTION_ELEVATED_RUN_STOPPED, platform::kMbIconWarning);
            return kExitElevatedRunStopped;
        case platform::Relaunch::kDeclined:
            FormatText(message, sizeof message, MSG_ELEVATION_REFUSED, gameFolder);
            break;
        case platform::Relaunch::kFailed: {
            char cause[text::kTextBufferSize];
            platform::DescribeSystemError(error, cause, sizeof cause);
            FormatText(message, sizeof message, MSG_ELEVATION_FAILED, gameFolder, cause, static_cast<int32_t>(error));
            break;
        }
    }
    platform::ShowMessageBox(message, CAPTION_ELEVATION_REFUSED, platform::kMbIconWarning);
    return kExitNotConfirmed;
}
