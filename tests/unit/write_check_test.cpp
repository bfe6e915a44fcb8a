#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "app/run_sequence.h"
#include "tests/unit/support/test_support.h"

namespace {

using platform::CopyFailure;
using platform::Relaunch;
using platform::Rights;

const char kUnchanged[] = "\nゲームのファイルは変更していません";
const char kConfirmCaption[] = "確認";

class WriteCheckTest : public ProgramTest {
protected:
    // An update of a.dat, b.dat and c.dat over a game that has all three.
    void LayOut() {
        ASSERT_EQ(std::system("rm -rf update game"), 0);
        WriteFile("info.txt", "reg Game dir update readonly 1");
        for (const char* name : {"a", "b", "c"}) {
            WriteFile(std::string("update/") + name + ".dat", std::string("new ") + name);
            WriteFile(std::string("game/") + name + ".dat", std::string("old ") + name);
        }
        testdouble::SetRegistryString("HKLM\\Software\\kiv\\Game", "installdirectory", "game");
    }

    std::vector<std::string> Events(const char* prefix) const {
        std::vector<std::string> found;
        for (const std::string& e : testdouble::Double().events) {
            if (e.rfind(prefix, 0) == 0) found.push_back(e);
        }
        return found;
    }

    void ExpectGameUnchanged() {
        for (const char* name : {"a", "b", "c"}) {
            EXPECT_EQ(ReadFile(std::string("game/") + name + ".dat"), std::string("old ") + name) << name;
        }
        EXPECT_TRUE(Events("copy ").empty()) << "nothing was written";
    }
};

// Each cause that refuses a write is found before the first one: its own box, naming the file and
// saying the game was not changed, no copy-failure box after it, and exit code 4.
TEST_F(WriteCheckTest, ARefusalKnownBeforeTheFirstWriteLeavesTheGameAsItWas) {
    const std::string longFolder(100, 'd');
    const std::string longName(160, 'f');
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::string caption;
        std::string text;
    };
    const Case cases[] = {
        {"the last file in use",
         [] { testdouble::Double().heldDestinations["game/c.dat"] = 1; },
         "ファイルが使用中です",
         "次のファイルは他のプログラムが使用中です\ngame\\c.dat\n\n"
         "ゲームとそのランチャー、このファイルを使っている他のプログラムを終了してから、もう一度実行してください"},
        {"a folder the game lacks",
         [] { WriteFile("update/movie/op.mpg", "op"); },
         "フォルダーがありません",
         "ゲームのフォルダーに次のフォルダーがありません\ngame\\movie\n\n"
         "ゲームが正しくインストールされていないか、この修正プログラムがこのゲームのものではありません。"
         "ゲームをインストールし直してから、もう一度実行してください"},
        {"a folder where the update has a file",
         [] {
             WriteFile("update/d.dat", "new d");
             MakeFolder("game/d.dat");
         },
         "同じ名前のフォルダーがあります",
         "ゲームのフォルダーに、次のファイルと同じ名前のフォルダーがあります\ngame\\d.dat\n\n"
         "この修正プログラムがこのゲームのものではないか、ゲームが正しくインストールされていません。"
         "ゲームをインストールし直してから、もう一度実行してください"},
        {"a path of 266 units",
         [&] {
             MakeFolder("game/" + longFolder);
             WriteFile("update/" + longFolder + "/" + longName, "x");
         },
         "パスが長すぎます",
         "パスが長すぎるため、Windows がこのファイルを扱えません\ngame\\" + longFolder + "\\" + longName +
             "\n\nゲームをもっと短いパスのフォルダーに置いてから、もう一度実行してください"},
        {"no rights, and none to ask for",
         [] { testdouble::Double().failingDestinations["game/b.dat"] = CopyFailure::kAccessDenied; },
         "書き込む権限がありません",
         "次のファイルに書き込む権限がありません\ngame\\b.dat\n\nProgram Files の中などのフォルダーには管理者の権限が必要です。\n"
         "この修正プログラムを右クリックし、「管理者として実行」を選んでもう一度実行してください"},
        {"refused with an administrator's rights",
         [] {
             testdouble::Double().rights = Rights::kFull;
             testdouble::Double().refusedFolders["game"] = CopyFailure::kAccessDenied;
         },
         "書き込む権限がありません",
         "管理者の権限でも次のファイルに書き込めません\ngame\n\n"
         "セキュリティ ソフト、Windows の「コントロールされたフォルダー アクセス」、または管理者にも書き込みを"
         "許さないフォルダーのアクセス許可が書き込みを止めています。そこでこの修正プログラムを許可してから、"
         "もう一度実行してください"},
        {"a disk 1 MiB short",
         [] {
             // Three new files of one cluster each, where 3 clusters less 1 MiB are free.
             testdouble::Double().volumeFreeBytes = 0;
             for (const char* name : {"x", "y", "z"}) WriteFile(std::string("update/") + name + ".dat", "new");
         },
         "空き容量が足りません",
         "ディスクの空き容量が足りません\ngame\n\nドライブ C:\\ の空き容量をあと 1 MB 以上増やしてから、もう一度実行してください"},
        // Every draft stands beside the file it replaces until the commit: files of the same size
        // need their room too, in the volume's own clusters (128 KiB on an exFAT stick: three
        // files of 5 bytes and the journal take 512 KiB).
        {"replacing files of the same size, no room for their drafts",
         [] { testdouble::Double().volumeFreeBytes = 0; },
         "空き容量が足りません",
         "ディスクの空き容量が足りません\ngame\n\nドライブ C:\\ の空き容量をあと 1 MB 以上増やしてから、もう一度実行してください"},
        {"room in 4 KiB clusters, not in 128 KiB ones",
         [] {
             testdouble::Double().volumeFreeBytes = 200 * 1024;
             testdouble::Double().volumeClusterBytes = 128 * 1024;
         },
         "空き容量が足りません",
         "ディスクの空き容量が足りません\ngame\n\nドライブ C:\\ の空き容量をあと 1 MB 以上増やしてから、もう一度実行してください"},
        {"a read-only file, readonly absent",
         [] {
             WriteFile("info.txt", "reg Game dir update");
             testdouble::Double().attributes["game/c.dat"] = platform::kAttributeReadOnly;
         },
         "上書きできないファイルです",
         "ゲームの次のファイルは読み取り専用ファイルです\ngame\\c.dat\n\n"
         "この修正プログラムは、このようなファイルを上書きしないように作られています。"
         "ファイルの属性を変更するか、修正プログラムの配布元にお問い合わせください"},
        {"the update unpacked too deep for its files' full paths",
         [] { testdouble::Double().workingFolder = "C:\\" + std::string(250, 'u'); },
         "パスが長すぎます",
         "修正プログラムのフォルダーのパスが長すぎるため、Windows が次のファイルを読めません\nupdate\\a.dat\n\n"
         "修正プログラムのフォルダーを、もっと短いパスの場所（C:\\ の直下など）に移してから、もう一度実行してください"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FreshProcess();
        LayOut();
        c.arrange();
        EXPECT_EQ(RunUpdate(nullptr), 4);
        ASSERT_EQ(Os().boxes.size(), 2u) << DescribeBoxes(Os().boxes);
        EXPECT_EQ(Utf8(Os().boxes[0].caption), kConfirmCaption);
        EXPECT_EQ(Utf8(Os().boxes[1].caption), c.caption);
        EXPECT_EQ(Utf8(Os().boxes[1].text), c.text + kUnchanged);
        EXPECT_EQ(Os().boxes[1].style, 0x30u);
        ExpectGameUnchanged();
        EXPECT_FALSE(Os().windowVisible) << "the window closed with the run";
    }
}

TEST_F(WriteCheckTest, AProtectedFileIsNotTriedAndKeepsItsPromptInTheCopy) {
    LayOut();
    Os().attributes["game/b.dat"] = platform::kAttributeReadOnly;
    Os().answers = {platform::kIdOk, platform::kIdYes};
    EXPECT_EQ(RunUpdate(nullptr), 0);
    EXPECT_EQ(Events("try write "), (std::vector<std::string>{"try write game\\a.dat", "try write game\\c.dat"}));
    ASSERT_EQ(Os().boxes.size(), 3u) << DescribeBoxes(Os().boxes);
    EXPECT_EQ(Utf8(Os().boxes[1].caption), "読み取り専用です");
    EXPECT_EQ(ReadFile("game/b.dat"), "new b");
}

TEST_F(WriteCheckTest, ACauseThatArisesWhileDraftingLeavesTheGameAsItWasWithoutTheCopyFailureMessage) {
    LayOut();
    Os().failingDestinations["game/c.dat~update-new"] = CopyFailure::kOther;  // the check cannot see it
    EXPECT_EQ(RunUpdate(nullptr), 4);
    EXPECT_EQ(Utf8(Os().boxes.back().caption), "書き込めませんでした");
    for (const testdouble::MessageBoxRecord& box : Os().boxes) EXPECT_NE(Utf8(box.caption), "重大エラー");
    EXPECT_EQ(ReadFile("game/a.dat"), "old a");
}

// The calls take the game folder's short form; a box of a cause names it as the registry holds it,
// as the confirmation did, and the prompts keep the path the copy writes. A folder the registry
// names that is not there is the one named.
TEST_F(WriteCheckTest, BoxesOfACauseNameTheGameFolderAsTheRegistryHoldsIt) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        int exit;
        std::string named;  // the start of the last box's second line
    };
    const Case cases[] = {
        {"a file in use, found by the check", [] { testdouble::Double().heldDestinations["LONGGA~1/c.dat"] = 1; }, 4,
         "Long Game Folder\\c.dat"},
        {"the disk too full", [] { testdouble::Double().volumeFreeBytes = 0; }, 4, "Long Game Folder"},
        {"a draft refused while drafting", [] { testdouble::Double().failingDestinations["LONGGA~1/b.dat~update-new"] = CopyFailure::kOther; },
         4, "Long Game Folder\\b.dat"},
        {"the read-only prompt keeps the path written", [] { testdouble::Double().attributes["LONGGA~1/a.dat"] = platform::kAttributeReadOnly; },
         0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FreshProcess();
        LayOut();
        ASSERT_EQ(std::system("rm -rf LONGGA~1 && mv game LONGGA~1"), 0);
        testdouble::SetRegistryString("HKLM\\Software\\kiv\\Game", "installdirectory", "Long Game Folder");
        Os().shortPaths["Long Game Folder"] = "LONGGA~1";
        Os().answers = {platform::kIdOk, platform::kIdYes};
        c.arrange();
        EXPECT_EQ(RunUpdate(nullptr), c.exit) << DescribeBoxes(Os().boxes);
        ASSERT_GE(Os().boxes.size(), 2u);
        if (c.exit == 0) {
            EXPECT_EQ(Utf8(Os().boxes[1].text).find("LONGGA~1\\a.dat"), Utf8(Os().boxes[1].text).find('\n') + 1);
            continue;
        }
        const std::string text = Utf8(Os().boxes.back().text);
        const std::size_t line = text.find('\n') + 1;
        EXPECT_EQ(text.substr(line, c.named.size() + 1), c.named + "\n") << text;
    }

    FreshProcess();
    LayOut();
    testdouble::SetRegistryString("HKLM\\Software\\kiv\\Game", "installdirectory", "moved away");
    ASSERT_EQ(std::system("mkdir -p update/data && mv update/a.dat update/data/"), 0);
    EXPECT_EQ(RunUpdate(nullptr), 4);
    EXPECT_EQ(Utf8(Os().boxes.back().text).rfind("ゲームのフォルダーに次のフォルダーがありません\nmoved away\n", 0), 0u)
        << Utf8(Os().boxes.back().text);
}

// A disk with room for one draft at a time, not for all three (16 KiB in 4 KiB clusters, the
// journal's included): each file is put in place as soon as it is drafted. A failure then leaves
// the game changed, and its box does not say otherwise; the copy-failure message follows.
TEST_F(WriteCheckTest, WithRoomForOneDraftAtATimeTheUpdateGoesFileByFile) {
    LayOut();
    Os().volumeFreeBytes = 10 * 1024;
    EXPECT_EQ(RunUpdate(nullptr), 0) << DescribeBoxes(Os().boxes);
    for (const char* name : {"a", "b", "c"}) EXPECT_EQ(ReadFile(std::string("game/") + name + ".dat"), std::string("new ") + name);
    std::vector<std::string> steps;
    for (const std::string& e : Os().events) {
        if (e.rfind("draft ", 0) == 0 || e.rfind("move game\\", 0) == 0) steps.push_back(e.substr(0, e.find(" ->")));
    }
    EXPECT_EQ(steps, (std::vector<std::string>{"draft update\\a.dat", "move game\\a.dat", "move game\\a.dat~update-new",
                                               "draft update\\b.dat", "move game\\b.dat", "move game\\b.dat~update-new",
                                               "draft update\\c.dat", "move game\\c.dat", "move game\\c.dat~update-new"}));

    FreshProcess();
    LayOut();
    Os().volumeFreeBytes = 10 * 1024;
    Os().heldSources.insert("update/b.dat");
    EXPECT_EQ(RunUpdate(nullptr), 4);
    ASSERT_EQ(Os().boxes.size(), 3u) << DescribeBoxes(Os().boxes);
    EXPECT_EQ(Utf8(Os().boxes[1].text),
              "次のファイルは他のプログラムが使用中です\nupdate\\b.dat\n\n"
              "ゲームとそのランチャー、このファイルを使っている他のプログラムを終了してから、もう一度実行してください");
    EXPECT_EQ(Utf8(Os().boxes[2].caption), "重大エラー");
    EXPECT_EQ(ReadFile("game/a.dat"), "new a");
    EXPECT_EQ(ReadFile("game/b.dat"), "old b");
    EXPECT_FALSE(FileExists("game/b.dat~update-new") || FileExists("game/a.dat~update-old") || FileExists("game/~update.journal"));
}

// A game whose folder refuses a standard player's writes: the run with an administrator's rights
// is started before the confirmation, so that the player sees one, in that run; this run shows
// nothing and ends with its exit code. Consent refused or impossible: one box, exit -1, as a
// Cancel at the confirmation.
TEST_F(WriteCheckTest, ARefusedWriteAsksForTheRightsOnceBeforeTheConfirmation) {
    const std::string refused =
        "ゲームのフォルダーを変更するには管理者の権限が必要です\ngame\n\n"
        "この修正プログラムをもう一度実行し、変更を許可するかを Windows が尋ねたら「はい」を選んでください"
        "(標準ユーザーのアカウントでは管理者のパスワードを入力します)" +
        std::string(kUnchanged);
    struct Case {
        const char* name;
        Rights rights;
        bool folderRefused;
        bool fileRefused;
        Relaunch relaunch;
        int relaunchExit;
        int exit;
        std::vector<std::string> captions;
        std::string lastText;  // empty: not checked
    };
    const Case cases[] = {
        {"consent given, the run with rights succeeds", Rights::kAskable, true, false, Relaunch::kEnded, 0, 0, {}, ""},
        {"consent given, the player cancels there", Rights::kAskable, false, true, Relaunch::kEnded, -1, -1, {}, ""},
        {"consent refused", Rights::kAskable, true, false, Relaunch::kDeclined, 0, -1, {"管理者の権限が必要です"}, refused},
        // Not a refused consent: the system's own words and number, and what to do.
        {"no run with rights can start", Rights::kAskable, true, false, Relaunch::kFailed, 0, -1,
         {"管理者の権限が必要です"},
         "修正プログラムを管理者の権限で起動できませんでした\ngame\n\nThe system cannot find the file specified.（エラー 2）\n\n"
         "パソコンを再起動してから、もう一度実行してください" + std::string(kUnchanged)},
        // Ended from Task Manager, or crashed: no code of ours to hand on.
        {"the run with rights crashes", Rights::kAskable, true, false, Relaunch::kEnded, static_cast<int>(0xC0000005u), 10,
         {"修正プログラムが終了しました"},
         "管理者の権限で動いていた修正プログラムが途中で終了しました（終了コード 0xC0000005）\n\n"
         "ゲームのファイルを置き換える前に止まったときは、ゲームは元のままです。置き換えの途中で止まったときは、"
         "次の実行が最初にその置き換えを済ませます。もう一度実行してください"},
        {"nothing refused: no second run", Rights::kAskable, false, false, Relaunch::kEnded, 7, 0,
         {kConfirmCaption, "正常終了"}, ""},
        {"the run with rights never starts another", Rights::kFull, true, false, Relaunch::kEnded, 7, 4,
         {kConfirmCaption, "書き込む権限がありません"},
         "管理者の権限でも次のファイルに書き込めません\ngame\n\n"
         "セキュリティ ソフト、Windows の「コントロールされたフォルダー アクセス」、または管理者にも書き込みを"
         "許さないフォルダーのアクセス許可が書き込みを止めています。そこでこの修正プログラムを許可してから、"
         "もう一度実行してください" + std::string(kUnchanged)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FreshProcess();
        LayOut();
        Os().rights = c.rights;
        Os().relaunch = c.relaunch;
        Os().relaunchExitCode = c.relaunchExit;
        Os().relaunchError = 2;
        Os().workingFolder = "Z:\\upd";
        if (c.folderRefused) Os().refusedFolders["game"] = CopyFailure::kAccessDenied;
        if (c.fileRefused) Os().failingDestinations["game/b.dat"] = CopyFailure::kAccessDenied;
        EXPECT_EQ(RunUpdate(nullptr), c.exit);
        const bool asks = c.rights == Rights::kAskable && (c.folderRefused || c.fileRefused);
        EXPECT_EQ(Events("relaunch").size(), asks ? 1u : 0u);
        std::vector<std::string> captions;
        for (const auto& box : Os().boxes) captions.push_back(Utf8(box.caption));
        EXPECT_EQ(captions, c.captions);
        if (!c.lastText.empty() && !Os().boxes.empty()) {
            EXPECT_EQ(Utf8(Os().boxes.back().text), c.lastText);
        }
        // The probe before the lock shares each file: a game starting meanwhile is never refused one.
        bool confirmed = false;
        for (const std::string& e : Os().events) {
            if (e.rfind("box ", 0) == 0) confirmed = true;
            if (!confirmed && e.rfind("try write ", 0) == 0) {
                EXPECT_EQ(e.rfind("try write shared ", 0), 0u) << e;
            }
        }
        if (asks) {
            ExpectGameUnchanged();
            EXPECT_TRUE(Events("mutex").empty() && Events("dialog").empty()) << "this run takes no lock, opens no window";
        }
    }
}

// The run with the rights lives in another logon session, which has drive letters of its own: the
// update's folder and the program are handed over as that session reaches them, or, on a drive of
// this session alone, not at all: one box saying to copy the update to this computer.
TEST_F(WriteCheckTest, TheFolderIsHandedOverAsAnotherLogonReachesIt) {
    using platform::DriveKind;
    struct Case {
        const char* name;
        DriveKind kind;
        std::string finalPath;    // of the working folder and the program's folder; empty: none
        std::string networkPath;  // the same
        std::string handed;       // the folder handed over; empty: none
    };
    const Case cases[] = {
        {"a drive of this machine", DriveKind::kOwn, "", "", "Z:\\upd"},
        {"a drive of this machine, its final path", DriveKind::kOwn, "C:\\real\\upd", "", "C:\\real\\upd"},
        {"a mapped drive, its final path", DriveKind::kNetwork, "\\\\server\\share\\upd", "", "\\\\server\\share\\upd"},
        {"a mapped drive, its network path", DriveKind::kNetwork, "", "\\\\server\\share\\upd", "\\\\server\\share\\upd"},
        {"a mapped drive the network names nothing for", DriveKind::kNetwork, "", "", ""},
        {"a substituted drive, its final path", DriveKind::kSubstituted, "C:\\work\\upd", "", "C:\\work\\upd"},
        {"a substituted drive with no final path", DriveKind::kSubstituted, "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FreshProcess();
        LayOut();
        Os().rights = Rights::kAskable;
        Os().relaunch = Relaunch::kEnded;
        Os().refusedFolders["game"] = CopyFailure::kAccessDenied;
        Os().workingFolder = "Z:\\upd";
        Os().programPath = "Z:\\upd\\update.exe";
        Os().driveKinds['Z'] = c.kind;
        if (!c.finalPath.empty()) {
            Os().finalPaths["Z:\\upd"] = c.finalPath;
            Os().finalPaths["Z:\\upd\\update.exe"] = c.finalPath + "\\update.exe";
        }
        if (!c.networkPath.empty()) {
            Os().networkPaths["Z:\\upd"] = c.networkPath;
            Os().networkPaths["Z:\\upd\\update.exe"] = c.networkPath + "\\update.exe";
        }
        const int exit = RunUpdate(nullptr);
        if (c.handed.empty()) {
            EXPECT_EQ(exit, -1);
            EXPECT_TRUE(Events("relaunch").empty());
            ASSERT_EQ(Os().boxes.size(), 1u) << DescribeBoxes(Os().boxes);
            EXPECT_EQ(Utf8(Os().boxes[0].text),
                      "修正プログラムのフォルダーが、管理者の権限では読めないドライブにあります\nZ:\\upd\n\n"
                      "修正プログラムのフォルダーをこのパソコンのフォルダー（ダウンロードなど）にコピーし、そこから実行してください" +
                          std::string(kUnchanged));
            continue;
        }
        EXPECT_EQ(Events("relaunch").size(), 1u);
        EXPECT_EQ(Os().relaunchedFolder, c.handed);
        EXPECT_EQ(Os().relaunchedProgram, c.handed + "\\update.exe");
    }
}

// A game registered for the player alone ("currentUser"), and consent given with another
// account's password: that run's HKCU is the administrator's, so the player's key is read from the
// player's hive, by the account the first run handed over. One account: HKCU, as always.
TEST_F(WriteCheckTest, TheRunStartedForTheRightsReadsThePlayersRegistry) {
    const std::string player = "S-1-5-21-1000-2000-3000-1001";
    struct Case {
        const char* name;
        std::string self;
        std::string handed;
        std::string hive;  // where the key is
        int exit;
    };
    const Case cases[] = {
        {"another account consented", "S-1-5-21-1000-2000-3000-500", player, "HKU\\" + player, 0},
        {"another account, the key only in its own HKCU", "S-1-5-21-1000-2000-3000-500", player, "HKCU", 3},
        {"the same account", player, player, "HKCU", 0},
        {"no account handed over", player, "", "HKCU", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FreshProcess();
        LayOut();
        WriteFile("info.txt", "reg Game dir update readonly 1 currentUser 1");
        Os().registry.clear();
        testdouble::SetRegistryString(c.hive + "\\Software\\kiv\\Game", "installdirectory", "game");
        Os().relaunched = true;
        Os().rights = Rights::kFull;
        Os().thisAccount = c.self;
        Os().handedAccount = c.handed;
        EXPECT_EQ(RunUpdate(nullptr), c.exit) << DescribeBoxes(Os().boxes);
    }
}

// The run started for the rights: it enters the folder it was handed before reading anything,
// wherever the system started it, and never starts another; a command line that says so while the
// token has no rights (typed by hand) changes neither the rights nor their box.
TEST_F(WriteCheckTest, TheRunStartedForTheRightsWorksInTheHandedFolderAndJudgesItsToken) {
    LayOut();
    ASSERT_EQ(std::system("mkdir first && mv info.txt update game first/"), 0);
    Os().relaunched = true;
    Os().handedFolder = "first";
    Os().rights = Rights::kFull;
    EXPECT_EQ(RunUpdate(nullptr), 0) << DescribeBoxes(Os().boxes);
    EXPECT_EQ(ReadFile("game/b.dat"), "new b") << "the copy ran in the handed folder, now the working one";

    FreshProcess();
    LayOut();
    Os().relaunched = true;
    Os().rights = Rights::kAskable;
    Os().relaunch = Relaunch::kEnded;
    Os().refusedFolders["game"] = CopyFailure::kAccessDenied;
    EXPECT_EQ(RunUpdate(nullptr), 4);
    EXPECT_TRUE(Events("relaunch").empty());
    ASSERT_EQ(Os().boxes.size(), 2u) << DescribeBoxes(Os().boxes);
    EXPECT_EQ(Utf8(Os().boxes[1].text).rfind("次のファイルに書き込む権限がありません\ngame\n", 0), 0u) << Utf8(Os().boxes[1].text);
    ExpectGameUnchanged();

    FreshProcess();
    LayOut();
    Os().relaunched = true;
    Os().handedFolder = "gone";
    Os().handedFolderRefused = true;
    EXPECT_EQ(RunUpdate(nullptr), -1);
    ASSERT_EQ(Os().boxes.size(), 1u) << DescribeBoxes(Os().boxes);
    EXPECT_EQ(Utf8(Os().boxes[0].text).rfind("修正プログラムのフォルダーが、管理者の権限では読めないドライブにあります\ngone\n", 0), 0u);
}

}  // namespace
