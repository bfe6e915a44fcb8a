#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "app/run_sequence.h"
#include "install/install_directory.h"
#include "install/version_gate.h"
#include "namelist/version_list.h"
#include "platform/format.h"
#include "settings/settings.h"
#include "update/progress_window.h"
#include "update/tree_copy.h"
#include "tests/unit/support/test_support.h"

namespace {

constexpr unsigned kYesNo = 0x4;
constexpr unsigned kIconWarning = 0x30;
constexpr int kYes = 6;
constexpr int kNo = 7;

class TreeCopyTest : public ProgramTest {
protected:
    // The events of one kind ("draft ", "move ", ...), in order.
    std::vector<std::string> Events(const std::string& kind) {
        std::vector<std::string> result;
        for (const std::string& event : Os().events) {
            if (event.rfind(kind, 0) == 0) result.push_back(event);
        }
        return result;
    }
    // The files drafted, as "source -> destination", in order.
    std::vector<std::string> Drafted() {
        std::vector<std::string> result;
        for (const std::string& event : Events("draft ")) {
            result.push_back(event.substr(6, event.size() - 6 - std::string("~update-new").size()));
        }
        return result;
    }
    // The drafts put in place, by destination, in order.
    std::vector<std::string> Placed() {
        std::vector<std::string> result;
        const std::string suffix = "~update-new -> ";
        for (const std::string& event : Events("move ")) {
            const std::size_t at = event.find(suffix);
            if (at != std::string::npos) result.push_back(event.substr(at + suffix.size()));
        }
        return result;
    }
    // No draft, no kept file and no journal anywhere under folder.
    void ExpectNothingOfOursIn(const std::string& folder) {
        const std::string command = "find " + folder + " -name '*~update-*' -o -name '~update.journal' | grep -q .";
        EXPECT_NE(std::system(command.c_str()), 0) << "a draft, kept file or journal left in " << folder;
    }
    std::vector<std::string> Captions() {
        std::vector<std::string> result;
        for (const testdouble::MessageBoxRecord& box : Os().boxes) result.push_back(Utf8(box.caption));
        return result;
    }
};

std::string Copy(const std::string& source, const std::string& destination) { return source + " -> " + destination; }

TEST_F(TreeCopyTest, WalksDepthFirstInListingOrderAndSkipsDotNames) {
    // Byte order of names: ".git", ".hidden", "A_sub", "a.txt", "b", "z.txt"; in "b": ".cfg",
    // "c.txt", "deep".
    WriteFile("upd/.git/config", "x");
    WriteFile("upd/.hidden", "x");
    WriteFile("upd/A_sub/x.bin", "X");
    WriteFile("upd/a.txt", "new a");
    WriteFile("upd/b/.cfg", "x");
    WriteFile("upd/b/c.txt", "C");
    WriteFile("upd/b/deep/d.txt", "D");
    WriteFile("upd/z.txt", "Z");
    MakeFolder("game/A_sub");
    MakeFolder("game/b/deep");
    MakeFolder("game/.git");
    WriteFile("game/a.txt", "old a");

    const CopyOutcome copy = CopyTree("upd", "game");
    EXPECT_TRUE(copy.complete);
    EXPECT_EQ(Drafted(), (std::vector<std::string>{
                             Copy("upd\\A_sub\\x.bin", "game\\A_sub\\x.bin"),
                             Copy("upd\\a.txt", "game\\a.txt"),
                             Copy("upd\\b\\c.txt", "game\\b\\c.txt"),
                             Copy("upd\\b\\deep\\d.txt", "game\\b\\deep\\d.txt"),
                             Copy("upd\\z.txt", "game\\z.txt"),
                         }));
    EXPECT_EQ(Placed(), (std::vector<std::string>{"game\\A_sub\\x.bin", "game\\a.txt", "game\\b\\c.txt",
                                                  "game\\b\\deep\\d.txt", "game\\z.txt"}))
        << "put in place in the walk's order, after every draft";
    EXPECT_EQ(copy.filesCopied, 5);
    EXPECT_EQ(g_filesAttempted, 5) << "dot-named files are not shown either";
    EXPECT_EQ(ReadFile("game/a.txt"), "new a");
    EXPECT_EQ(ReadFile("game/b/deep/d.txt"), "D");
    EXPECT_FALSE(FileExists("game/.hidden"));
    EXPECT_FALSE(FileExists("game/.git/config"));
    EXPECT_TRUE(Os().boxes.empty());
    EXPECT_EQ(Os().maxOpenListings, 3) << "one listing per level: upd, b, deep";
    EXPECT_EQ(Os().openListings, 0);
    ExpectNothingOfOursIn("game");
}

TEST_F(TreeCopyTest, SourceFolderWithNothingToCopySucceedsOnlyWhenAbsentOrEmpty) {
    struct Case {
        const char* name;
        std::vector<std::string> files;
        std::vector<std::string> folders;
        bool unlistable;  // the folder exists but its listing fails (no access)
        int expected;
    };
    const Case cases[] = {
        {"missing source folder", {}, {}, false, 1},
        {"empty source folder", {}, {"src"}, false, 1},
        {"only dot-named entries", {"src/.a", "src/.dir/inner.txt"}, {}, false, 1},
        // Exists but cannot be listed: reporting success would hide an update that copied nothing.
        {"source is a file", {"src"}, {}, false, 0},
        {"source folder cannot be listed", {"src/a.txt"}, {}, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FreshProcess();
        ASSERT_EQ(std::system("rm -rf src game"), 0);
        MakeFolder("game");
        for (const std::string& file : c.files) WriteFile(file, "x");
        for (const std::string& folder : c.folders) MakeFolder(folder);
        if (c.unlistable) Os().unlistableFolders.insert("src");

        const CopyOutcome copy = CopyTree("src", "game");
        EXPECT_EQ(copy.complete ? 1 : 0, c.expected);
        EXPECT_EQ(copy.filesCopied, 0);
        EXPECT_EQ(g_filesAttempted, 0) << "no progress update";
        EXPECT_TRUE(Drafted().empty());
        // What cannot be read is said; nothing to copy is not.
        EXPECT_EQ(Captions(), c.expected == 1 ? std::vector<std::string>{} : std::vector<std::string>{"修正プログラムが不完全です"});
        EXPECT_EQ(Os().openListings, 0);
        ExpectNothingOfOursIn("game");
    }
}

TEST_F(TreeCopyTest, AFailureBeforeTheCommitLeavesTheGameAsItWas) {
    // The third file of a subfolder cannot be drafted: nothing of the game has changed, the files
    // drafted before it are removed, and no later entry is visited.
    WriteFile("upd/a.txt", "A");
    WriteFile("upd/m/1", "1");
    WriteFile("upd/m/2", "2");
    WriteFile("upd/m/3", "3");
    WriteFile("upd/m/n/5", "5");
    WriteFile("upd/z.txt", "Z");
    MakeFolder("game/m/n");
    WriteFile("game/m/2", "old 2");
    WriteFile("game/m/3", "old 3");
    Os().failingDestinations["game/m/3~update-new"] = platform::CopyFailure::kAccessDenied;

    const CopyOutcome copy = CopyTree("upd", "game");
    EXPECT_FALSE(copy.complete);
    EXPECT_EQ(copy.end, CopyEnd::kRefused);
    EXPECT_EQ(copy.filesCopied, 0);
    EXPECT_EQ(g_filesAttempted, 4);
    EXPECT_EQ(Drafted(), (std::vector<std::string>{Copy("upd\\a.txt", "game\\a.txt"), Copy("upd\\m\\1", "game\\m\\1"),
                                                   Copy("upd\\m\\2", "game\\m\\2"), Copy("upd\\m\\3", "game\\m\\3")}));
    EXPECT_TRUE(Placed().empty());
    ASSERT_EQ(Captions(), (std::vector<std::string>{"書き込む権限がありません"}));
    EXPECT_NE(Utf8(Os().boxes[0].text).find("ゲームのファイルは変更していません"), std::string::npos);
    EXPECT_FALSE(FileExists("game/a.txt"));
    EXPECT_EQ(ReadFile("game/m/2"), "old 2");
    EXPECT_EQ(ReadFile("game/m/3"), "old 3");
    EXPECT_EQ(Os().maxOpenListings, 2);
    EXPECT_EQ(Os().openListings, 0);
    ExpectNothingOfOursIn("game");
}

TEST_F(TreeCopyTest, WhatTheWalkCannotReadLeavesTheGameAsItWas) {
    // A subfolder that cannot be listed when the walk gets there (the update's medium pulled out),
    // a listing that breaks off midway, in the update's own folder or below, and a name that could
    // not be converted: skipping any would report an incomplete update as success.
    struct Case {
        const char* name;
        const char* unlistable;
        const char* breaks;
        const char* lost;
        int attempted;
    };
    const Case cases[] = {
        {"a subfolder no longer listed", "upd/m", nullptr, nullptr, 2},
        {"the update's listing breaks off", nullptr, "upd", nullptr, 1},
        {"a subfolder's listing breaks off", nullptr, "upd/m", nullptr, 3},
        {"a name lost in conversion", nullptr, nullptr, "b", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FreshProcess();
        ASSERT_EQ(std::system("rm -rf upd game"), 0);
        WriteFile("upd/a.txt", "A");
        WriteFile("upd/b", "lost");
        WriteFile("upd/m/1", "1");
        WriteFile("upd/m/2", "2");
        WriteFile("upd/z.txt", "Z");
        MakeFolder("game/m");
        if (c.unlistable != nullptr) Os().unlistableFolders.insert(c.unlistable);
        if (c.breaks != nullptr) Os().listingBreaksAfter[c.breaks] = 3;  // ".", ".." and one entry
        if (c.lost != nullptr) Os().lostNames.insert(c.lost);

        const CopyOutcome copy = CopyTree("upd", "game");
        EXPECT_FALSE(copy.complete);
        EXPECT_EQ(copy.filesCopied, 0);
        EXPECT_EQ(g_filesAttempted, c.attempted) << "a lost name is not even shown";
        EXPECT_EQ(Captions(), (std::vector<std::string>{"修正プログラムが不完全です"}));
        EXPECT_TRUE(Placed().empty());
        EXPECT_FALSE(FileExists("game/a.txt"));
        EXPECT_FALSE(FileExists("game/z.txt")) << "no later entry is visited";
        EXPECT_EQ(Os().openListings, 0);
        ExpectNothingOfOursIn("game");
    }

    // A dot name stays skipped whether or not its name survived.
    FreshProcess();
    Os().lostNames.insert(".b");
    WriteFile("upd2/.b", "x");
    MakeFolder("game2");
    EXPECT_TRUE(CopyTree("upd2", "game2").complete);
}

TEST_F(TreeCopyTest, AFolderTheGameLacksIsNamedAndEveryListingClosed) {
    WriteFile("upd/a/b/c/f.txt", "F");
    WriteFile("upd/a/b/g.txt", "G");
    MakeFolder("game/a/b");  // no "c": its file cannot be drafted, no folder is created

    const CopyOutcome copy = CopyTree("upd", "game");
    EXPECT_FALSE(copy.complete);
    EXPECT_FALSE(FileExists("game/a/b/c"));
    EXPECT_EQ(copy.filesCopied, 0);
    EXPECT_EQ(Captions(), (std::vector<std::string>{"フォルダーがありません"}));
    EXPECT_EQ(Os().maxOpenListings, 4);
    EXPECT_EQ(Os().openListings, 0);
    ExpectNothingOfOursIn("game");
}

TEST_F(TreeCopyTest, NamesWithEscapesAreCopiedUnderExactlyTheirBytes) {
    // "café.txt" (é escaped) beside "cafe.txt": two files, each copied once under its own name;
    // and a folder "한" (escaped) walked like any other.
    const std::string cafe = "caf\xFD\x80\x83\xA9.txt";
    const std::string so = "\xFD\x8D\x95\x9C";
    WriteFile("upd/" + cafe, "accent");
    WriteFile("upd/cafe.txt", "plain");
    WriteFile("upd/" + so + "/x", "X");
    MakeFolder("game/" + so);

    const CopyOutcome copy = CopyTree("upd", "game");
    EXPECT_TRUE(copy.complete);
    EXPECT_EQ(ReadFile("game/" + cafe), "accent");
    EXPECT_EQ(ReadFile("game/cafe.txt"), "plain");
    EXPECT_EQ(ReadFile("game/" + so + "/x"), "X");
    EXPECT_EQ(copy.filesCopied, 3);
}


std::string PromptText(uint32_t bit, const std::string& destination) {
    switch (bit) {
        case 1:
            return Cp932("コピー先のファイルが読み取り専用になっています\n") + destination + Cp932("\n\n上書きしますか?");
        case 2:
            return Cp932("コピー先のファイルが隠しファイルになっています\n") + destination + Cp932("\n\n上書きしますか?");
        default:
            return Cp932("コピー先のファイルはシステムファイルです\n") + destination + Cp932("\n\n上書きしますか(非推奨)?");
    }
}

std::string PromptCaption(uint32_t bit) {
    return bit == 1 ? "読み取り専用です" : bit == 2 ? "隠しファイルです" : "システムファイルです";
}

TEST_F(TreeCopyTest, ProtectedDestinationsAreAskedAboutOrRefused) {
    struct Case {
        const char* name;
        const char* info;  // the "info.txt" that sets (or leaves out) "readonly"
        uint32_t bits;
        std::vector<int> answers;
        std::vector<uint32_t> asked;  // the bits prompted for, in order
        int result;
        const char* after;            // the box after the prompts, "" none
    };
    const Case cases[] = {
        {"read-only, readonly absent", "", 0x21, {}, {}, 0, "上書きできないファイルです"},
        {"hidden, readonly absent", "", 0x22, {}, {}, 0, "上書きできないファイルです"},
        {"system, readonly absent", "", 0x24, {}, {}, 0, "上書きできないファイルです"},
        {"all three, readonly absent", "", 0x27, {}, {}, 0, "上書きできないファイルです"},
        {"hiddenfile and systemfile change nothing", "hiddenfile 1\nsystemfile 1\n", 0x26, {}, {}, 0,
         "上書きできないファイルです"},
        {"read-only, Yes", "readonly 1\n", 0x21, {kYes}, {1}, 1, ""},
        {"readonly 0 still asks", "readonly 0\n", 0x21, {kYes}, {1}, 1, ""},
        {"readonly off still asks", "readonly off\n", 0x21, {kYes}, {1}, 1, ""},
        {"hidden, Yes", "readonly 1\n", 0x22, {kYes}, {2}, 1, ""},
        {"system, Yes", "readonly 1\n", 0x24, {kYes}, {4}, 1, ""},
        {"read-only and hidden, Yes to both", "readonly 1\n", 0x23, {kYes, kYes}, {1, 2}, 1, ""},
        {"hidden and system, Yes to both", "readonly 1\n", 0x06, {kYes, kYes}, {2, 4}, 1, ""},
        {"all three and other bits", "readonly 1\n", 0x2127, {kYes, kYes, kYes}, {1, 2, 4}, 1, ""},
        {"read-only, No", "readonly 1\n", 0x21, {kNo}, {1}, 0, "中止"},
        {"No to the first of two", "readonly 1\n", 0x23, {kNo}, {1}, 0, "中止"},
        {"Yes, then No", "readonly 1\n", 0x27, {kYes, kNo}, {1, 2}, 0, "中止"},
        {"Yes, Yes, then No", "readonly 1\n", 0x27, {kYes, kYes, kNo}, {1, 2, 4}, 0, "中止"},
        {"box not shown", "readonly 1\n", 0x24, {0}, {4}, 0, "中止"},
        {"OK is not Yes", "readonly 1\n", 0x21, {1}, {1}, 0, "中止"},
    };
    for (std::size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        FreshProcess();
        WriteFile("info.txt", c.info);
        ASSERT_EQ(ReadInfoFile(), 1);
        const std::string source = "upd" + std::to_string(i);
        const std::string game = "game" + std::to_string(i);
        WriteFile(source + "/a.bin", "new a");  // drafted before the protected file
        WriteFile(game + "/a.bin", "old a");
        WriteFile(source + "/f.bin", "new");
        WriteFile(game + "/f.bin", "old");
        Os().attributes[game + "/f.bin"] = c.bits;
        Os().answers.assign(c.answers.begin(), c.answers.end());

        const CopyOutcome copy = CopyTree(source.c_str(), game.c_str());
        EXPECT_EQ(copy.complete ? 1 : 0, c.result);
        EXPECT_EQ(copy.filesCopied, c.result * 2);

        const std::string destination = game + "\\f.bin";
        ASSERT_EQ(Os().boxes.size(), c.asked.size() + (c.after[0] != '\0' ? 1 : 0));
        for (std::size_t k = 0; k < c.asked.size(); ++k) {
            SCOPED_TRACE("prompt " + std::to_string(k));
            EXPECT_EQ(Utf8(Os().boxes[k].text), Utf8(PromptText(c.asked[k], destination)));
            EXPECT_EQ(Os().boxes[k].text, PromptText(c.asked[k], destination));
            EXPECT_EQ(Utf8(Os().boxes[k].caption), PromptCaption(c.asked[k]));
            EXPECT_EQ(Os().boxes[k].style, kYesNo);
        }
        if (c.after[0] != '\0') {
            EXPECT_EQ(Utf8(Os().boxes.back().caption), c.after);
            EXPECT_NE(Utf8(Os().boxes.back().text).find("ゲームのファイルは変更していません"), std::string::npos);
        }
        // Nothing of the game changes before the commit: a No, or the policy's refusal, leaves even
        // the file drafted before it as it was.
        EXPECT_EQ(ReadFile(game + "/f.bin"), c.result == 1 ? "new" : "old");
        EXPECT_EQ(ReadFile(game + "/a.bin"), c.result == 1 ? "new a" : "old a");
        EXPECT_EQ(Os().attributes[game + "/f.bin"], c.result == 1 ? 0u : c.bits)
            << "the new file has the update's bits; a refused one keeps its own";
        for (const std::string& event : Events("set attributes " + destination + " ")) ADD_FAILURE() << event;
        EXPECT_EQ(Os().openListings, 0);
        ExpectNothingOfOursIn(game);
    }
}

TEST_F(TreeCopyTest, HiddenOrSystemIsAskedAboutOnlyWhereTheNewFileLacksIt) {
    // Windows refuses to write over a hidden or system file with one that does not carry the bit
    // too; read-only refuses whatever is written.
    struct Case {
        const char* name;
        uint32_t destination;
        uint32_t source;
        uint32_t refused;
    };
    const Case cases[] = {
        {"hidden over hidden", 0x22, 0x22, 0},
        {"system over hidden and system", 0x26, 0x24, 0x2},
        {"read-only over read-only", 0x21, 0x21, 0x1},
        {"plain over hidden", 0x22, 0x20, 0x2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FreshProcess();
        WriteFile("upd/f.bin", "new");
        Os().attributes["upd/f.bin"] = c.source;
        EXPECT_EQ(ProtectionThatRefuses(c.destination, "upd\\f.bin"), c.refused);
    }
}

TEST_F(TreeCopyTest, AGameFileHeldDuringTheCommitIsTriedAgainThenEverythingPutBack) {
    // An antivirus or a backup tool holds a file for a moment: the move is tried again, every
    // quarter second, for half a minute. Held longer, every file is put back as it was.
    struct Case {
        const char* name;
        int held;  // refusals of the moves that touch game/m.bin
        bool complete;
    };
    const Case cases[] = {
        {"held for a moment", 3, true},
        {"held past the retries", 1000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FreshProcess();
        ASSERT_EQ(std::system("rm -rf upd game"), 0);
        WriteFile("upd/a.bin", "new a");
        WriteFile("upd/m.bin", "new m");
        WriteFile("upd/n.bin", "new n");
        WriteFile("game/a.bin", "old a");
        WriteFile("game/m.bin", "old m");
        Os().attributes["game/a.bin"] = 0x21;
        g_settingPresent[kSlotReadOnly] = 1;
        Os().answers = {kYes};
        Os().heldDestinations["game/m.bin"] = c.held;

        const CopyOutcome copy = CopyTree("upd", "game");
        EXPECT_EQ(copy.complete, c.complete);
        EXPECT_EQ(ReadFile("game/a.bin"), c.complete ? "new a" : "old a");
        EXPECT_EQ(ReadFile("game/m.bin"), c.complete ? "new m" : "old m");
        EXPECT_EQ(FileExists("game/n.bin"), c.complete);
        if (c.complete) {
            EXPECT_EQ(Os().waitedMs, 750u);
            EXPECT_EQ(Captions(), (std::vector<std::string>{"読み取り専用です"}));
        } else {
            EXPECT_GE(Os().waitedMs, 30000u);
            EXPECT_LE(Os().waitedMs, 31000u);
            EXPECT_EQ(copy.end, CopyEnd::kRefused);
            EXPECT_EQ(Os().attributes["game/a.bin"], 0x21u) << "put back with its own bits";
            ASSERT_EQ(Captions(), (std::vector<std::string>{"読み取り専用です", "ファイルが使用中です"}));
            EXPECT_NE(Utf8(Os().boxes[1].text).find("game\\m.bin\n"), std::string::npos) << Utf8(Os().boxes[1].text);
            EXPECT_NE(Utf8(Os().boxes[1].text).find("ゲームのファイルは変更していません"), std::string::npos);
        }
        ExpectNothingOfOursIn("game");
    }
}

// An update unpacked from a download carries the mark of the web on every file; the game's files
// it writes carry none, however each was written (a plain copy, a copy after Yes to a read-only
// file, the version list's move), and the update keeps its own marks.
TEST_F(TreeCopyTest, FilesWrittenIntoTheGameLoseTheDownloadMark) {
    WriteFile("info.txt", "readonly 1\n");
    ASSERT_EQ(ReadInfoFile(), 1);
    const std::vector<std::string> files = {"a.dat", "data/b.dat", "init/game.xtx"};
    for (const std::string& file : files) {
        WriteFile("upd/" + file, "new");
        WriteFile("game/" + file, "old");
        Os().marked.insert("upd/" + file);
    }
    Os().marked.insert("game/a.dat");  // marked before: the update's file replaces it unmarked too
    Os().attributes["game/data/b.dat"] = platform::kAttributeReadOnly;
    Os().answers = {kYes};
    EXPECT_TRUE(CopyTree("upd", "game").complete);
    for (const std::string& file : files) {
        EXPECT_EQ(ReadFile("game/" + file), "new") << file;
        EXPECT_EQ(Os().marked.count("game/" + file), 0u) << file;
        EXPECT_EQ(Os().marked.count("upd/" + file), 1u) << file;
    }
}

// Relative path of exactly length bytes made of folders under root (each name at most 255).
std::string PathOfLength(const std::string& root, std::size_t length) {
    std::string path = root;
    while (path.size() < length) {
        const std::size_t left = length - path.size() - 1;
        // Leave no remainder too short to be a name of its own.
        std::size_t name = left > 255 ? (left - 255 >= 2 ? 200 : 150) : left;
        path += "/" + std::string(name, static_cast<char>('a' + path.size() % 26));
    }
    return path;
}

std::string Backslashed(std::string path) {
    for (char& c : path) {
        if (c == '/') c = '\\';
    }
    return path;
}

TEST_F(TreeCopyTest, SourceFolderOf257BytesStillLists) {
    const std::string folder = PathOfLength("s", 257);
    ASSERT_EQ(folder.size(), 257u);
    WriteFile(folder + "/f", "F");
    MakeFolder("d");

    const CopyOutcome copy = CopyTree(Backslashed(folder).c_str(), "d");
    EXPECT_TRUE(copy.complete);
    EXPECT_EQ(copy.filesCopied, 1);
    EXPECT_EQ(ReadFile("d/f"), "F");
}

TEST_F(TreeCopyTest, FolderWhosePatternWouldNotFitFailsTheCopy) {
    // As the source itself: 258 bytes plus "\*" and the terminator is 261.
    const std::string top = PathOfLength("s", 258);
    ASSERT_EQ(top.size(), 258u);
    WriteFile(top + "/f", "F");
    MakeFolder("d");
    EXPECT_FALSE(CopyTree(Backslashed(top).c_str(), "d").complete);
    EXPECT_EQ(Os().maxOpenListings, 0) << "never listed under a cut pattern";
    EXPECT_FALSE(FileExists("d/f"));

    // As a subfolder met in the walk: "upd\" and a 254-byte name is 258 bytes.
    FreshProcess();
    const std::string longName(254, 'l');
    WriteFile("upd/a.txt", "A");
    WriteFile("upd/" + longName + "/inner.txt", "I");
    WriteFile("upd/z.txt", "Z");
    MakeFolder("game/" + longName);
    const CopyOutcome copy = CopyTree("upd", "game");
    EXPECT_FALSE(copy.complete);
    EXPECT_EQ(copy.filesCopied, 0);
    EXPECT_EQ(Drafted(), (std::vector<std::string>{Copy("upd\\a.txt", "game\\a.txt")}))
        << "nothing inside and nothing after the long folder";
    EXPECT_FALSE(FileExists("game/a.txt"));
    EXPECT_EQ(Os().openListings, 0);
}

TEST_F(TreeCopyTest, JoinedPathThatWouldBeCutFailsRatherThanNameAnotherFile) {
    // destination + "\ab" is 1024 bytes; cut at 1023 it would name "a" beside it.
    const std::string destination = PathOfLength("d", 1021);
    ASSERT_EQ(destination.size(), 1021u);
    WriteFile(destination + "/a", "keep");
    WriteFile("upd/ab", "new");

    EXPECT_FALSE(CopyTree("upd", Backslashed(destination).c_str()).complete);
    EXPECT_EQ(ReadFile(destination + "/a"), "keep");
    EXPECT_TRUE(Drafted().empty());
    EXPECT_EQ(Os().openListings, 0);
}

TEST_F(TreeCopyTest, VersionListsAreReplacedAfterEveryOtherFileTheNextOneReadLast) {
    struct Case {
        const char* name;
        std::vector<std::string> files;  // the payload
        std::vector<std::string> game;   // the game's own files ("x/" a folder)
        std::vector<std::string> expected;  // put in place in this order; "=" marks a version list
        bool unordered;
    };
    const Case cases[] = {
        {"plain list", {"a.txt", "init/game.xtx", "init/z.txt", "z.txt"}, {"init/game.xtx"},
         {"a.txt", "init\\z.txt", "z.txt", "=init\\game.xtx"}, false},
        {"names in other case", {"INIT/Game.XTX", "a.txt"}, {}, {"a.txt", "=INIT\\Game.XTX"}, false},
        {"only the lists' own paths", {"game.xtx", "init/game.xtx.bak", "sub/init/game.xtx"}, {},
         {"game.xtx", "init\\game.xtx.bak", "sub\\init\\game.xtx"}, false},
        {"two files for its path, told apart by case: neither dropped", {"INIT/game.xtx", "init/game.xtx"}, {},
         {"init\\game.xtx", "=INIT\\game.xtx"}, false},
        // The game reads init2's list: the plain one goes first.
        {"both lists, game reads init2", {"init/game.xtx", "init2/game.fxf", "z.txt"}, {"init2/game.fxf"},
         {"z.txt", "=init\\game.xtx", "=init2\\game.fxf"}, false},
        // init2 exists without its list: the one shipped takes over, so it goes last; shipped alone
        // the gate reads the old plain list until that step.
        {"adds init2's list", {"a.txt", "init2/game.fxf"}, {"init/game.xtx", "init2/"},
         {"a.txt", "=init2\\game.fxf"}, false},
        {"adds init2's list and changes the plain one", {"init/game.xtx", "init2/game.fxf"},
         {"init/game.xtx", "init2/"}, {"=init\\game.xtx", "=init2\\game.fxf"}, true},
    };
    int row = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FreshProcess();
        const std::string r = "r" + std::to_string(++row);  // a pair of folders per row
        for (const std::string& file : c.files) {
            WriteFile(r + "/upd/" + file, "new " + file);
            MakeFolder(r + "/game/" + file.substr(0, file.rfind('/') + 1));
        }
        for (const std::string& file : c.game) {
            if (file.back() == '/') {
                MakeFolder(r + "/game/" + file);
            } else {
                WriteFile(r + "/game/" + file, "old " + file);
            }
        }

        bool unordered = !c.unordered;
        const CopyOutcome copy = CopyTree((r + "\\upd").c_str(), (r + "\\game").c_str(), InstallForm::kTrueNames, &unordered);
        EXPECT_TRUE(copy.complete);
        std::vector<std::string> expected;
        for (const std::string& file : c.expected) expected.push_back(r + "\\game\\" + file.substr(file[0] == '=' ? 1 : 0));
        EXPECT_EQ(Placed(), expected);
        for (const std::string& file : c.files) EXPECT_EQ(ReadFile(r + "/game/" + file), "new " + file) << file;
        ExpectNothingOfOursIn(r + "/game");
        EXPECT_EQ(copy.filesCopied, static_cast<int32_t>(c.files.size()));
        EXPECT_EQ(g_filesAttempted, static_cast<int32_t>(c.files.size()));
        EXPECT_EQ(unordered, c.unordered);
        EXPECT_EQ(Os().openListings, 0);
    }
}

// The gate reads the plain list while the complemented one exists but does not open (another
// program holds it): an update that ships both then changes the list the gate reads, which no
// order of the two makes safe.
TEST_F(TreeCopyTest, ComplementedListThatDoesNotOpenLeavesTheGateOnThePlainList) {
    WriteFile("upd/init/game.xtx", "new plain");
    WriteFile("upd/init2/game.fxf", "new complemented");
    WriteFile("game/init/game.xtx", "old plain");
    WriteFile("game/init2/game.fxf", "old complemented");
    Os().heldSources.insert("game/init2/game.fxf");
    EXPECT_EQ(GateListIn("game"), VersionList::kPlain);
    bool unordered = false;
    EXPECT_TRUE(CopyTree("upd", "game", InstallForm::kTrueNames, &unordered).complete);
    EXPECT_TRUE(unordered);
}

TEST_F(TreeCopyTest, FaultsAroundTheVersionListLeaveTheOldListAndTheRerunReplacesIt) {
    struct Case {
        const char* name;
        const char* failing;  // a draft whose write fails
        const char* held;     // a game file another program holds through the commit
        bool staleDraft;      // a read-only draft of the list left by a run whose journal was lost
        bool readOnlyList;
    };
    const Case cases[] = {
        {"a later file's draft fails", "game/z.txt~update-new", nullptr, false, false},
        {"the list's draft fails", "game/init/game.xtx~update-new", nullptr, false, false},
        {"the list held through the commit", nullptr, "game/init/game.xtx", false, false},
        {"a stale read-only draft of the list", nullptr, nullptr, true, false},
        {"the list read-only, readonly absent", nullptr, nullptr, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FreshProcess();
        ASSERT_EQ(std::system("rm -rf upd game"), 0);
        WriteFile("upd/a.txt", "new a");
        WriteFile("upd/init/game.xtx", "new list");
        WriteFile("upd/z.txt", "new z");
        WriteFile("game/init/game.xtx", "old list");
        WriteFile("game/z.txt", "old z");
        if (c.failing != nullptr) Os().failingDestinations[c.failing] = platform::CopyFailure::kOther;
        if (c.held != nullptr) Os().heldDestinations[c.held] = 1000;
        if (c.staleDraft) {
            WriteFile("game/init/game.xtx~update-new", "new li");
            Os().attributes["game/init/game.xtx~update-new"] = 0x21;
        }
        if (c.readOnlyList) Os().attributes["game/init/game.xtx"] = 0x21;

        CopyOutcome copy = CopyTree("upd", "game");
        EXPECT_EQ(copy.complete, c.staleDraft);
        if (!c.staleDraft) {
            EXPECT_EQ(ReadFile("game/init/game.xtx"), "old list");
            EXPECT_EQ(ReadFile("game/z.txt"), "old z");
            EXPECT_FALSE(FileExists("game/a.txt"));
            ExpectNothingOfOursIn("game");
            ASSERT_EQ(Os().boxes.size(), 1u);
            EXPECT_EQ(Os().boxes[0].text.find("~update"), std::string::npos) << "names the game's file: " << Os().boxes[0].text;
            // The rerun, the cause removed: everything, the list last.
            FreshProcess();
            Os().attributes.erase("game/init/game.xtx");
            copy = CopyTree("upd", "game");
            EXPECT_TRUE(copy.complete);
        }
        EXPECT_EQ(ReadFile("game/z.txt"), "new z");
        EXPECT_EQ(ReadFile("game/init/game.xtx"), "new list");
        ExpectNothingOfOursIn("game");
        ASSERT_FALSE(Placed().empty());
        EXPECT_EQ(Placed().back(), "game\\init\\game.xtx");
        EXPECT_EQ(copy.filesCopied, 3);
    }
}

// The payload's list read-only: its draft is on the disk before its bits are written, and a
// draft that cannot be flushed stops the update before the game changes.
TEST_F(TreeCopyTest, ReadOnlyListIsFlushedBeforeItsBitsAndNeverLeftBehind) {
    struct Case {
        const char* name;
        platform::Flush flush;
        bool replaced;
    };
    const Case cases[] = {
        {"flushed, then put in place with its bits", platform::Flush::kDone, true},
        {"a volume that cannot flush", platform::Flush::kUnsupported, true},
        {"the flush fails", platform::Flush::kFailed, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FreshProcess();
        ASSERT_EQ(std::system("rm -rf upd game"), 0);
        WriteFile("upd/init/game.xtx", "new list");
        Os().attributes["upd/init/game.xtx"] = 0x21;
        WriteFile("game/init/game.xtx", "old list");
        Os().flush = c.flush;

        EXPECT_EQ(CopyTree("upd", "game").complete ? 1 : 0, c.replaced ? 1 : 0);
        EXPECT_EQ(ReadFile("game/init/game.xtx"), c.replaced ? "new list" : "old list");
        ExpectNothingOfOursIn("game");
        std::vector<std::string> writes;
        for (const std::string& event : Os().events) {
            if (event.find("game/init/game.xtx~update-new") != std::string::npos) writes.push_back(event.substr(0, event.find(' ')));
        }
        ASSERT_GE(writes.size(), 3u);
        EXPECT_EQ(std::vector<std::string>(writes.begin(), writes.begin() + 3),
                  (std::vector<std::string>{"create", "write", "flush"}));
        if (c.replaced) {
            EXPECT_EQ(Os().attributes["game/init/game.xtx"], 0x21u);
        }
    }
}

TEST_F(TreeCopyTest, ProtectedVersionListIsAskedAboutUnderItsOwnPath) {
    // Read-only and hidden: one prompt per bit, each naming the list itself, never its draft.
    WriteFile("upd/init/game.xtx", "new list");
    WriteFile("game/init/game.xtx", "old list");
    Os().attributes["game/init/game.xtx"] = 0x23;
    WriteFile("info.txt", "readonly 1\n");
    ASSERT_EQ(ReadInfoFile(), 1);
    Os().answers = {kYes, kYes};

    EXPECT_TRUE(CopyTree("upd", "game").complete);
    EXPECT_EQ(Captions(), (std::vector<std::string>{"読み取り専用です", "隠しファイルです"}));
    for (const testdouble::MessageBoxRecord& box : Os().boxes) {
        EXPECT_NE(box.text.find("game\\init\\game.xtx\n"), std::string::npos)
            << "the list's real destination, never its draft: " << box.text;
    }
    EXPECT_EQ(ReadFile("game/init/game.xtx"), "new list");
    EXPECT_EQ(Events("move "), (std::vector<std::string>{
                                   "move game\\init\\game.xtx -> game\\init\\game.xtx~update-old",
                                   "move game\\init\\game.xtx~update-new -> game\\init\\game.xtx",
                               }));
    ExpectNothingOfOursIn("game");

    // No to the hidden prompt: the list stays, its draft is never written.
    FreshProcess();
    WriteFile("game/init/game.xtx", "old list");
    Os().attributes["game/init/game.xtx"] = 0x22;
    ASSERT_EQ(ReadInfoFile(), 1);
    Os().answers = {kNo};
    EXPECT_FALSE(CopyTree("upd", "game").complete);
    EXPECT_EQ(ReadFile("game/init/game.xtx"), "old list");
    EXPECT_EQ(Os().attributes["game/init/game.xtx"], 0x22u);
    EXPECT_TRUE(Drafted().empty());
    EXPECT_TRUE(Events("move ").empty());
    ExpectNothingOfOursIn("game");
}

}  // namespace

namespace {

TEST_F(TreeCopyTest, ARefusedDraftNamesTheGamesFileItsCauseAndThatNothingChanged) {
    struct Case {
        const char* name;
        platform::CopyFailure failure;
        std::string caption;
        std::string text;  // before "the game's files have not been changed"
    };
    const std::string path = "game\\data\\big.pak";
    const Case cases[] = {
        {"no rights", platform::CopyFailure::kAccessDenied, "書き込む権限がありません",
         "次のファイルに書き込む権限がありません\n" + path +
             "\n\nProgram Files の中などのフォルダーには管理者の権限が必要です。\n"
             "この修正プログラムを右クリックし、「管理者として実行」を選んでもう一度実行してください"},
        {"in use", platform::CopyFailure::kInUse, "ファイルが使用中です",
         "次のファイルは他のプログラムが使用中です\n" + path +
             "\n\nゲームとそのランチャー、このファイルを使っている他のプログラムを終了してから、もう一度実行してください"},
        // Another program took the room the check before the first write found.
        {"disk full", platform::CopyFailure::kDiskFull, "空き容量が足りません",
         "ディスクの空き容量が足りません\n" + path + "\n\n空き容量を増やしてから、もう一度実行してください"},
        {"path too long", platform::CopyFailure::kPathTooLong, "パスが長すぎます",
         "パスが長すぎるため、Windows がこのファイルを扱えません\n" + path +
             "\n\nゲームをもっと短いパスのフォルダーに置いてから、もう一度実行してください"},
        {"another cause", platform::CopyFailure::kOther, "書き込めませんでした",
         "次のファイルを書き込めませんでした\n" + path + "\n\nもう一度実行してください"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FreshProcess();
        ASSERT_EQ(std::system("rm -rf upd game"), 0);
        WriteFile("upd/data/big.pak", std::string(3 * 1024 * 1024 + 1, 'n'));
        WriteFile("game/data/big.pak", std::string(1024 * 1024, 'o'));
        Os().failingDestinations["game/data/big.pak~update-new"] = c.failure;

        EXPECT_FALSE(CopyTree("upd", "game").complete);
        ASSERT_EQ(Captions(), (std::vector<std::string>{c.caption}));
        EXPECT_EQ(Utf8(Os().boxes[0].text), c.text + "\nゲームのファイルは変更していません");
        EXPECT_EQ(Os().boxes[0].style, kIconWarning);
        EXPECT_EQ(ReadFile("game/data/big.pak"), std::string(1024 * 1024, 'o'));
    }
}

TEST_F(TreeCopyTest, ADiskThatFillsWhileADraftIsWrittenLeavesNoPartOfIt) {
    WriteFile("upd/a.dat", "new a");
    WriteFile("upd/big.pak", std::string(300 * 1024, 'n'));
    WriteFile("game/big.pak", "old");
    Os().draftWriteLimit = 128 * 1024;
    EXPECT_FALSE(CopyTree("upd", "game").complete);
    EXPECT_EQ(Captions(), (std::vector<std::string>{"空き容量が足りません"}));
    EXPECT_EQ(ReadFile("game/big.pak"), "old");
    EXPECT_FALSE(FileExists("game/a.dat"));
    ExpectNothingOfOursIn("game");
}

TEST_F(TreeCopyTest, AnUpdateFileHeldByAnotherProgramIsTheOneNamed) {
    WriteFile("upd/data/a.dat", "new");
    WriteFile("game/data/a.dat", "old");
    Os().heldSources.insert("upd/data/a.dat");
    EXPECT_FALSE(CopyTree("upd", "game").complete);
    ASSERT_EQ(Captions(), (std::vector<std::string>{"ファイルが使用中です"}));
    EXPECT_EQ(Utf8(Os().boxes[0].text).rfind("次のファイルは他のプログラムが使用中です\nupd\\data\\a.dat\n", 0), 0u)
        << Utf8(Os().boxes[0].text);
    EXPECT_EQ(ReadFile("game/data/a.dat"), "old");
}

TEST_F(TreeCopyTest, ALinkInTheUpdateIsNeverFollowed) {
    // A symbolic link or junction can be pointed elsewhere between two looks: the walk refuses it
    // as a folder entry, the draft as the file it opens.
    WriteFile("upd/a.dat", "new a");
    WriteFile("upd/b.dat", "elsewhere");
    MakeFolder("game");
    Os().reparsePoints.insert("upd/b.dat");
    EXPECT_FALSE(CopyTree("upd", "game").complete);
    EXPECT_EQ(Captions(), (std::vector<std::string>{"修正プログラムが不完全です"}));
    EXPECT_FALSE(FileExists("game/b.dat"));
    EXPECT_FALSE(FileExists("game/a.dat"));

    FreshProcess();
    Os().attributes["upd/b.dat"] = 0x420;
    EXPECT_FALSE(CopyTree("upd", "game").complete);
    EXPECT_EQ(Drafted(), (std::vector<std::string>{Copy("upd\\a.dat", "game\\a.dat")})) << "refused as the walk meets it";
    EXPECT_EQ(Captions(), (std::vector<std::string>{"修正プログラムが不完全です"}));
}

TEST_F(TreeCopyTest, NewFileInAFolderWithoutRightsIsExplained) {
    // The file does not exist yet; the refusal is the folder's, met by its draft.
    WriteFile("upd/new.dat", "new");
    MakeFolder("game");
    Os().failingDestinations["game/new.dat~update-new"] = platform::CopyFailure::kAccessDenied;
    EXPECT_FALSE(CopyTree("upd", "game").complete);
    EXPECT_EQ(Captions(), (std::vector<std::string>{"書き込む権限がありません"}));
}

}  // namespace
