/*
 * Drives RunUpdate from start to finish against the platform double that ProgramTest sets up. Each
 * test writes info.txt and payload files and seeds registry values and fault switches through Os()
 * and testdouble. It then runs once and checks the exit code, the message boxes and the order of
 * the recorded events. The exit codes pinned here are 1 without info.txt, 2 without a reg setting,
 * 3 when the game is not installed, -1 on a refused confirmation, 4 on a failed or impossible
 * copy, 5 when the version list cannot be read, 7 when the gate refuses, 8 when the lock exists,
 * and 0 on success. FreshProcess resets the double between runs, but files on disk stay, so a
 * later run sees what an earlier one wrote.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "app/run_sequence.h"
#include "install/install_directory.h"
#include "settings/settings.h"
#include "tests/unit/support/test_support.h"
#include "update/progress_window.h"

namespace {

using platform::kIdCancel;
using platform::kIdNo;
using platform::kIdOk;

// One expected message box, written in UTF-8 so the tests stay readable; ExpectBoxes converts its
// text and caption with Cp932 before comparing them with what the double recorded. The style is
// compared as a plain number: in this file 0 on reports and the abort notice, 1 on the
// confirmation and 0x30 on errors.
struct Box {
    std::string text;     // UTF-8
    std::string caption;  // UTF-8
    unsigned style;
};

// Confirm appends the stored install folder straight after this text, so the box names the folder
// exactly as the registry holds it.
const char kConfirmText[] = "以下のディレクトリーを修正してよろしいですか?\n発見した場所:";
const char kPlainReport[] = "アップデートは正常に終了しました";
const char kCopyFailed[] =
    "ファイルのコピーに失敗しました\nこの状態ではゲームは正しく遊べません\n再度修正プログラムを実行してください";

Box Confirm(const std::string& folder) { return {kConfirmText + folder, "確認", 1}; }

class RunSequenceTest : public ProgramTest {
protected:
    // A game installed under HKLM\Software\kiv\Game at "C:\Games\Long Folder Name".
    void InstallGame(const std::string& hiveKey = "HKLM\\Software\\kiv\\Game",
                     const std::string& folder = "C:\\Games\\Long Folder Name") {
        // The default key is the one "reg Game" composes when no companyName is given (see
        // ComposesTheSubkeyAndPicksTheHive), so most tests need only "reg Game" in info.txt.
        testdouble::SetRegistryString(hiveKey, "installdirectory", folder);
    }

    void ExpectBoxes(const std::vector<Box>& expected) {
        const auto& actual = Os().boxes;
        // The size is asserted first so actual[i] is always in range; a count mismatch stops the
        // check instead of comparing the wrong pairs.
        ASSERT_EQ(actual.size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) {
            SCOPED_TRACE("box " + std::to_string(i) + ": " + Utf8(actual[i].caption));
            EXPECT_EQ(actual[i].text, Cp932(expected[i].text)) << Utf8(actual[i].text);
            EXPECT_EQ(actual[i].caption, Cp932(expected[i].caption));
            EXPECT_EQ(actual[i].style, expected[i].style);
        }
    }

    bool Happened(const std::string& prefix) const {
        // Matches by prefix against every event the double has recorded, so "registry" covers
        // opening, closing and any other registry event.
        for (const std::string& event : testdouble::Double().events) {
            if (event.compare(0, prefix.size(), prefix) == 0) return true;
        }
        return false;
    }

    // The events that show the order of lock, window and boxes.
    std::vector<std::string> LockWindowAndBoxEvents() const {
        std::vector<std::string> result;
        for (const std::string& event : testdouble::Double().events) {
            // Box events hold code page 932 text; only the part after "box " is converted, so
            // expectations read like "box 確認" in UTF-8.
            if (event.rfind("mutex", 0) == 0 || event.rfind("dialog", 0) == 0) {
                result.push_back(event);
            } else if (event.rfind("box ", 0) == 0) {
                result.push_back("box " + Utf8(event.substr(4)));
            }
        }
        return result;
    }

    int Run() { return RunUpdate(nullptr); }
};

TEST_F(RunSequenceTest, NoInfoFileEndsWithExitCode1) {
    // Nothing is written, so info.txt is absent and the run must stop before any registry access.
    EXPECT_EQ(Run(), 1);
    ExpectBoxes({{"インフォメーションファイル info.txt がみつかりません", "ERROR", 0x30}});
    EXPECT_FALSE(Happened("registry"));
}

TEST_F(RunSequenceTest, NoRegSettingEndsWithExitCode2BeforeAnyRegistryAccess) {
    // The comment line yields no setting: the "//" token is dropped, "no" is an unknown key that
    // takes "registry" as its value, and "key" likewise takes "named". Only mutex and dir remain,
    // so exit 2 comes even though the game key exists.
    WriteFile("info.txt", "mutex M\ndir update\n// no registry key named\n");
    InstallGame();
    EXPECT_EQ(Run(), 2);
    ExpectBoxes({{"info.txt に、レジストリーの指定がありません", "ERROR", 0x30}});
    EXPECT_FALSE(Happened("registry"));
}

TEST_F(RunSequenceTest, NotInstalledEndsWithExitCode3NamingTheGame) {
    struct Case {
        const char* name;
        std::string info;
        bool setKey;
        std::string value;  // bytes stored, terminator included
        std::string shownName;
    };
    // The 256-byte value plus its zero does not fit, unlike the 255 bytes in
    // ValueOf255BytesIsFoundAndShownWhole. An empty value is refused. gamename replaces the
    // default name in the box, and currentUser makes the lookup open the HKCU key, so the HKLM
    // value is never seen.
    const Case cases[] = {
        {"key missing", "reg Game", false, "", "ゲーム"},
        {"value of 256 bytes and its zero", "reg Game", true, std::string(256, 'd') + '\0', "ゲーム"},
        {"empty value would mean the drive root", "reg Game", true, std::string(1, '\0'), "ゲーム"},
        {"gamename shown as it is", "reg Game gamename " + Cp932("夢の島"), false, "", "夢の島"},
        {"key under the other hive", "reg Game currentUser 1", true, "C:\\G" + std::string(1, '\0'), "ゲーム"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts each case from a fresh double, so the boxes and events of the previous case are
        // not counted.
        FreshProcess();
        WriteFile("info.txt", c.info);
        // Stores raw bytes with the terminator included, so the test controls the exact length
        // that reaches the lookup.
        if (c.setKey) testdouble::SetRegistryBytes("HKLM\\Software\\kiv\\Game", "installdirectory", c.value);
        EXPECT_EQ(Run(), 3);
        ExpectBoxes({{"「" + c.shownName + "」がインストールされていません", "ERROR", 0x30}});
        EXPECT_FALSE(Happened("mutex"));
    }
}

TEST_F(RunSequenceTest, ValueMissingCountsAsNotInstalledAndTheKeyIsClosed) {
    WriteFile("info.txt", "reg Game");
    // The key exists but holds only another value, so opening succeeds and reading fails; the
    // check below demands that the opened key is closed on that path too.
    testdouble::SetRegistryString("HKLM\\Software\\kiv\\Game", "otherValue", "C:\\G");
    EXPECT_EQ(Run(), 3);
    EXPECT_TRUE(Happened("registry close"));
}

TEST_F(RunSequenceTest, ValueOf255BytesIsFoundAndShownWhole) {
    // "C:\" is 3 bytes, so 252 more make 255, the longest value accepted here; without dir nothing
    // is copied and the run ends with the plain report.
    const std::string folder = "C:\\" + std::string(252, 'f');
    ASSERT_EQ(folder.size(), 255u);
    WriteFile("info.txt", "reg Game");
    InstallGame("HKLM\\Software\\kiv\\Game", folder);
    EXPECT_EQ(Run(), 0);
    ExpectBoxes({Confirm(folder), {kPlainReport, "正常終了", 0}});
}

TEST_F(RunSequenceTest, RefusedConfirmationEndsWithMinusOneBeforeGateLockAndWindow) {
    // Os().answers holds the reply the double gives to the confirmation box; every reply but OK
    // counts as a refusal, 0 included.
    const int answers[] = {kIdCancel, kIdNo, 0};  // Cancel or Esc, any other answer, a box that failed
    for (int answer : answers) {
        SCOPED_TRACE(answer);
        FreshProcess();
        WriteFile("info.txt", "reg Game mutex M versionCheck 1 dir update");
        InstallGame();
        Os().answers = {answer};
        EXPECT_EQ(Run(), -1);
        ExpectBoxes({Confirm("C:\\Games\\Long Folder Name"), {"中止しました", "中止", 0}});
        // mutex, versionCheck and dir are all configured, yet neither the lock nor the window may
        // appear before the confirmation is accepted.
        EXPECT_FALSE(Happened("mutex"));
        EXPECT_FALSE(Happened("dialog"));
    }
}

// Every whole-file read goes through the platform: one the system refuses is as a file that is
// not there, before anything of the game is written.
TEST_F(RunSequenceTest, AFileTheSystemRefusesToReadIsAsOneThatIsNotThere) {
    struct Case {
        const char* refused;
        int exit;
        const char* lastCaption;
    };
    // A refused info.txt ends with exit 1, like a missing one; a refused version list ends with
    // exit 5, after the info file and registry steps have passed.
    const Case cases[] = {{"info.txt", 1, "ERROR"}, {"init\\game.xtx", 5, "ERROR"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.refused);
        FreshProcess();
        WriteFile("info.txt", "reg Game dir update versionCheck 1 lowVersion 100 highVersion 100");
        WriteFile("init\\game.xtx", "highVersion 0 middleVersion 0 lowVersion 0");  // the literal name
        WriteFile("update/a.dat", "new a");
        // The test folder itself is the game folder, so the relative paths written here, and
        // FileExists, refer to files inside the game.
        InstallGame("HKLM\\Software\\kiv\\Game", folder_.Path());
        // The file still exists on disk; only the double's whole-file read of that name is
        // refused.
        Os().unreadableFiles.insert(c.refused);
        EXPECT_EQ(Run(), c.exit);
        ASSERT_FALSE(Os().boxes.empty());
        EXPECT_EQ(Os().boxes.back().caption, c.lastCaption);
        // a.dat is the payload's only file; its absence shows that the failure comes before any
        // game file is written.
        EXPECT_FALSE(FileExists("a.dat"));
    }
}

TEST_F(RunSequenceTest, GatedUpdateInTheGameFolderThatFailedPassesTheGateWhenRunAgain) {
    // Unpacked over the game folder and run there: the gate reads the game's own list, which the
    // payload replaces.
    const std::string game = folder_.Path();
    WriteFile("info.txt", "reg Game dir update-110 versionCheck 1 lowVersion 100 highVersion 100 result on");
    WriteFile("init/game.xtx", "highVersion 0 middleVersion 0 lowVersion 0");
    // The gate opens the literal name "init\game.xtx" here (see name_list_test): linked to the
    // file the copy replaces, as on Windows both are one file.
    ASSERT_EQ(symlink("init/game.xtx", "init\\game.xtx"), 0);
    WriteFile("update-110/a.dat", "new a");
    WriteFile("update-110/init/game.xtx", "highVersion 0 middleVersion 1 lowVersion 0");
    WriteFile("update-110/z.dat", "new z");
    WriteFile("z.dat", "old z");
    InstallGame("HKLM\\Software\\kiv\\Game", game);
    // Keyed by the full destination path. Holding z.dat makes the first run fail with exit 4 and
    // leaves every game file, the version list included, as it was.
    Os().heldDestinations[game + "/z.dat"] = 2;  // held by another program

    EXPECT_EQ(Run(), 4);
    EXPECT_EQ(ReadFile("z.dat"), "old z");
    EXPECT_EQ(ReadFile("init/game.xtx"), "highVersion 0 middleVersion 0 lowVersion 0");

    // Only the double and the registry are reset; info.txt, the payload and the game files stay,
    // and the hold on z.dat is gone.
    FreshProcess();
    InstallGame("HKLM\\Software\\kiv\\Game", game);
    EXPECT_EQ(Run(), 0);
    // Three files: a.dat, init/game.xtx and z.dat.
    ExpectBoxes({Confirm(game), {"3個のファイルを修正又は追加しました。\nアップデートは正常に終了しました", "正常終了", 0}});
    EXPECT_EQ(ReadFile("z.dat"), "new z");
    EXPECT_EQ(ReadFile("init/game.xtx"), "highVersion 0 middleVersion 1 lowVersion 0");

    // Now at 1.10 the same update is refused: the gate guards the finished game.
    FreshProcess();
    InstallGame("HKLM\\Software\\kiv\\Game", game);
    // The game's own list now reads middleVersion 1, written by the payload, and the same gate
    // settings refuse it with exit 7.
    EXPECT_EQ(Run(), 7);
}

TEST_F(RunSequenceTest, ExistingMutexEndsWithExitCode8WithoutWindowAndKeepsTheHandle) {
    WriteFile("info.txt", "reg Game mutex Game_Lock dir update");
    InstallGame();
    // Marks Game_Lock as already existing in the double.
    Os().existingMutexes.insert("Game_Lock");
    EXPECT_EQ(Run(), 8);
    ExpectBoxes({Confirm("C:\\Games\\Long Folder Name"), {"二重起動及び、ゲーム動作中は起動できません", "Error", 0x30}});
    // The lock is found to exist right after the confirmation; no dialog event follows and no
    // release is recorded, so the existing handle is not given up.
    EXPECT_EQ(LockWindowAndBoxEvents(),
              (std::vector<std::string>{"box 確認", "mutex exists Game_Lock", "box Error"}));
}

TEST_F(RunSequenceTest, SuccessReportsTheCountOnlyWhenResultIsOn) {
    struct Case {
        const char* info;
        std::string report;
    };
    // Only "on", in any ASCII letter case, turns the count on; "off", "1" and an absent result
    // give the plain report. With no dir the count is 0.
    const Case cases[] = {
        {"reg Game result on", "0個のファイルを修正又は追加しました。\nアップデートは正常に終了しました"},
        {"reg Game result ON", "0個のファイルを修正又は追加しました。\nアップデートは正常に終了しました"},
        {"reg Game result oN", "0個のファイルを修正又は追加しました。\nアップデートは正常に終了しました"},
        {"reg Game result off", kPlainReport},
        {"reg Game result 1", kPlainReport},
        {"reg Game", kPlainReport},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.info);
        FreshProcess();
        WriteFile("info.txt", c.info);
        InstallGame();
        EXPECT_EQ(Run(), 0);
        ExpectBoxes({Confirm("C:\\Games\\Long Folder Name"), {c.report, "正常終了", 0}});
    }
}

TEST_F(RunSequenceTest, SuccessfulCopyDestroysWindowThenReleasesLockThenReports) {
    WriteFile("info.txt", "reg Game mutex Lock dir update result on copyNumber 2");
    WriteFile("update/a.txt", "new a");
    WriteFile("update/sub/b.txt", "new b");
    MakeFolder("game/sub");
    InstallGame("HKLM\\Software\\kiv\\Game", "game");
    EXPECT_EQ(Run(), 0);
    // On success the window is destroyed first, the lock is released next, and only then is the
    // report shown, so the report box never opens under the lock.
    EXPECT_EQ(LockWindowAndBoxEvents(),
              (std::vector<std::string>{"box 確認", "mutex create Lock", "dialog create 9", "dialog show",
                                        "dialog destroy", "mutex release Lock", "box 正常終了"}));
    // The count in the report is the number of files copied, here 2; copyNumber only reaches the
    // window, as dialogInitParam shows.
    EXPECT_EQ(Os().boxes.back().text, Cp932("2個のファイルを修正又は追加しました。\nアップデートは正常に終了しました"));
    EXPECT_EQ(ReadFile("game/a.txt"), "new a");
    EXPECT_EQ(ReadFile("game/sub/b.txt"), "new b");
    EXPECT_EQ(Os().dialogInitParam, 2) << "the window's expected total";
}

TEST_F(RunSequenceTest, FailedCopyReleasesLockThenShowsMessageThenDestroysWindow) {
    // A commit that can be neither finished nor undone: b.txt is held through the commit, and
    // a.txt, new and already in place, cannot be removed again. Only then is the game left changed.
    WriteFile("info.txt", "reg Game mutex Lock dir update");
    WriteFile("update/a.txt", "new a");
    WriteFile("update/b.txt", "new b");
    WriteFile("game/b.txt", "old b");
    // Taken once both drafts are written: the check before the first write saw nothing held.
    Os().afterDraft = [](const std::string&) { testdouble::Double().heldDestinations["game/b.txt"] = 1000; };
    // The double refuses to delete game/a.txt, so the undo step cannot take back the new a.txt.
    Os().refusedRemovals.insert("game/a.txt");
    InstallGame("HKLM\\Software\\kiv\\Game", "game");
    EXPECT_EQ(Run(), 4);
    // On failure the order differs from success: the lock is released before the error box, and
    // the window is destroyed only after the box.
    EXPECT_EQ(LockWindowAndBoxEvents(),
              (std::vector<std::string>{"box 確認", "mutex create Lock", "dialog create 9", "dialog show",
                                        "mutex release Lock", std::string("box 重大エラー"), "dialog destroy"}));
    EXPECT_EQ(Os().boxes.back().text, Cp932(kCopyFailed));
    EXPECT_EQ(Os().boxes.back().style, 0x30u);
    EXPECT_EQ(ReadFile("game/a.txt"), "new a");
    EXPECT_TRUE(FileExists("game/~update.journal")) << "kept for the next run";

    // The next run, the holds gone, finishes that commit first and says so, then runs as ever.
    FreshProcess();
    InstallGame("HKLM\\Software\\kiv\\Game", "game");
    EXPECT_EQ(Run(), 0) << DescribeBoxes(Os().boxes);
    ASSERT_GE(Os().boxes.size(), 2u);
    // Box 0 is the confirmation; box 1 reports the finished earlier commit, and its text ends with
    // the game folder name.
    EXPECT_EQ(Utf8(Os().boxes[1].caption), "前回の更新を完了しました");
    EXPECT_EQ(Utf8(Os().boxes[1].text),
              "前回の修正プログラムの実行が途中で終わっていたため、そのときの更新を最後まで行いました\ngame");
    EXPECT_EQ(ReadFile("game/b.txt"), "new b");
    EXPECT_FALSE(FileExists("game/~update.journal"));
}

TEST_F(RunSequenceTest, EmptyDirValueFailsTheRunInsteadOfCopyingFromTheDriveRoot) {
    // A 256-byte value is stored empty by the reader, so dir is present but empty. The run must
    // fail with exit 4 and the error box, copying nothing and opening no folder listing, rather
    // than treating the empty value as the drive root.
    WriteFile("info.txt", "reg Game dir " + std::string(256, 'x'));  // an over-long value is stored empty
    InstallGame("HKLM\\Software\\kiv\\Game", "game");
    EXPECT_EQ(Run(), 4);
    EXPECT_FALSE(Happened("copy"));
    EXPECT_EQ(Os().boxes.back().caption, Cp932("重大エラー"));
    EXPECT_EQ(Os().maxOpenListings, 0) << "nothing may be listed";
}

TEST_F(RunSequenceTest, DirThatExistsButCannotBeListedFailsBeforeTheCopyAndAnAbsentOneCopiesNothing) {
    const std::string kUnreadableUpdate =
        "修正プログラムの次のファイルまたはフォルダーを読み取れません\nupdate\n\n"
        "修正プログラムをもう一度ダウンロードし、すべてのファイルを展開してから実行してください\n"
        "ゲームのファイルは変更していません";
    struct Case {
        const char* name;
        bool file;        // "update" is a file
        bool unlistable;  // "update" is a folder whose listing fails (no access)
        int exit;
        std::string lastBox;
    };
    // An absent folder counts as an empty payload: exit 0 with a count of 0. A file of that name,
    // or a folder whose listing fails, gives exit 4 with the message naming "update". No case
    // copies anything.
    const Case cases[] = {
        {"absent", false, false, 0, "0個のファイルを修正又は追加しました。\nアップデートは正常に終了しました"},
        {"a file", true, false, 4, kUnreadableUpdate},
        {"no access", false, true, 4, kUnreadableUpdate},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FreshProcess();
        // FreshProcess leaves files in place, so the previous case's update and game folders are
        // removed by hand; std::system returns 0 when rm succeeds.
        ASSERT_EQ(std::system("rm -rf update game"), 0);
        WriteFile("info.txt", "reg Game dir update result on");
        MakeFolder("game");
        if (c.file) WriteFile("update", "not a folder");
        if (c.unlistable) {
            WriteFile("update/a.txt", "new a");
            // The folder exists and holds a file, but the double fails its listing.
            Os().unlistableFolders.insert("update");
        }
        InstallGame("HKLM\\Software\\kiv\\Game", "game");
        EXPECT_EQ(Run(), c.exit);
        EXPECT_EQ(Utf8(Os().boxes.back().text), c.lastBox);
        EXPECT_FALSE(Happened("copy"));
    }
}

TEST_F(RunSequenceTest, WithoutDirOrMutexTheWindowOpensAndClosesAndNoLockIsTaken) {
    // Without dir nothing is copied and without mutex no lock is taken, yet the window is still
    // created, shown and destroyed, and the count report still appears.
    WriteFile("info.txt", "reg Game result on");
    InstallGame();
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(LockWindowAndBoxEvents(),
              (std::vector<std::string>{"box 確認", "dialog create 9", "dialog show", "dialog destroy", "box 正常終了"}));
    EXPECT_EQ(Os().boxes.back().text, Cp932("0個のファイルを修正又は追加しました。\nアップデートは正常に終了しました"));
}

TEST_F(RunSequenceTest, FailedLockCreationAndFailedWindowDoNotStopTheRun) {
    WriteFile("info.txt", "reg Game mutex Lock dir update");
    WriteFile("update/a.txt", "new a");
    MakeFolder("game");
    InstallGame("HKLM\\Software\\kiv\\Game", "game");
    // Each failure drops only its own part: no release is recorded because no lock was held, and
    // a.txt still arrives.
    Os().mutexCreationFails = true;
    Os().dialogCreationFails = true;
    EXPECT_EQ(Run(), 0);
    EXPECT_FALSE(Happened("mutex release"));
    EXPECT_EQ(ReadFile("game/a.txt"), "new a");
}

TEST_F(RunSequenceTest, ConfirmationShowsStoredFormWhileTheCopyGoesToTheShortForm) {
    WriteFile("info.txt", "reg Game dir update");
    WriteFile("update/a.txt", "new a");
    MakeFolder("short");
    InstallGame("HKLM\\Software\\kiv\\Game", "Long Folder Name");
    // The registry holds "Long Folder Name"; the double maps it to "short", which must already
    // exist as the copy target.
    Os().shortPaths["Long Folder Name"] = "short";
    EXPECT_EQ(Run(), 0);
    ExpectBoxes({Confirm("Long Folder Name"), {kPlainReport, "正常終了", 0}});
    EXPECT_EQ(ReadFile("short/a.txt"), "new a");
}

TEST_F(RunSequenceTest, CopyNumberSetsTheExpectedTotal) {
    struct Case {
        const char* info;
        int32_t expected;
    };
    // copyNumber is read with ReadNumber: a non-number gives 0, a negative number passes through
    // unchanged, and a value beyond the int32 range is clamped to INT32_MAX.
    const Case cases[] = {{"reg Game", 0},          {"reg Game copyNumber 12", 12}, {"reg Game copyNumber x", 0},
                          {"reg Game copyNumber -4", -4}, {"reg Game copyNumber 99999999999", INT32_MAX}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.info);
        FreshProcess();
        WriteFile("info.txt", c.info);
        InstallGame();
        EXPECT_EQ(Run(), 0);
        EXPECT_EQ(Os().dialogInitParam, c.expected) << "the window's expected total";
    }
}

class InstallLookupTest : public ProgramTest {};

TEST_F(InstallLookupTest, ComposesTheSubkeyAndPicksTheHive) {
    struct Case {
        const char* name;
        std::string info;
        std::string opened;
    };
    // A lookup with no registry values fails, leaving exactly one event: the open of the composed
    // key. '?' becomes a space in companyName and reg, except right after a lead byte, where it is
    // that character's trail byte; a single-byte katakana byte also counts as a lead. A lead byte
    // at the very end is kept, and a 0x5C trail byte does not stop the next '?' from becoming a
    // space. Without companyName the default company part is used, and currentUser with any value,
    // even 0, picks HKCU.
    const Case cases[] = {
        {"default company", "reg Foo", "HKLM\\Software\\kiv\\Foo"},
        {"company and spaces", "companyName Studio?One reg Game?Two", "HKLM\\Software\\Studio One\\Game Two"},
        {"currentUser with any value", "reg Foo currentUser 0", "HKCU\\Software\\kiv\\Foo"},
        {"'?' after a lead byte is its trail byte", "reg \x83?x?", "HKLM\\Software\\kiv\\\x83?x "},
        {"single-byte katakana counts as a lead byte", "reg \xB1?", "HKLM\\Software\\kiv\\\xB1?"},
        {"lead byte at the very end", "reg a?\x83", "HKLM\\Software\\kiv\\a \x83"},
        {"Shift-JIS with trail byte 0x5C", "companyName \x94\x5C?Co reg G", "HKLM\\Software\\\x94\x5C Co\\G"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FreshProcess();
        WriteFile("info.txt", c.info);
        // ReadInfoFile returns 1 when it found and read the file.
        ASSERT_EQ(ReadInfoFile(), 1);
        InstallDirectory game;
        EXPECT_FALSE(LookUpInstallDirectory(&game));
        ASSERT_EQ(Os().events.size(), 1u);
        EXPECT_EQ(Os().events[0], "registry open " + c.opened);
    }
}

TEST_F(InstallLookupTest, ShortFormFallsBackToStoredFormWhenConversionFailsOrDoesNotFit) {
    WriteFile("info.txt", "reg Foo");
    // The same InstallDirectory is looked up three times. With no short mapping, shortForm is the
    // stored text. A mapping of 1100 characters, longer than the 1023 the buffer takes, also falls
    // back. A mapping that fits replaces shortForm, while stored keeps the registry text.
    testdouble::SetRegistryString("HKLM\\Software\\kiv\\Foo", "installdirectory", "C:\\Game Folder");
    ReadInfoFile();
    InstallDirectory game;
    EXPECT_TRUE(LookUpInstallDirectory(&game));
    EXPECT_STREQ(game.shortForm, "C:\\Game Folder");

    Os().shortPaths["C:\\Game Folder"] = std::string(1100, 's');  // needs a bigger buffer than 1023
    EXPECT_TRUE(LookUpInstallDirectory(&game));
    EXPECT_STREQ(game.shortForm, "C:\\Game Folder");

    Os().shortPaths["C:\\Game Folder"] = "C:\\GAMEFO~1";
    EXPECT_TRUE(LookUpInstallDirectory(&game));
    EXPECT_STREQ(game.shortForm, "C:\\GAMEFO~1");
    EXPECT_STREQ(game.stored, "C:\\Game Folder");
}

TEST_F(InstallLookupTest, DataWithoutTerminatorStillEndsInsideTheBuffer) {
    WriteFile("info.txt", "reg Foo");
    // 256 data bytes with no terminator are found and read whole, whereas the same 256 bytes
    // followed by a zero count as not installed in NotInstalledEndsWithExitCode3NamingTheGame.
    testdouble::SetRegistryBytes("HKLM\\Software\\kiv\\Foo", "installdirectory", std::string(256, 'd'));
    ReadInfoFile();
    InstallDirectory game;
    EXPECT_TRUE(LookUpInstallDirectory(&game));
    EXPECT_EQ(std::string(game.stored), std::string(256, 'd'));
}

}  // namespace

namespace {

// The session-end hold brackets only the draft writing: it is taken after the window is shown and
// released before the window goes. On failure the write-error box appears while the hold is still
// on; on success the report comes after both are gone.
TEST_F(RunSequenceTest, TheSessionEndIsHeldExactlyWhileFilesAreCopied) {
    for (bool fails : {false, true}) {
        SCOPED_TRACE(fails ? "copy fails" : "copy succeeds");
        FreshProcess();
        ASSERT_EQ(std::system("rm -rf update game"), 0);
        WriteFile("info.txt", "reg Game dir update");
        WriteFile("update/a.txt", "new a");
        WriteFile("game/a.txt", "old a");
        InstallGame("HKLM\\Software\\kiv\\Game", "game");
        // The key is the draft name, a.txt with "~update-new" appended; kOther makes that one copy
        // fail.
        if (fails) Os().failingDestinations["game/a.txt~update-new"] = platform::CopyFailure::kOther;
        EXPECT_EQ(Run(), fails ? 4 : 0);
        std::vector<std::string> order;
        for (const std::string& event : Os().events) {
            if (event.rfind("session end", 0) == 0 || event.rfind("draft ", 0) == 0 || event.rfind("dialog", 0) == 0) {
                order.push_back(event);
            } else if (event.rfind("box ", 0) == 0) {
                order.push_back("box " + Utf8(event.substr(4)));
            }
        }
        std::vector<std::string> expected = {"box 確認", "dialog create 9", "dialog show", "session end held",
                                             "draft update\\a.txt -> game\\a.txt~update-new"};
        if (fails) {
            expected.insert(expected.end(), {"box 書き込めませんでした", "session end released", "dialog destroy"});
        } else {
            expected.insert(expected.end(), {"session end released", "dialog destroy", "box 正常終了"});
        }
        EXPECT_EQ(order, expected);
        // Each case records exactly one block, with one reason text.
        EXPECT_EQ(Os().sessionEndBlocks, (std::vector<std::string>{Cp932("ゲームを更新しています")}));
    }
}

}  // namespace
