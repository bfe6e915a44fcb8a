/*
 * Tests the modeless progress dialog: ProgressDialogProc, UpdateProgress, and the hold on ending
 * the session. On init the procedure takes the label and two bars and centres the window.
 * UpdateProgress, which CopyTree calls for each file, redraws the label and bars and then
 * retrieves pending messages. State is shared through g_statusLabel, g_tickBar, g_overallBar,
 * g_filesAttempted and g_tick, while the test double records label texts, bar positions and clock
 * times of message checks. Init must run before UpdateProgress so that the control handles are
 * set.
 */
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "app/run_sequence.h"
#include "update/progress_window.h"
#include "update/tree_copy.h"
#include "tests/unit/support/test_support.h"

namespace {

using testdouble::ControlHandle;
using testdouble::DialogWindow;

// Message numbers spelled out here, so that a wrong constant in the product shows.
constexpr unsigned kInitDialog = 0x110;
// These are WM_CLOSE and WM_SYSCOMMAND. The ids that follow are the label and the two bars, which
// init must ask for in the order 1003, 1001, 1002.
constexpr unsigned kClose = 0x10;
constexpr unsigned kSysCommand = 0x112;
constexpr int kStatusLabel = 1003;
constexpr int kTickBar = 1001;
constexpr int kOverallBar = 1002;

class ProgressWindowTest : public ProgramTest {
protected:
    // lParam carries the expected total that the overall bar measures against. Init returns 1, as
    // a dialog procedure does after setting up.
    void OpenWindow(int32_t expectedTotal = 0) {
        ASSERT_EQ(ProgressDialogProc(DialogWindow(), kInitDialog, 0, expectedTotal), 1);
    }
    // Every position the bar was set to, in order, so a missing or repeated step shows.
    std::vector<int32_t> Bar(int id) { return Os().barPositions[id]; }
};

std::string SourcePath(int n) { return "upd\\data\\file" + std::to_string(n) + ".bin"; }

TEST_F(ProgressWindowTest, InitDialogTakesControlsInOrderAndReturnsTrue) {
    EXPECT_EQ(ProgressDialogProc(DialogWindow(), kInitDialog, 0, 0), 1);
    EXPECT_EQ(Os().itemRequests, (std::vector<int>{1003, 1001, 1002}));
    EXPECT_EQ(g_statusLabel, ControlHandle(kStatusLabel));
    EXPECT_EQ(g_tickBar, ControlHandle(kTickBar));
    EXPECT_EQ(g_overallBar, ControlHandle(kOverallBar));
}

// Each offset is half of (screen - window), truncated toward zero: (1024 - 321) / 2 = 351, and
// (800 - 1001) / 2 = -100 rather than -101, while (800 - 803) / 2 = -1.
TEST_F(ProgressWindowTest, InitDialogCentresWithHalvesTruncatedTowardZero) {
    struct Case {
        const char* name;
        int32_t screenWidth, screenHeight;
        platform::Rect window;
        int32_t x, y;
    };
    const Case cases[] = {
        {"even excess", 1024, 768, {0, 0, 320, 224}, 352, 272},
        {"odd excess rounds down", 1024, 768, {0, 0, 321, 225}, 351, 271},
        {"window not at the origin", 800, 600, {-50, 100, 250, 300}, 250, 200},
        {"exactly the screen", 640, 480, {7, 9, 647, 489}, 0, 0},
        {"201 pixels wider and taller", 800, 600, {0, 0, 1001, 801}, -100, -100},
        {"1 pixel wider", 800, 600, {0, 0, 801, 600}, 0, 0},
        {"3 pixels wider", 800, 600, {0, 0, 803, 603}, -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Resets the double between cases so that windowMoved and movedTo come from this case's
        // init alone.
        testdouble::ResetDouble();
        Os().screenWidth = c.screenWidth;
        Os().screenHeight = c.screenHeight;
        Os().windowRect = c.window;
        EXPECT_EQ(ProgressDialogProc(DialogWindow(), kInitDialog, 0, 0), 1);
        ASSERT_TRUE(Os().windowMoved);
        const int32_t width = c.window.right - c.window.left;
        const int32_t height = c.window.bottom - c.window.top;
        EXPECT_EQ(Os().movedTo.left, c.x);
        EXPECT_EQ(Os().movedTo.top, c.y);
        EXPECT_EQ(Os().movedTo.right - Os().movedTo.left, width) << "width kept";
        EXPECT_EQ(Os().movedTo.bottom - Os().movedTo.top, height) << "height kept";
    }
}

// 0xF060 is SC_CLOSE and 0xF062 has the low bits set, so the procedure must mask those bits before
// comparing; 0xF020 is minimising, which it leaves to the system.
TEST_F(ProgressWindowTest, ClosesFromAnySourceAreAnsweredByTheProcedureAndOtherMessagesIgnored) {
    // WM_CLOSE and SC_CLOSE (with the system's low bits set, as a menu sends it) are answered
    // here, so that no default handling takes the window away.
    const struct {
        unsigned message;
        uintptr_t wParam;
    } closes[] = {{kClose, 0}, {kSysCommand, 0xF060}, {kSysCommand, 0xF062}};
    for (const auto& close : closes) {
        SCOPED_TRACE(std::to_string(close.message) + " " + std::to_string(close.wParam));
        EXPECT_EQ(ProgressDialogProc(DialogWindow(), close.message, close.wParam, 0), 1);
    }
    // These messages must fall through with 0 and must touch neither the controls nor the window's
    // place.
    for (unsigned message : {0x0u, 0x2u, 0xFu, 0x111u, 0x10Fu, 0x11u}) {
        SCOPED_TRACE(message);
        EXPECT_EQ(ProgressDialogProc(DialogWindow(), message, 1, 1), 0);
    }
    EXPECT_EQ(ProgressDialogProc(DialogWindow(), kSysCommand, 0xF020, 0), 0) << "minimising is the system's";
    EXPECT_TRUE(Os().itemRequests.empty());
    EXPECT_FALSE(Os().windowMoved);
}

// The overall bar for an expected total and a number of files; the total comes from
// "copyNumber" through the whole run, so the reading of the setting is covered as well.
TEST_F(ProgressWindowTest, OverallBarStepsOnWholePercentagesOfTheExpectedTotal) {
    // Positions step as 100 * attempted / total, truncated, and only when the whole percentage
    // changes: a total of 3 gives 33, 66, 100 and 133 for a fourth file; a total of 200 with 4
    // files gives 1 and 2.
    struct Case {
        const char* name;
        const char* copyNumber;  // nullptr: the setting is absent
        int files;
        std::vector<int32_t> overall;
    };
    // A value beyond 32 bits clamps, so 3 files are far below 1% and the bar never moves. Absent,
    // zero, negative or non-numeric totals also leave it untouched.
    const Case cases[] = {
        {"absent", nullptr, 3, {}},
        {"zero", "0", 3, {}},
        {"negative", "-3", 3, {}},
        {"not a number", "many", 3, {}},
        {"one", "1", 2, {100, 200}},
        {"three, and a fourth file past it", "3", 4, {33, 66, 100, 133}},
        {"two hundred", "200", 4, {1, 2}},
        {"leading blanks and sign", " +4", 4, {25, 50, 75, 100}},
        {"beyond 32 bits clamps", "99999999999", 3, {}},
    };
    for (std::size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        FreshProcess();
        // A separate source folder per case keeps earlier cases' files out of this case's count.
        const std::string source = "upd" + std::to_string(i);
        for (int n = 1; n <= c.files; ++n) WriteFile(source + "/f" + std::to_string(n), "x");
        MakeFolder("game");
        // currentUser 1 makes the run read the game folder from the HKCU key set below.
        std::string info = "reg Game\ncurrentUser 1\nresult on\ndir " + source + "\n";
        if (c.copyNumber != nullptr) info += std::string("copyNumber ") + c.copyNumber + "\n";
        WriteFile("info.txt", info);
        testdouble::SetRegistryString("HKCU\\Software\\kiv\\Game", "installdirectory", "game");
        Os().answers = {platform::kIdOk};

        EXPECT_EQ(RunUpdate(nullptr), 0);
        ASSERT_FALSE(Os().boxes.empty());
        // The closing box must start with the number of files copied.
        EXPECT_EQ(Utf8(Os().boxes.back().text).rfind(std::to_string(c.files) + "個のファイル", 0), 0u) << "the count reported";
        EXPECT_EQ(Bar(kOverallBar), c.overall);
    }
}

// The first open's total is 21474837: after UpdateProgress the product 21474837 * 100 = 2147483700
// lies past INT32_MAX (2147483647), yet the bar must show 100.
TEST_F(ProgressWindowTest, OverallBarHasNoOverflowPastTwentyOneMillionFiles) {
    // 21474837 x 100 leaves the signed 32-bit range.
    OpenWindow(21474837);
    g_filesAttempted = 21474836;
    UpdateProgress("a");
    EXPECT_EQ(Bar(kOverallBar), (std::vector<int32_t>{100}));
    OpenWindow(INT32_MAX);
    UpdateProgress("b");
    EXPECT_EQ(Bar(kOverallBar), (std::vector<int32_t>{100})) << "1% of INT32_MAX not yet reached";
}

// Each file's tick position is taken before its step, 10 * ((n - 1) % 10), so file 10 shows 90 and
// file 11 starts again at 0. Every tenth file adds a "コピー中" (copying) label.
TEST_F(ProgressWindowTest, TickBarAndLabelStepPerFileWithEveryTenthFileCopying) {
    OpenWindow();
    std::vector<std::string> labels;
    std::vector<int32_t> ticks;
    for (int n = 1; n <= 21; ++n) {
        const std::string path = SourcePath(n);
        UpdateProgress(path.c_str());
        labels.push_back("copy:" + path);
        if (n % 10 == 0) labels.push_back(Cp932("コピー中 ") + path);
        ticks.push_back(10 * ((n - 1) % 10));

        SCOPED_TRACE("file " + std::to_string(n));
        ASSERT_EQ(Os().labelTexts, labels);
        ASSERT_EQ(Bar(kTickBar), ticks);
        EXPECT_EQ(Os().labelRepaints, static_cast<int>(labels.size())) << "every text change repainted";
        EXPECT_EQ(g_filesAttempted, n);
        EXPECT_EQ(g_tick, 10 * (n % 10));
    }
    // Index 10 holds file 10's second label, since file 10 wrote both "copy:" and the copying
    // text.
    EXPECT_EQ(Utf8(Os().labelTexts[10]), "コピー中 " + SourcePath(10)) << "file 10 ends copying";
    EXPECT_EQ(Os().labelTexts[11], "copy:" + SourcePath(11));
    EXPECT_EQ(Bar(kTickBar)[9], 90);
    EXPECT_EQ(Bar(kTickBar)[10], 0);
    EXPECT_TRUE(Bar(kOverallBar).empty()) << "no expected total";
}

// Both texts are cut to 1023 bytes: "copy:" (5) plus 1018, and the copying prefix plus the rest.
TEST_F(ProgressWindowTest, LongSourcePathIsCutInTheLabelBuffer) {
    OpenWindow();
    const std::string longPath(3000, 'p');
    for (int n = 1; n <= 10; ++n) UpdateProgress(longPath.c_str());
    ASSERT_EQ(Os().labelTexts.size(), 11u);
    EXPECT_EQ(Os().labelTexts[0], "copy:" + std::string(1018, 'p'));
    const std::string copying = Cp932("コピー中 ");
    EXPECT_EQ(Os().labelTexts[10], copying + std::string(1023 - copying.size(), 'p'));
}

// The draft into the missing folder fails, but the file still counts: 1 of 2 gives 50.
TEST_F(ProgressWindowTest, FailedFileIsCountedAsAttempted) {
    OpenWindow(2);
    WriteFile("upd/a.bin", "new");
    // No game folder: the file's draft cannot be written.
    EXPECT_FALSE(CopyTree("upd", "missing").complete);
    EXPECT_EQ(g_filesAttempted, 1);
    EXPECT_EQ(Bar(kOverallBar), (std::vector<int32_t>{50}));
    EXPECT_EQ(Os().labelTexts, (std::vector<std::string>{"copy:upd\\a.bin"}));
}

// When the window cannot be created, every handle stays null and the copy still runs through both
// files while drawing nothing.
TEST_F(ProgressWindowTest, WindowThatFailedToCreateLeavesHandlesNoneAndCopyGoesOn) {
    Os().dialogCreationFails = true;
    EXPECT_EQ(OpenProgressWindow(nullptr, 2), nullptr);
    EXPECT_EQ(g_statusLabel, nullptr);
    EXPECT_EQ(g_tickBar, nullptr);
    EXPECT_EQ(g_overallBar, nullptr);

    WriteFile("upd/a.bin", "A");
    WriteFile("upd/b.bin", "B");
    MakeFolder("game");
    const CopyOutcome copy = CopyTree("upd", "game");
    EXPECT_TRUE(copy.complete);
    EXPECT_EQ(copy.filesCopied, 2);
    EXPECT_EQ(g_filesAttempted, 2);
    EXPECT_EQ(ReadFile("game/b.bin"), "B");
    EXPECT_TRUE(Os().labelTexts.empty());
    EXPECT_TRUE(Os().barPositions.empty());
}

}  // namespace

namespace {

// WM_QUERYENDSESSION, WM_KEYDOWN and WM_LBUTTONDOWN.
constexpr unsigned kQueryEndSession = 0x11;
constexpr unsigned kKeyDown = 0x100;
constexpr unsigned kLeftButtonDown = 0x201;

TEST_F(ProgressWindowTest, TheDialogItsLabelAndBarsAreDrawnWithoutTheTheme) {
    OpenWindow();
    // 0 stands for the dialog itself, unthemed before its three controls.
    EXPECT_EQ(Os().unthemedControls, (std::vector<int>{0, kStatusLabel, kTickBar, kOverallBar}));
}

// Each UpdateProgress makes one retrieval, and only after the label has been repainted.
TEST_F(ProgressWindowTest, MessagesAreRetrievedAfterEveryFilesDrawing) {
    OpenWindow();
    for (int n = 1; n <= 3; ++n) {
        UpdateProgress(SourcePath(n).c_str());
        EXPECT_EQ(Os().messageChecks.size(), static_cast<std::size_t>(n));
        EXPECT_EQ(Os().labelRepaints, n) << "the label drawn before the retrieval";
    }
}

// The first check is made at clock 1000, before any part is copied. The later ones keep gaps of at
// most 200 ms, and fewer than 64 checks show that not every part triggers a retrieval.
TEST_F(ProgressWindowTest, OneLongFileRetrievesMessagesAtLeastEvery200Ms) {
    // 4 MiB in 64 parts of 30 ms each: about 2 s in one copy.
    WriteFile("upd/big.pak", std::string(4 * 1024 * 1024, 'x'));
    MakeFolder("game");
    Os().copyPartMs = 30;
    Os().clockMs = 1000;
    OpenWindow();
    ASSERT_TRUE(CopyTree("upd", "game").complete);
    const std::vector<uint32_t>& checks = Os().messageChecks;
    ASSERT_GE(checks.size(), 2u);
    EXPECT_EQ(checks.front(), 1000u) << "the check between files, before the copy";
    for (std::size_t i = 1; i < checks.size(); ++i) EXPECT_LE(checks[i] - checks[i - 1], 200u) << "check " << i;
    EXPECT_GE(Os().clockMs - checks.back(), 0u);
    EXPECT_LE(Os().clockMs - checks.back(), 200u);
    EXPECT_LT(checks.size(), 64u) << "not every part pays for a retrieval";
}

// Putting files in place is timed on its own: 60 files at 40 ms a rename take seconds, and the
// gaps must still stay within 200 ms.
TEST_F(ProgressWindowTest, TheCommitRetrievesMessagesAtLeastEvery200Ms) {
    // 60 files put in place at 40 ms a rename (two for each file the game has): the commit alone
    // takes seconds on a slow disk, and the window must not look hung meanwhile.
    for (int n = 0; n < 60; ++n) {
        WriteFile("upd/f" + std::to_string(n), "new");
        WriteFile("game/f" + std::to_string(n), "old");
    }
    Os().moveMs = 40;
    OpenWindow();
    ASSERT_TRUE(CopyTree("upd", "game").complete);
    const std::vector<uint32_t>& checks = Os().messageChecks;
    ASSERT_GE(checks.size(), 2u);
    for (std::size_t i = 1; i < checks.size(); ++i) EXPECT_LE(checks[i] - checks[i - 1], 200u) << "check " << i;
    EXPECT_LE(Os().clockMs - checks.back(), 200u);
}

// The key press and click are dropped. The end-session query is answered 0 by the procedure
// itself, and both closes reach the procedure, not the system, so the window stays shown and both
// files are copied.
TEST_F(ProgressWindowTest, DuringTheCopyASessionEndIsRefusedAndInputCannotStopIt) {
    WriteFile("upd/a.dat", "a");
    WriteFile("upd/b.dat", "b");
    MakeFolder("game");
    // Made as the run makes it, so that the double hands the window's messages to its procedure.
    ASSERT_EQ(platform::CreateModelessDialog(nullptr, 9, ProgressDialogProc, 0), DialogWindow());
    HoldSessionEnd(DialogWindow());
    EXPECT_EQ(Os().sessionEndBlock, Cp932("ゲームを更新しています"));
    platform::ShowWindowNow(DialogWindow());
    // A close from the taskbar's thumbnail or its menu (SC_CLOSE), or from another program.
    Os().pendingMessages = {kKeyDown, kQueryEndSession, kLeftButtonDown, {kSysCommand, 0xF060}, kClose};
    const CopyOutcome copy = CopyTree("upd", "game");
    ASSERT_TRUE(copy.complete);
    EXPECT_EQ(copy.filesCopied, 2) << "the close did not stop the copy";
    EXPECT_EQ(Os().droppedInput, 2u);
    ASSERT_EQ(Os().delivered.size(), 3u);
    EXPECT_EQ(Os().delivered[0].message, kQueryEndSession);
    EXPECT_EQ(Os().delivered[0].returned, 1) << "the procedure gives the answer itself";
    EXPECT_EQ(Os().delivered[0].answer, 0) << "not now";
    EXPECT_EQ(Os().delivered[1].message, kSysCommand);
    EXPECT_EQ(Os().delivered[2].message, kClose);
    EXPECT_EQ(Os().closesLeftToSystem, 0) << "no close reached the handling that hid the window";
    EXPECT_TRUE(Os().windowVisible);

    // Once the copy ends the session may end: the dialog's own answer, yes, stands.
    ReleaseSessionEnd(DialogWindow());
    EXPECT_TRUE(Os().sessionEndBlock.empty());
    Os().pendingMessages = {kQueryEndSession};
    // UpdateProgress retrieves the queued query. Now the procedure returns 0, and the double
    // reports -1 as the answer.
    UpdateProgress(SourcePath(3).c_str());
    ASSERT_EQ(Os().delivered.size(), 4u);
    EXPECT_EQ(Os().delivered[3].returned, 0);
    EXPECT_EQ(Os().delivered[3].answer, -1);
}

}  // namespace
