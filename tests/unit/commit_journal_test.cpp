#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "app/run_sequence.h"
#include "tests/unit/support/test_support.h"

namespace {

constexpr int kYes = 6;

// A gated update run in the game's folder, as publishers ship one: 30 files in three folders, a
// read-only game file the player allows, new files beside replaced ones, and the version list.
class CommitJournalTest : public ProgramTest {
protected:
    // The game's files (under the working folder, which is the game's) before and after.
    std::map<std::string, std::string> old_;
    std::map<std::string, std::string> new_;

    void LayOut() {
        for (const auto& entry : std::filesystem::directory_iterator(".")) std::filesystem::remove_all(entry.path());
        old_.clear();
        new_.clear();
        WriteFile("info.txt", "reg Game dir update-110 readonly 1 versionCheck 1 lowVersion 100 highVersion 100");
        for (const char* folder : {"", "data/", "data/sub/"}) {
            for (int i = 0; i < 10; ++i) {
                const std::string path = std::string(folder) + "f" + std::to_string(i) + ".dat";
                // One file just past a part of 64 KiB, so that its draft takes two writes.
                const std::size_t size = i == 8 && folder[0] == '\0' ? 66000 : static_cast<std::size_t>(i) * 100 + 1;
                const std::string content(size, static_cast<char>('a' + i));
                new_[path] = "new " + content;
                if (i != 9) old_[path] = "old " + content;  // f9 is new to the game
            }
        }
        new_["init/game.xtx"] = "highVersion 0 middleVersion 1 lowVersion 0";
        old_["init/game.xtx"] = "highVersion 0 middleVersion 0 lowVersion 0";
        for (const auto& file : old_) WriteFile(file.first, file.second);
        for (const auto& file : new_) WriteFile("update-110/" + file.first, file.second);
        // The gate reads the literal name "init\game.xtx" here: linked to the list the copy
        // replaces, as on Windows both are one file.
        ASSERT_EQ(symlink("init/game.xtx", "init\\game.xtx"), 0);
        Os().attributes["data/f3.dat"] = 0x21;
        testdouble::SetRegistryString("HKLM\\Software\\kiv\\Game", "installdirectory", folder_.Path());
        // Yes to the read-only prompt wherever it comes; every other box OK.
        Os().onBox = [](const testdouble::MessageBoxRecord& box) {
            if (box.style == 0x4) testdouble::Double().answers.push_front(kYes);
        };
    }

    // The game's files as they stand: every file old or new, never cut short or zeros; all old
    // when oldOnly. Within the commit one file may stand between its two moves: its old content
    // kept beside it under the name the journal gives the next run.
    void ExpectOldOrNew(bool oldOnly) {
        for (const auto& file : new_) {
            SCOPED_TRACE(file.first);
            const auto old = old_.find(file.first);
            if (!FileExists(file.first)) {
                if (old == old_.end()) continue;
                EXPECT_FALSE(oldOnly) << "a file of the game is gone";
                EXPECT_EQ(ReadFile(file.first + "~update-old"), old->second) << "gone, and not kept";
                continue;
            }
            const std::string content = ReadFile(file.first);
            const bool isOld = old != old_.end() && content == old->second;
            EXPECT_TRUE(isOld || (!oldOnly && content == file.second))
                << (oldOnly ? "changed before the commit" : "neither old nor new") << ": " << content.substr(0, 12);
        }
    }

    void ExpectExactlyNew() {
        for (const auto& file : new_) EXPECT_EQ(ReadFile(file.first), file.second) << file.first;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(".")) {
            const std::string name = entry.path().filename().string();
            EXPECT_TRUE(name.find("~update-") == std::string::npos && name != "~update.journal") << "left: " << entry.path();
        }
    }

    // The run, ended at write operation cut; false when it ran to its end.
    bool RunCutAt(int cut, bool power) {
        Os().cutAtWrite = cut;
        Os().cutLosesUnflushed = power;
        try {
            RunUpdate(nullptr);
        } catch (const testdouble::ProcessEnded&) {
            return true;
        }
        return false;
    }

    // The run cut at each of its write operations in turn, by the process's end and by a power
    // cut that loses what was not flushed; after each cut every file is old or new (all old before
    // the first move), and the next run leaves the game exactly new. Returns the moves of the
    // whole run, in the order of its write operations. silent: the next run settles what the cut
    // left without a box of its own.
    std::vector<int> CutEverywhere(uint64_t freeBytes, std::vector<bool> powerCuts, bool silent) {
        // The whole run once, to count its write operations and find where files are moved.
        LayOut();
        Os().volumeFreeBytes = freeBytes;
        EXPECT_EQ(RunUpdate(nullptr), 0) << DescribeBoxes(Os().boxes);
        ExpectExactlyNew();
        const int writes = Os().writeOperations;
        std::vector<int> moves;
        int counted = 0;
        for (const std::string& event : Os().events) {
            const bool write = event.rfind("create ", 0) == 0 || event.rfind("write ", 0) == 0 ||
                               event.rfind("flush ", 0) == 0 || event.rfind("move ", 0) == 0 ||
                               event.rfind("set attributes ", 0) == 0 || event.rfind("remove ", 0) == 0;
            if (!write) continue;
            ++counted;
            if (event.rfind("move ", 0) == 0) moves.push_back(counted);
        }
        EXPECT_EQ(counted, writes);
        if (moves.empty() || ::testing::Test::HasFailure()) return moves;

        for (bool power : powerCuts) {
            for (int cut = 1; cut <= writes; ++cut) {
                SCOPED_TRACE(std::string(power ? "power cut" : "process ended") + " at write " + std::to_string(cut));
                FreshProcess();
                LayOut();
                Os().volumeFreeBytes = freeBytes;
                EXPECT_TRUE(RunCutAt(cut, power)) << "the cut came";
                ExpectOldOrNew(cut <= moves.front());

                // The next run: what the cut left is finished or undone first, then the update runs
                // (or, finished, is refused by the gate as already applied).
                FreshProcess();
                Os().volumeFreeBytes = freeBytes;
                testdouble::SetRegistryString("HKLM\\Software\\kiv\\Game", "installdirectory", folder_.Path());
                Os().onBox = [](const testdouble::MessageBoxRecord& box) {
                    if (box.style == 0x4) testdouble::Double().answers.push_front(kYes);
                };
                const int exit = RunUpdate(nullptr);
                EXPECT_TRUE(exit == 0 || exit == 7) << exit << "\n" << DescribeBoxes(Os().boxes);
                ExpectExactlyNew();
                for (const auto& box : Os().boxes) {
                    if (!silent) break;
                    EXPECT_EQ(Utf8(box.caption).find("前回の更新"), std::string::npos) << Utf8(box.caption);
                }
                if (::testing::Test::HasFailure()) return moves;  // one row's story is enough
            }
        }
        return moves;
    }
};

TEST_F(CommitJournalTest, ACutAtAnyWriteLeavesEveryFileOldOrNewAndTheNextRunFinishes) {
    const std::vector<int> moves = CutEverywhere(1ull << 40, {false, true}, false);
    ASSERT_FALSE(moves.empty());
    EXPECT_GT(moves.front(), 60) << "every draft is written before the first move";
}

// Where the disk has room for one draft at a time, each file is put in place as soon as it is
// drafted: a cut leaves the game changed, but never a file cut short, and the next run settles
// the one file its cut left, says nothing of it, and puts the rest in place.
TEST_F(CommitJournalTest, GoingFileByFileACutLeavesEveryFileOldOrNew) {
    // Every draft at once takes about 200 KiB here; one at a time, the largest (68 KiB), the new
    // files' 12 KiB and the journal's cluster.
    // The power cut alone: the harder of the two cuts, for the same steps.
    const std::vector<int> moves = CutEverywhere(100 * 1024, {true}, true);
    ASSERT_GT(moves.size(), 30u);
    EXPECT_LT(moves.front(), 15) << "the first file is put in place before the next is drafted";
}

}  // namespace
