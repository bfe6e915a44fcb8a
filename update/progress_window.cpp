#include "update/progress_window.h"

#include "platform/format.h"
#include "resources/messages.h"
#include "resources/resource_ids.h"
#include "text/text.h"

platform::Window g_statusLabel = nullptr;
platform::Window g_tickBar = nullptr;
platform::Window g_overallBar = nullptr;
int32_t g_tick = 0;
int32_t g_filesAttempted = 0;

namespace {
int32_t g_expectedTotal = 0;  // given with WM_INITDIALOG
char g_labelText[text::kTextBufferSize];
bool g_holdingSessionEnd = false;
uint32_t g_lastAnswerMs = 0;

void AnswerDesktop() {
    platform::DispatchMessagesDroppingInput();
    g_lastAnswerMs = platform::TickCountMs();
}

void ShowLabel(const char* format, const char* sourcePath) {
    FormatText(g_labelText, sizeof g_labelText, format, sourcePath);
    platform::SetWindowTextBytes(g_statusLabel, g_labelText);
    platform::RepaintNow(g_statusLabel);  // there is no message loop to repaint it later
}
}  // namespace

intptr_t ProgressDialogProc(platform::Window window, unsigned message, uintptr_t wParam, intptr_t lParam) {
    if (message == platform::kWmInitDialog) {
        g_expectedTotal = static_cast<int32_t>(lParam);
        g_statusLabel = platform::GetDialogItemHandle(window, IDC_STATUS_LABEL);
        g_tickBar = platform::GetDialogItemHandle(window, IDC_TICK_BAR);
        g_overallBar = platform::GetDialogItemHandle(window, IDC_OVERALL_BAR);
        // Windows draws a program without a visual-styles manifest in the classic look; Wine
        // would theme the dialog, its label and the bars, and pay for it on every file.
        platform::DrawWithoutTheme(window);
        platform::DrawWithoutTheme(g_statusLabel);
        platform::DrawWithoutTheme(g_tickBar);
        platform::DrawWithoutTheme(g_overallBar);
        platform::Rect rect{};
        platform::GetWindowRectangle(window, &rect);
        const int32_t width = rect.right - rect.left;
        const int32_t height = rect.bottom - rect.top;
        int32_t screenWidth = 0;
        int32_t screenHeight = 0;
        platform::GetScreenSize(&screenWidth, &screenHeight);
        // Signed halves truncating toward zero: a window larger than the screen gets a negative x.
        platform::MoveWindowTo(window, (screenWidth - width) / 2, (screenHeight - height) / 2, width, height);
        return 1;
    }
    if (message == platform::kWmQueryEndSession && g_holdingSessionEnd) {
        // A dialog's default answer is "yes", and the session would then end the process mid-copy.
        platform::SetDialogAnswer(window, 0);
        return 1;
    }
    // Only the end of the run takes the window away: a close from the taskbar or another program
    // would hide it while the copy goes on, and the player might start the game or shut down.
    if (message == platform::kWmClose ||
        (message == platform::kWmSysCommand && (wParam & platform::kSysCommandMask) == platform::kScClose)) {
        return 1;
    }
    return 0;
}

platform::Window OpenProgressWindow(platform::Instance instance, int32_t expectedTotal) {
    platform::InitCommonControlClasses();
    const platform::Window window =
        platform::CreateModelessDialog(instance, kProgressDialogTemplate, ProgressDialogProc, expectedTotal);
    platform::ShowWindowNow(window);
    return window;
}

void UpdateProgress(const char* sourcePath) {
    ShowLabel(MSG_PROGRESS_COPY, sourcePath);
    platform::SetProgressPosition(g_tickBar, g_tick % 100);
    g_tick = (g_tick + 10) % 100;
    ++g_filesAttempted;
    if (g_expectedTotal > 0) {
        // In 64 bits: files attempted x 100 leaves the 32-bit range after 21 million files.
        const int64_t previous = (int64_t{g_filesAttempted} - 1) * 100 / g_expectedTotal;
        const int64_t current = int64_t{g_filesAttempted} * 100 / g_expectedTotal;
        if (current != previous) platform::SetProgressPosition(g_overallBar, static_cast<int32_t>(current));
    }
    if (g_tick == 0) ShowLabel(MSG_PROGRESS_COPYING, sourcePath);
    // After the drawing: Wine skips pushing a repaint that comes soon after a retrieval.
    AnswerDesktop();
}

void ShowCheckProgress(const char* path) {
    ShowLabel(MSG_PROGRESS_CHECKING, path);
    AnswerDesktop();
}

void AnswerBetweenParts() {
    if (platform::TickCountMs() - g_lastAnswerMs >= kAnswerIntervalMs) AnswerDesktop();
}

void HoldSessionEnd(platform::Window window) {
    g_holdingSessionEnd = true;
    if (window != nullptr) platform::SetSessionEndBlock(window, MSG_SESSION_END_BLOCK);
}

void ReleaseSessionEnd(platform::Window window) {
    g_holdingSessionEnd = false;
    if (window != nullptr) platform::ClearSessionEndBlock(window);
}

void ResetProgress() {
    g_statusLabel = g_tickBar = g_overallBar = nullptr;
    g_tick = 0;
    g_filesAttempted = 0;
    g_expectedTotal = 0;
    g_holdingSessionEnd = false;
    g_lastAnswerMs = 0;
}
