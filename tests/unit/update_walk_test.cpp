// The walk: which entries of the update are visited, in what order, under which paths, and when
// an update cannot be walked whole.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/unit/support/test_support.h"
#include "update/update_walk.h"

namespace {

// Records each File call as one line, "source -> destination path in destination folder (size)",
// with "-" for a null destination, and each left-out source path in order. File answers false once
// the visit just recorded makes the count equal stopAfter. At the default 0 that never happens,
// because the count is at least 1 after the push.
class Recorder : public UpdateVisitor {
public:
    bool File(const char* sourcePath, const char* destinationFolder, const char* destinationPath,
              uint64_t size) override {
        visits.push_back(std::string(sourcePath) + " -> " + (destinationPath != nullptr ? destinationPath : "-") +
                         " in " + (destinationFolder != nullptr ? destinationFolder : "-") + " (" +
                         std::to_string(size) + ")");
        return visits.size() != stopAfter;
    }
    void LeftOut(const char* sourcePath) override { leftOut.push_back(sourcePath); }

    std::vector<std::string> visits;
    std::vector<std::string> leftOut;
    std::size_t stopAfter = 0;
};

class UpdateWalkTest : public ProgramTest {};

// Subfolder a is entered and finished before b.dat is visited, so the walk is depth-first. Every
// dot name, file or folder (.hidden, .git with all it holds, a/.keep), is missing from the visits.
TEST_F(UpdateWalkTest, VisitsFilesDepthFirstInListingOrderAndNeverADotName) {
    WriteFile("src/b.dat", "bb");
    WriteFile("src/a/x.dat", "x");
    WriteFile("src/.hidden", "h");
    WriteFile("src/.git/config", "c");
    WriteFile("src/a/.keep", "");
    Recorder recorder;
    // Each destination mirrors the source path under the destination root, with backslashes, and
    // its folder is the file's parent. For example src/a/x.dat gives game\a\x.dat in game\a, with
    // size 1 from the one byte written.
    const WalkResult result = WalkUpdate("src", "game", InstallForm::kTrueNames, ShellFiles(), &recorder);
    EXPECT_EQ(result.end, WalkEnd::kComplete);
    EXPECT_EQ(recorder.visits, (std::vector<std::string>{"src\\a\\x.dat -> game\\a\\x.dat in game\\a (1)",
                                                         "src\\b.dat -> game\\b.dat in game (2)"}));

    Recorder sourceOnly;
    // With no destination root the same sources are visited, and both destination strings arrive
    // null, which the recorder prints as "-".
    EXPECT_EQ(WalkUpdate("src", nullptr, InstallForm::kTrueNames, ShellFiles(), &sourceOnly).end, WalkEnd::kComplete);
    EXPECT_EQ(sourceOnly.visits, (std::vector<std::string>{"src\\a\\x.dat -> - in - (1)", "src\\b.dat -> - in - (2)"}));
}

TEST_F(UpdateWalkTest, LeavesOutOnlyTheShellsFilesACommittedUpdateDoesNotRecord) {
    WriteFile("src/desktop.ini", "[.ShellClassInfo]");
    WriteFile("src/a/THUMBS.DB", "t");
    WriteFile("src/a/data.dat", "d");
    struct Case {
        const char* name;
        ShellFiles shellFiles;
        std::vector<std::string> leftOut;
        std::size_t visited;
    };
    // An empty ShellFiles stands for a hand-made update, where all 3 files are visited. Otherwise
    // desktop.ini and THUMBS.DB are left out unless recorded, matched without case.
    // "SRC\Desktop.ini" keeps src\desktop.ini, so only THUMBS.DB is left out and 2 files are
    // visited. Left-out names come in walk order, a's THUMBS.DB first.
    const Case cases[] = {
        {"hand-made: nothing left out", ShellFiles(), {}, 3},
        {"committed without them", ShellFiles({"src\\a\\data.dat"}), {"src\\a\\THUMBS.DB", "src\\desktop.ini"}, 1},
        {"committed with desktop.ini, case folded", ShellFiles({"src\\a\\data.dat", "SRC\\Desktop.ini"}),
         {"src\\a\\THUMBS.DB"}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Recorder recorder;
        EXPECT_EQ(WalkUpdate("src", "game", InstallForm::kTrueNames, c.shellFiles, &recorder).end, WalkEnd::kComplete);
        EXPECT_EQ(recorder.leftOut, c.leftOut);
        EXPECT_EQ(recorder.visits.size(), c.visited);
    }
}

TEST_F(UpdateWalkTest, AnUpdateThatCannotBeWalkedWholeIsUnreadableAndNamesWhere) {
    WriteFile("src/a/x.dat", "x");
    WriteFile("src/b.dat", "b");
    struct Case {
        const char* name;
        void (*arrange)();
        const char* source;
        WalkEnd end;
        const char* where;
        std::size_t visited;
    };
    // A missing source folder is no error: the walk is complete, with no visits and an empty
    // where. A file as the source, an unlistable subfolder or a broken listing ends unreadable,
    // naming the path with backslashes. src\a is walked before b.dat, so nothing is visited there.
    const Case cases[] = {
        {"absent update folder: nothing to copy", [] {}, "none", WalkEnd::kComplete, "", 0},
        {"a file where the folder should be", [] {}, "src\\b.dat", WalkEnd::kUnreadable, "src\\b.dat", 0},
        {"a subfolder that cannot be listed", [] { testdouble::Double().unlistableFolders.insert("src/a"); }, "src",
         WalkEnd::kUnreadable, "src\\a", 0},
        {"a listing broken off", [] { testdouble::Double().listingBreaksAfter["src"] = 3; }, "src",
         WalkEnd::kUnreadable, "src", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FreshProcess();
        c.arrange();
        Recorder recorder;
        const WalkResult result = WalkUpdate(c.source, "game", InstallForm::kTrueNames, ShellFiles(), &recorder);
        EXPECT_EQ(result.end, c.end);
        EXPECT_STREQ(result.where, c.where);
        EXPECT_EQ(recorder.visits.size(), c.visited);
    }
}

TEST_F(UpdateWalkTest, TheVisitorStopsTheWalk) {
    WriteFile("src/a.dat", "a");
    WriteFile("src/b.dat", "b");
    Recorder recorder;
    recorder.stopAfter = 1;
    // The first File returns false, which ends the walk as stopped before b.dat.
    EXPECT_EQ(WalkUpdate("src", "game", InstallForm::kTrueNames, ShellFiles(), &recorder).end, WalkEnd::kStopped);
    EXPECT_EQ(recorder.visits.size(), 1u);
}

TEST(JoinPathTest, APathThatDoesNotFitIsRefusedNeverCut) {
    char out[8];
    EXPECT_TRUE(JoinPath(out, sizeof out, "abc", "def"));  // "abc\def" and its end: 8 bytes
    EXPECT_STREQ(out, "abc\\def");
    // "abc\defg" and its end need 9 bytes, one more than out holds, so the join is refused rather
    // than cut short.
    EXPECT_FALSE(JoinPath(out, sizeof out, "abc", "defg"));
    EXPECT_FALSE(JoinFits(8, 4, 3));
}

}  // namespace
