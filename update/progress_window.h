// The small modeless window that shows the copy at work: a status label with the source path, a
// tick bar that steps once per file and an overall bar against the expected total.
#pragma once

#include <cstdint>

#include "platform/platform.h"

constexpr int kProgressDialogTemplate = 9;

extern platform::Window g_statusLabel;  // control 1003
extern platform::Window g_tickBar;      // control 1001
extern platform::Window g_overallBar;   // control 1002
extern int32_t g_tick;                  // the tick bar's next position: 0, 10, ..., 90
extern int32_t g_filesAttempted;        // per-file copies started, failed ones included

// The window's procedure; WM_INITDIALOG's lParam is the expected total ("copyNumber"; 0 or less
// turns the overall bar off).
intptr_t ProgressDialogProc(platform::Window window, unsigned message, uintptr_t wParam, intptr_t lParam);
// Creates the window, its total expectedTotal, and shows it; null when it could not be created
// (the copy goes on without it).
platform::Window OpenProgressWindow(platform::Instance instance, int32_t expectedTotal);
// Runs at the start of every per-file copy, with the file's source path. Ends by retrieving the
// thread's messages, so that the window answers the desktop between files.
void UpdateProgress(const char* sourcePath);
// Names a file of the update as the check before the copy reads it, and retrieves the thread's
// messages; the bars do not move (they count the copy).
void ShowCheckProgress(const char* path);
// Handed to the copy or the hash of one file: retrieves the thread's messages when
// kAnswerIntervalMs have passed since the last retrieval, so that one long file does not make the
// window look hung.
void AnswerBetweenParts();
constexpr uint32_t kAnswerIntervalMs = 100;
// While the copy runs, a logoff or shutdown is answered "not now" with the reason given to the
// system: ending the process would leave the game half updated. window may be null.
void HoldSessionEnd(platform::Window window);
void ReleaseSessionEnd(platform::Window window);

void ResetProgress();
