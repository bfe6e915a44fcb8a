#include "app/run_sequence.h"

#include "app/elevation.h"
#include "app/extractor_folder.h"
#include "install/install_directory.h"
#include "install/version_gate.h"
#include "namelist/name_list.h"
#include "install/byte_string_forms.h"
#include "install/instance_lock.h"
#include "platform/format.h"
#include "resources/messages.h"
#include "settings/settings.h"
#include "update/payload_check.h"
#include "update/progress_window.h"
#include "update/commit_journal.h"
#include "update/tree_copy.h"
#include "update/write_check.h"
#include "text/text.h"

namespace {

// The progress window of this run, from the lock to the end of the copy.
platform::Window g_progressWindow = nullptr;
// The text of the box about to be shown, formatted from the message table.
char g_message[text::kTextBufferSize];

// A step of the run that may end it: false, and *exitCode, once its box has been shown.
// info.txt read, its reg there, the game's folder found in the registry.
bool FindTheGame(InstallDirectory* game, int* exitCode) {
    if (ReadInfoFile() == 0) {
        char working[text::kTextBufferSize];
        char temporary[text::kTextBufferSize];
        const bool inArchive = platform::GetWorkingFolder(working, sizeof working) &&
                               platform::GetTemporaryFolder(temporary, sizeof temporary) &&
                               IsExtractorTemporaryFolder(working, temporary);
        platform::ShowMessageBox(inArchive ? MSG_NO_INFO_FILE_IN_ARCHIVE : MSG_NO_INFO_FILE, CAPTION_ERROR_UPPER,
                                 platform::kMbIconWarning);
        *exitCode = kExitNoInfoFile;
        return false;
    }
    if (!IsSettingPresent(kSlotReg)) {
        platform::ShowMessageBox(MSG_NO_REG_SETTING, CAPTION_ERROR_UPPER, platform::kMbIconWarning);
        *exitCode = kExitNoRegSetting;
        return false;
    }
    if (!LookUpInstallDirectory(game)) {
        ShowNotInstalledMessage();
        *exitCode = kExitNotInstalled;
        return false;
    }
    return true;
}

// The player confirms the folder as the registry stores it, not its short form.
bool Confirm(const InstallDirectory& game, int* exitCode) {
    FormatText(g_message, sizeof g_message, MSG_CONFIRM_DIRECTORY, game.stored);
    if (platform::ShowMessageBox(g_message, CAPTION_CONFIRM, platform::kMbOkCancel) == platform::kIdOk) return true;
    platform::ShowMessageBox(MSG_ABORTED, CAPTION_ABORTED, platform::kMbOk);
    *exitCode = kExitNotConfirmed;
    return false;
}

// What a run cut off left in the game's folder is finished or undone before anything else reads
// the game (the gate's version list among it), and the player is told when files changed.
bool RecoverInterruptedRun(const InstallDirectory& game, int* exitCode) {
    const RecoveryResult recovered = RecoverInterruptedUpdate(game.shortForm);
    switch (recovered.what) {
        case Recovery::kNothing:
        case Recovery::kCleared:
            return true;
        case Recovery::kFinished:
            FormatText(g_message, sizeof g_message, MSG_RECOVERED_FORWARD, game.stored);
            platform::ShowMessageBox(g_message, CAPTION_RECOVERED_FORWARD, platform::kMbOk);
            return true;
        case Recovery::kUndone:
            FormatText(g_message, sizeof g_message, MSG_RECOVERED_BACK, game.stored);
            platform::ShowMessageBox(g_message, CAPTION_RECOVERED_BACK, platform::kMbOk);
            return true;
        case Recovery::kInUse:
            platform::ShowMessageBox(MSG_ALREADY_RUNNING, CAPTION_ERROR_MIXED, platform::kMbIconWarning);
            *exitCode = kExitAlreadyRunning;
            return false;
        case Recovery::kFailed:
            break;
    }
    FormatText(g_message, sizeof g_message, MSG_RECOVERY_FAILED, recovered.where.c_str());
    platform::ShowMessageBox(g_message, CAPTION_RECOVERY_FAILED, platform::kMbIconWarning);
    *exitCode = kExitCopyFailed;
    return false;
}

// The installed version must be in the update's range.
bool CheckVersion(int* exitCode) {
    const GateResult gate = CheckVersionGate();
    ShowVerdictMessage(gate);
    if (gate.verdict == kVerdictUnreadable) {
        *exitCode = kExitVersionUnreadable;
    } else if (gate.verdict < 0) {
        *exitCode = kExitVersionTooOld;
    } else if (gate.verdict > 0) {
        *exitCode = kExitVersionNewer;
    }
    return gate.verdict == kVerdictAccepted;
}

// The copy's end as an exit code. A refusal before the commit has said in its box that the game
// is as it was; only a copy that left the game changed (a commit that could be neither finished nor
// undone, a failure going file by file) is followed by the copy-failure message.
int ExitCodeOf(CopyEnd end) {
    switch (end) {
        case CopyEnd::kComplete: return kExitSuccess;
        case CopyEnd::kPayloadDiffers: return kExitPayloadDiffers;
        case CopyEnd::kRefused:
        case CopyEnd::kLeftChanged: break;
    }
    return kExitCopyFailed;
}

// With the lock held and the window showing: the record and info.txt checked, every write tried,
// then the copy, which drafts and verifies every file before the game changes. Ends with the lock
// released and the window gone; *filesCopied: the files the copy put in place.
int CheckAndCopy(const char* source, const CommittedRecord& record, const InstallDirectory& game,
                 int32_t* filesCopied) {
    *filesCopied = 0;
    const bool copies = source != nullptr && source[0] != '\0';
    int exitCode = kExitSuccess;
    bool gameChanged = false;
    if (CheckPayload(record, copies) == PayloadVerdict::kDiffers) {
        exitCode = kExitPayloadDiffers;
    } else if (copies) {
        // The calls take the folder's short form; the boxes name it as the registry holds it.
        const WriteVerdict writes =
            CheckWrites(source, game.shortForm, game.form, record, platform::CurrentRights(), game.stored);
        if (writes == WriteVerdict::kRefused || writes == WriteVerdict::kPayloadDiffers) {
            exitCode = writes == WriteVerdict::kPayloadDiffers ? kExitPayloadDiffers : kExitCopyFailed;
        } else {
            HoldSessionEnd(g_progressWindow);
            const CopyOutcome copy = CopyTree(source, game.shortForm, game.form, nullptr, record,
                                              writes == WriteVerdict::kWritableFileByFile ? CommitMode::kFileByFile
                                                                                          : CommitMode::kWholeUpdate,
                                              game.stored);
            ReleaseSessionEnd(g_progressWindow);
            *filesCopied = copy.filesCopied;
            gameChanged = copy.gameChanged;
            exitCode = ExitCodeOf(copy.end);
        }
    } else if (source != nullptr) {
        // An empty "dir" comes only from a broken info.txt: the run fails as a copy that failed.
        gameChanged = true;
        exitCode = kExitCopyFailed;
    }
    if (gameChanged) {
        ReleaseInstanceLock();
        platform::ShowMessageBox(MSG_COPY_FAILED, CAPTION_COPY_FAILED, platform::kMbIconWarning);
        platform::DestroyWindowNow(g_progressWindow);
    } else if (exitCode == kExitSuccess) {
        platform::DestroyWindowNow(g_progressWindow);
        ReleaseInstanceLock();
    } else {
        ReleaseInstanceLock();
        platform::DestroyWindowNow(g_progressWindow);
    }
    return exitCode;
}

void ShowReport(int32_t filesCopied) {
    if (IsSettingPresent(kSlotResult) && text::EqualsIgnoringAsciiCase(SettingValue(kSlotResult), "on")) {
        FormatText(g_message, sizeof g_message, MSG_REPORT_WITH_COUNT, filesCopied);
        platform::ShowMessageBox(g_message, CAPTION_REPORT, platform::kMbOk);
    } else {
        platform::ShowMessageBox(MSG_REPORT, CAPTION_REPORT, platform::kMbOk);
    }
}

}  // namespace

int RunUpdate(platform::Instance instance) {
    int exitCode = kExitSuccess;
    // The run started for the rights works in the first run's folder, wherever it was started.
    char handed[text::kTextBufferSize];
    if (!platform::EnterHandedFolder(handed, sizeof handed)) {
        FormatText(g_message, sizeof g_message, MSG_ELEVATION_UNREACHABLE, handed);
        platform::ShowMessageBox(g_message, CAPTION_ELEVATION_REFUSED, platform::kMbIconWarning);
        return kExitNotConfirmed;
    }
    InstallDirectory game;
    if (!FindTheGame(&game, &exitCode)) return exitCode;

    // The update folder the copy reads; null: there is none to copy. An empty "dir" would list
    // "\*", the root of the current drive: never copy from there. It can only come from a broken
    // info.txt, so the run fails rather than report success.
    const char* source = IsSettingPresent(kSlotDir) ? SettingValue(kSlotDir) : nullptr;
    const bool copies = source != nullptr && source[0] != '\0';
    // Read before anything is asked: every walk of the update leaves out the same files by it.
    const CommittedRecord record = ReadCommittedRecord();

    // A game under Program Files refuses a standard player's writes. The run that has the rights
    // is started before anything is asked, so that the player confirms once, in that run. That run
    // never starts another, whatever its token has.
    if (copies && !platform::IsRelaunched() && platform::CurrentRights() == platform::Rights::kAskable &&
        WritesNeedRights(source, game.shortForm, game.form, record.shellFiles)) {
        return RunWithRights(game.stored);
    }

    if (!Confirm(game, &exitCode) || !RecoverInterruptedRun(game, &exitCode) || !CheckVersion(&exitCode)) {
        return exitCode;
    }

    // The lock is owned from here until the copy ends; its handles are never closed, so the named
    // mutex lives until the process ends (also while the last message is on screen, and at exit
    // 8). A lock that cannot be created for any other reason is not reported: the run goes on
    // without it.
    if (IsSettingPresent(kSlotMutex) && TakeInstanceLock(SettingValue(kSlotMutex)) == LockResult::kHeldElsewhere) {
        platform::ShowMessageBox(MSG_ALREADY_RUNNING, CAPTION_ERROR_MIXED, platform::kMbIconWarning);
        return kExitAlreadyRunning;
    }

    g_progressWindow = OpenProgressWindow(
        instance, IsSettingPresent(kSlotCopyNumber) ? ReadNumber(SettingValue(kSlotCopyNumber)) : 0);

    int32_t filesCopied = 0;
    exitCode = CheckAndCopy(source, record, game, &filesCopied);
    if (exitCode == kExitSuccess) ShowReport(filesCopied);
    return exitCode;
}

void ResetProcessState() {
    g_progressWindow = nullptr;
    ResetByteStringForms();
    ResetInstanceLock();
    ResetSettings();
    ResetNameListProbe();
    ResetProgress();
}
