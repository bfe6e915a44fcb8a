#include "app/run_sequence.h"

#include "app/extractor_folder.h"
#include "install/install_directory.h"
#include "install/version_gate.h"
#include "namelist/name_list.h"
#include "install/byte_string_forms.h"
#include "platform/format.h"
#include "resources/messages.h"
#include "settings/settings.h"
#include "update/payload_check.h"
#include "update/progress_window.h"
#include "update/tree_copy.h"
#include "update/write_check.h"

namespace {

// The lock is owned from the lock step until the copy ends; its handles are never closed, so the
// named mutex lives until the process ends (also while the last message is on screen, and at
// exit 8).
platform::Window g_progressWindow = nullptr;
char g_message[text::kTextBufferSize];

}  // namespace

int RunUpdate(platform::Instance instance) {
    ResolveSettingSlots();
    if (ReadInfoFile() == 0) {
        char working[text::kTextBufferSize];
        char temporary[text::kTextBufferSize];
        const bool inArchive = platform::GetWorkingFolder(working, sizeof working) &&
                               platform::GetTemporaryFolder(temporary, sizeof temporary) &&
                               IsExtractorTemporaryFolder(working, temporary);
        platform::ShowMessageBox(inArchive ? MSG_NO_INFO_FILE_IN_ARCHIVE : MSG_NO_INFO_FILE, CAPTION_ERROR_UPPER,
                                 platform::kMbIconWarning);
        return kExitNoInfoFile;
    }
    if (!IsSettingPresent(g_slotReg)) {
        platform::ShowMessageBox(MSG_NO_REG_SETTING, CAPTION_ERROR_UPPER, platform::kMbIconWarning);
        return kExitNoRegSetting;
    }
    if (LookUpInstallDirectory() == 0) {
        ShowNotInstalledMessage();
        return kExitNotInstalled;
    }

    // The update folder the copy reads; null: there is none to copy. An empty "dir" would list
    // "\*", the root of the current drive: never copy from there. It can only come from a broken
    // info.txt, so the run fails rather than report success.
    const char* source = IsSettingPresent(g_slotDir) ? SettingValue(g_slotDir) : nullptr;
    const bool copies = source != nullptr && source[0] != '\0';
    // Read before anything is asked: every walk of the update leaves out the same files by it.
    const CommittedRecord record = ReadCommittedRecord();

    // A game under Program Files refuses a standard player's writes. The run that has the rights
    // is started before anything is asked, so that the player confirms once, in that run.
    if (copies && platform::CurrentRights() == platform::Rights::kAskable &&
        WritesNeedRights(source, g_installDirectoryShort, g_installDirectoryForm, record.shellFiles)) {
        int exitCode = kExitNotConfirmed;
        if (platform::RelaunchWithRights(&exitCode) == platform::Relaunch::kEnded) return exitCode;
        FormatText(g_message, sizeof g_message, MSG_ELEVATION_REFUSED, g_installDirectoryStored);
        platform::ShowMessageBox(g_message, CAPTION_ELEVATION_REFUSED, platform::kMbIconWarning);
        return kExitNotConfirmed;
    }

    // The player confirms the folder as the registry stores it, not its short form.
    FormatText(g_message, sizeof g_message, MSG_CONFIRM_DIRECTORY, g_installDirectoryStored);
    if (platform::ShowMessageBox(g_message, CAPTION_CONFIRM, platform::kMbOkCancel) != platform::kIdOk) {
        platform::ShowMessageBox(MSG_ABORTED, CAPTION_ABORTED, platform::kMbOk);
        return kExitNotConfirmed;
    }

    const int32_t verdict = CheckVersionGate();
    if (verdict == kVerdictUnreadable) {
        ShowVersionUnreadableMessage();
        return kExitVersionUnreadable;
    }
    if (verdict < 0) {
        ShowTooOldMessage();
        return kExitVersionTooOld;
    }
    if (verdict > 0) {
        ShowNewerMessage();
        return kExitVersionNewer;
    }

    // A lock that cannot be created for any other reason is not reported: the run goes on
    // without it.
    if (IsSettingPresent(g_slotMutex) && TakeInstanceLock(SettingValue(g_slotMutex)) == LockResult::kHeldElsewhere) {
        platform::ShowMessageBox(MSG_ALREADY_RUNNING, CAPTION_ERROR_MIXED, platform::kMbIconWarning);
        return kExitAlreadyRunning;
    }

    if (IsSettingPresent(g_slotCopyNumber)) g_expectedTotal = ReadNumber(SettingValue(g_slotCopyNumber));

    platform::InitCommonControlClasses();
    g_progressWindow = platform::CreateModelessDialog(instance, kProgressDialogTemplate, ProgressDialogProc);
    platform::ShowWindowNow(g_progressWindow);

    // After the lock, with the window showing which file is read: the check reads every byte of
    // the update, and nothing of the game has changed until it passes.
    if (CheckPayload(source, record) == PayloadVerdict::kDiffers) {
        ReleaseInstanceLock();
        platform::DestroyWindowNow(g_progressWindow);
        return kExitPayloadDiffers;
    }
    // Every refusal that can be known before the first write is found here, and the game is left
    // as it was; its box says so, so the copy-failure message, which would be false, is not shown.
    if (copies && CheckWrites(source, g_installDirectoryShort, g_installDirectoryForm, record.shellFiles,
                              platform::CurrentRights()) == WriteVerdict::kRefused) {
        ReleaseInstanceLock();
        platform::DestroyWindowNow(g_progressWindow);
        return kExitCopyFailed;
    }

    if (source != nullptr) {
        HoldSessionEnd(g_progressWindow);
        const bool copied =
            copies && CopyTree(source, g_installDirectoryShort, g_installDirectoryForm, nullptr, record.shellFiles) != 0;
        ReleaseSessionEnd(g_progressWindow);
        if (!copied) {
            ReleaseInstanceLock();
            platform::ShowMessageBox(MSG_COPY_FAILED, CAPTION_COPY_FAILED, platform::kMbIconWarning);
            platform::DestroyWindowNow(g_progressWindow);
            return kExitCopyFailed;
        }
    }

    platform::DestroyWindowNow(g_progressWindow);
    ReleaseInstanceLock();

    if (IsSettingPresent(g_slotResult) && EqualsIgnoringAsciiCase(SettingValue(g_slotResult), "on")) {
        FormatText(g_message, sizeof g_message, MSG_REPORT_WITH_COUNT, g_filesCopied);
        platform::ShowMessageBox(g_message, CAPTION_REPORT, platform::kMbOk);
    } else {
        platform::ShowMessageBox(MSG_REPORT, CAPTION_REPORT, platform::kMbOk);
    }
    return kExitSuccess;
}

void ResetProcessState() {
    g_progressWindow = nullptr;
    ResetByteStringForms();
    ResetSettings();
    ResetInstallDirectory();
    ResetVersionGate();
    ResetNameListProbe();
    ResetProgress();
    ResetTreeCopy();
}
