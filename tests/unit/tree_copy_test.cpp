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
    // The "copy" and "set attributes" events, in order.
    std::vector<std::string> FileEvents() {
        std::vector<std::string> result;
        for (const std::string& event : Os().events) {
            if (event.rfind("copy ", 0) == 0 || event.rfind("set attributes ", 0) == 0 || event.rfind("move ", 0) == 0 ||
                event.rfind("remove ", 0) == 0 || event.rfind("flush ", 0) == 0) {
                result.push_back(event);
            }
        }
        return result;
    }
    std::vector<std::string> Captions() {
        std::vector<std::string> result;
        for (const testdouble::MessageBoxRecord& box : Os().boxes) result.push_back(Utf8(box.caption));
        return result;
    }
};

std::string Copy(const std::string& source, const std::string& destination) {
    return "copy " + source + " -> " + destination;
}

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
    EXPECT_EQ(FileEvents(), (std::vector<std::string>{
                                Copy("upd\\A_sub\\x.bin", "game\\A_sub\\x.bin"),
                                Copy("upd\\a.txt", "game\\a.txt"),
                                Copy("upd\\b\\c.txt", "game\\b\\c.txt"),
                                Copy("upd\\b\\deep\\d.txt", "game\\b\\deep\\d.txt"),
                                Copy("upd\\z.txt", "game\\z.txt"),
                            }));
    EXPECT_EQ(copy.filesCopied, 5);
    EXPECT_EQ(g_filesAttempted, 5) << "dot-named files are not shown either";
    EXPECT_EQ(ReadFile("game/a.txt"), "new a");
    EXPECT_EQ(ReadFile("game/b/deep/d.txt"), "D");
    EXPECT_FALSE(FileExists("game/.hidden"));
    EXPECT_FALSE(FileExists("game/.git/config"));
    EXPECT_TRUE(Os().boxes.empty());
    EXPECT_EQ(Os().maxOpenListings, 3) << "one listing per level: upd, b, deep";
    EXPECT_EQ(Os().openListings, 0);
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
        EXPECT_TRUE(FileEvents().empty());
        EXPECT_TRUE(Os().boxes.empty());
        EXPECT_EQ(Os().openListings, 0);
    }
}

TEST_F(TreeCopyTest, FailureInThirdFileOfSubfolderStopsEverythingAndKeepsEarlierFiles) {
    WriteFile("upd/a.txt", "A");
    WriteFile("upd/m/1", "1");
    WriteFile("upd/m/2", "2");
    WriteFile("upd/m/3", "3");
    WriteFile("upd/m/4", "4");
    WriteFile("upd/m/n/5", "5");
    WriteFile("upd/z.txt", "Z");
    MakeFolder("game/m/n");
    WriteFile("game/m/3", "old 3");
    Os().heldDestinations["game/m/3"] = 2;  // both copies fail

    const CopyOutcome copy = CopyTree("upd", "game");
    EXPECT_FALSE(copy.complete);
    EXPECT_EQ(copy.filesCopied, 3) << "a.txt, m/1 and m/2";
    EXPECT_EQ(g_filesAttempted, 4);
    EXPECT_EQ(FileEvents(), (std::vector<std::string>{
                                Copy("upd\\a.txt", "game\\a.txt"),
                                Copy("upd\\m\\1", "game\\m\\1"),
                                Copy("upd\\m\\2", "game\\m\\2"),
                                Copy("upd\\m\\3", "game\\m\\3"),
                                // No protected bit: nothing to write back, tried once more.
                                Copy("upd\\m\\3", "game\\m\\3"),
                            }));
    EXPECT_EQ(Captions(), (std::vector<std::string>{"ファイルが使用中です"})) << "only the cause of the second failure";
    EXPECT_EQ(ReadFile("game/m/2"), "2");
    EXPECT_EQ(ReadFile("game/m/3"), "old 3");
    EXPECT_FALSE(FileExists("game/z.txt"));
    EXPECT_EQ(Os().maxOpenListings, 2);
    EXPECT_EQ(Os().openListings, 0);
}

TEST_F(TreeCopyTest, SubfolderThatCannotBeListedAnyMoreFailsTheCopy) {
    // The parent's listing gave "m", but "m" cannot be listed when the walk gets there (the
    // update's medium pulled out): skipping it would report an incomplete update as success.
    WriteFile("upd/a.txt", "A");
    WriteFile("upd/m/1", "1");
    WriteFile("upd/z.txt", "Z");
    MakeFolder("game/m");
    Os().unlistableFolders.insert("upd/m");

    const CopyOutcome copy = CopyTree("upd", "game");
    EXPECT_FALSE(copy.complete);
    EXPECT_EQ(FileEvents(), (std::vector<std::string>{Copy("upd\\a.txt", "game\\a.txt")}));
    EXPECT_EQ(copy.filesCopied, 1);
    EXPECT_FALSE(FileExists("game/z.txt")) << "no later entry is visited";
    EXPECT_TRUE(Os().boxes.empty());
    EXPECT_EQ(Os().openListings, 0);
}

TEST_F(TreeCopyTest, ListingThatBreaksOffFailsTheCopy) {
    // The listing fails midway (the medium pulled out during the walk, a share dropped): the
    // entries it did not give would be missing from an update reported as complete. This holds
    // for the update's own folder too.
    for (const char* folder : {"upd", "upd/m"}) {
        SCOPED_TRACE(folder);
        FreshProcess();
        WriteFile("upd/a.txt", "A");
        WriteFile("upd/m/1", "1");
        WriteFile("upd/m/2", "2");
        WriteFile("upd/z.txt", "Z");
        MakeFolder("game/m");
        Os().listingBreaksAfter[folder] = 3;  // ".", ".." and one entry

        const CopyOutcome copy = CopyTree("upd", "game");
        EXPECT_FALSE(copy.complete);
        EXPECT_EQ(copy.filesCopied, std::string(folder) == "upd" ? 1 : 2);
        EXPECT_FALSE(FileExists("game/z.txt")) << "no later entry is visited";
        EXPECT_TRUE(Os().boxes.empty());
        EXPECT_EQ(Os().openListings, 0);
    }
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

TEST_F(TreeCopyTest, NameThatCouldNotBeConvertedFailsBeforeAnythingIsCopiedUnderIt) {
    // A listed name that is not the file's real name would copy another file, or none, while
    // the run reports success.
    WriteFile("upd/a.txt", "A");
    WriteFile("upd/b", "lost");
    WriteFile("upd/c.txt", "C");
    MakeFolder("game");
    Os().lostNames.insert("b");

    const CopyOutcome copy = CopyTree("upd", "game");
    EXPECT_FALSE(copy.complete);
    EXPECT_EQ(FileEvents(), (std::vector<std::string>{Copy("upd\\a.txt", "game\\a.txt")}));
    EXPECT_EQ(copy.filesCopied, 1);
    EXPECT_EQ(g_filesAttempted, 1) << "the lost name is not even shown as being copied";
    EXPECT_FALSE(FileExists("game/b"));
    EXPECT_EQ(Os().openListings, 0);

    // A dot name stays skipped whether or not its name survived.
    FreshProcess();
    Os().lostNames.insert(".b");
    WriteFile("upd2/.b", "x");
    MakeFolder("game2");
    EXPECT_TRUE(CopyTree("upd2", "game2").complete);
}

TEST_F(TreeCopyTest, FailureDeepDownClosesEveryListing) {
    WriteFile("upd/a/b/c/f.txt", "F");
    WriteFile("upd/a/b/g.txt", "G");
    MakeFolder("game/a/b");  // no "c": its file cannot be copied, no folder is created

    const CopyOutcome copy = CopyTree("upd", "game");
    EXPECT_FALSE(copy.complete);
    EXPECT_FALSE(FileExists("game/a/b/c"));
    EXPECT_EQ(copy.filesCopied, 0);
    // The destination's attributes cannot be read: nothing is written back, no second copy.
    EXPECT_EQ(FileEvents(), (std::vector<std::string>{Copy("upd\\a\\b\\c\\f.txt", "game\\a\\b\\c\\f.txt")}));
    EXPECT_TRUE(Os().boxes.empty());
    EXPECT_EQ(Os().maxOpenListings, 4);
    EXPECT_EQ(Os().openListings, 0);
}

TEST_F(TreeCopyTest, UnreadableAttributesFailTheFileWithNothingWrittenBack) {
    ResolveSettingSlots();
    g_settingPresent[g_slotReadOnly] = 1;
    WriteFile("upd/f.bin", "new");
    WriteFile("game/f.bin", "old");
    Os().attributes["game/f.bin"] = 0x21;
    Os().attributeReadFails = true;

    EXPECT_FALSE(CopyTree("upd", "game").complete);
    EXPECT_EQ(FileEvents(), (std::vector<std::string>{Copy("upd\\f.bin", "game\\f.bin")}));
    // No attributes to ask about: the copy's own refusal is all there is to say.
    EXPECT_EQ(Captions(), (std::vector<std::string>{"書き込む権限がありません"}));
    EXPECT_EQ(Os().attributes["game/f.bin"], 0x21u);
    EXPECT_EQ(ReadFile("game/f.bin"), "old");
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
        int64_t written;  // the attribute word written back, -1 for none
    };
    const Case cases[] = {
        {"read-only, readonly absent", "", 0x21, {}, {}, 0, -1},
        {"hidden, readonly absent", "", 0x22, {}, {}, 0, -1},
        {"system, readonly absent", "", 0x24, {}, {}, 0, -1},
        {"all three, readonly absent", "", 0x27, {}, {}, 0, -1},
        {"hiddenfile and systemfile change nothing", "hiddenfile 1\nsystemfile 1\n", 0x26, {}, {}, 0, -1},
        {"read-only, Yes", "readonly 1\n", 0x21, {kYes}, {1}, 1, 0x20},
        {"readonly 0 still asks", "readonly 0\n", 0x21, {kYes}, {1}, 1, 0x20},
        {"readonly off still asks", "readonly off\n", 0x21, {kYes}, {1}, 1, 0x20},
        {"hidden, Yes", "readonly 1\n", 0x22, {kYes}, {2}, 1, 0x20},
        {"system, Yes", "readonly 1\n", 0x24, {kYes}, {4}, 1, 0x20},
        {"read-only and hidden, Yes to both", "readonly 1\n", 0x23, {kYes, kYes}, {1, 2}, 1, 0x20},
        {"hidden and system, Yes to both", "readonly 1\n", 0x06, {kYes, kYes}, {2, 4}, 1, 0x00},
        {"all three and other bits kept", "readonly 1\n", 0x2127, {kYes, kYes, kYes}, {1, 2, 4}, 1, 0x2120},
        {"read-only, No", "readonly 1\n", 0x21, {kNo}, {1}, 0, -1},
        {"No to the first of two", "readonly 1\n", 0x23, {kNo}, {1}, 0, -1},
        {"Yes, then No", "readonly 1\n", 0x27, {kYes, kNo}, {1, 2}, 0, -1},
        {"Yes, Yes, then No", "readonly 1\n", 0x27, {kYes, kYes, kNo}, {1, 2, 4}, 0, -1},
        {"box not shown", "readonly 1\n", 0x24, {0}, {4}, 0, -1},
        {"OK is not Yes", "readonly 1\n", 0x21, {1}, {1}, 0, -1},
    };
    for (std::size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        FreshProcess();
        WriteFile("info.txt", c.info);
        ResolveSettingSlots();
        ASSERT_EQ(ReadInfoFile(), 1);
        const std::string source = "upd" + std::to_string(i);
        const std::string game = "game" + std::to_string(i);
        WriteFile(source + "/f.bin", "new");
        WriteFile(game + "/f.bin", "old");
        Os().attributes[game + "/f.bin"] = c.bits;
        Os().answers.assign(c.answers.begin(), c.answers.end());

        const CopyOutcome copy = CopyTree(source.c_str(), game.c_str());
        EXPECT_EQ(copy.complete ? 1 : 0, c.result);
        EXPECT_EQ(copy.filesCopied, c.result);

        const std::string destination = game + "\\f.bin";
        ASSERT_EQ(Os().boxes.size(), c.asked.size());
        for (std::size_t k = 0; k < c.asked.size(); ++k) {
            SCOPED_TRACE("prompt " + std::to_string(k));
            EXPECT_EQ(Utf8(Os().boxes[k].text), Utf8(PromptText(c.asked[k], destination)));
            EXPECT_EQ(Os().boxes[k].text, PromptText(c.asked[k], destination));
            EXPECT_EQ(Utf8(Os().boxes[k].caption), PromptCaption(c.asked[k]));
            EXPECT_EQ(Os().boxes[k].style, kYesNo);
        }

        std::vector<std::string> expected{Copy(source + "\\f.bin", destination)};
        if (c.written >= 0) {
            expected.push_back("set attributes " + destination + " " + std::to_string(c.written));
            expected.push_back(Copy(source + "\\f.bin", destination));
        }
        EXPECT_EQ(FileEvents(), expected);
        EXPECT_EQ(ReadFile(game + "/f.bin"), c.result == 1 ? "new" : "old");
        if (c.result == 0) {
            EXPECT_EQ(Os().attributes[game + "/f.bin"], c.bits) << "attributes untouched";
        }
        EXPECT_EQ(Os().openListings, 0);
    }
}

// An update unpacked from a download carries the mark of the web on every file; the game's files
// it writes carry none, however each was written (a plain copy, a copy after Yes to a read-only
// file, the version list's move), and the update keeps its own marks.
TEST_F(TreeCopyTest, FilesWrittenIntoTheGameLoseTheDownloadMark) {
    WriteFile("info.txt", "readonly 1\n");
    ResolveSettingSlots();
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

TEST_F(TreeCopyTest, AttributesThatCannotBeWrittenEndTheFileWithAWarning) {
    ResolveSettingSlots();
    g_settingPresent[g_slotReadOnly] = 1;
    WriteFile("upd/f.bin", "new");
    WriteFile("game/f.bin", "old");
    Os().attributes["game/f.bin"] = 0x21;
    Os().attributeWriteFails = true;
    Os().answers = {kYes};

    const CopyOutcome copy = CopyTree("upd", "game");
    EXPECT_FALSE(copy.complete);
    ASSERT_EQ(Captions(), (std::vector<std::string>{"読み取り専用です", "エラー"}));
    EXPECT_EQ(Utf8(Os().boxes[1].text), "ファイルの属性を変更できませんでした");
    EXPECT_EQ(Os().boxes[1].caption, Cp932("エラー"));
    EXPECT_EQ(Os().boxes[1].style, kIconWarning);
    EXPECT_EQ(FileEvents(), (std::vector<std::string>{Copy("upd\\f.bin", "game\\f.bin"),
                                                      "set attributes game\\f.bin 32"}))
        << "no second copy";
    EXPECT_EQ(copy.filesCopied, 0);
}

TEST_F(TreeCopyTest, UnreplaceableDestinationWithoutProtectedBitsIsTriedOnceMore) {
    struct Case {
        const char* name;
        uint32_t bits;  // of the destination
        int heldCopies;
        int result;
    };
    const Case cases[] = {
        {"second copy succeeds", 0x20, 1, 1},
        {"other bits written back as read", 0x2100, 1, 1},
        {"second copy fails too", 0x20, 2, 0},
    };
    for (std::size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        FreshProcess();
        const std::string source = "upd" + std::to_string(i);
        const std::string game = "game" + std::to_string(i);
        WriteFile(source + "/f.bin", "new");
        WriteFile(game + "/f.bin", "old");
        Os().attributes[game + "/f.bin"] = c.bits;
        Os().heldDestinations[game + "/f.bin"] = c.heldCopies;

        const CopyOutcome copy = CopyTree(source.c_str(), game.c_str());
        EXPECT_EQ(copy.complete ? 1 : 0, c.result);
        const std::string destination = game + "\\f.bin";
        // Nothing was cleared, so nothing is written back: the bits stay as read.
        EXPECT_EQ(FileEvents(), (std::vector<std::string>{
                                    Copy(source + "\\f.bin", destination),
                                    Copy(source + "\\f.bin", destination),
                                }));
        if (c.result == 0) {
            EXPECT_EQ(Os().attributes[game + "/f.bin"], c.bits);
        }
        EXPECT_EQ(Captions(), c.result == 1 ? std::vector<std::string>{}
                                            : std::vector<std::string>{"ファイルが使用中です"});
        EXPECT_EQ(copy.filesCopied, c.result);
        EXPECT_EQ(ReadFile(game + "/f.bin"), c.result == 1 ? "new" : "old");
    }
}

TEST_F(TreeCopyTest, SecondCopyFailingAfterYesKeepsTheClearedBitsCleared) {
    ResolveSettingSlots();
    g_settingPresent[g_slotReadOnly] = 1;
    WriteFile("upd/f.bin", "new");
    WriteFile("game/f.bin", "old");
    Os().attributes["game/f.bin"] = 0x23;
    Os().heldDestinations["game/f.bin"] = 2;
    Os().answers = {kYes, kYes};

    const CopyOutcome copy = CopyTree("upd", "game");
    EXPECT_FALSE(copy.complete);
    EXPECT_EQ(Captions(), (std::vector<std::string>{"読み取り専用です", "隠しファイルです", "ファイルが使用中です"}))
        << "the second copy's cause after the prompts";
    EXPECT_EQ(Os().attributes["game/f.bin"], 0x20u);
    EXPECT_EQ(ReadFile("game/f.bin"), "old");
    EXPECT_EQ(copy.filesCopied, 0);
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
    EXPECT_EQ(copy.filesCopied, 1);
    EXPECT_EQ(FileEvents(), (std::vector<std::string>{Copy("upd\\a.txt", "game\\a.txt")}))
        << "nothing inside and nothing after the long folder";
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
    EXPECT_TRUE(FileEvents().empty());
    EXPECT_EQ(Os().openListings, 0);
}

// Expected file events of one payload file: a copy, or for a version list its copy to the
// temporary name and the move over the destination.
std::vector<std::string> Delivered(const std::string& r, const std::string& file) {
    const std::string source = r + "\\upd\\" + file;
    const std::string destination = r + "\\game\\" + file;
    if (file[0] != '=') return {Copy(source, destination)};
    const std::string list = file.substr(1);
    const std::string temporary = r + "\\game\\" + list + ".updating";
    return {Copy(r + "\\upd\\" + list, temporary), "flush " + temporary,
            "move " + temporary + " -> " + r + "\\game\\" + list};
}

TEST_F(TreeCopyTest, VersionListsAreReplacedAfterEveryOtherFileTheNextOneReadLast) {
    struct Case {
        const char* name;
        std::vector<std::string> files;  // the payload
        std::vector<std::string> game;   // the game's own files ("x/" a folder)
        std::vector<std::string> expected;  // in order; "=" marks a list replaced through its temporary copy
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
        for (const std::string& file : c.expected) {
            for (const std::string& event : Delivered(r, file)) expected.push_back(event);
        }
        EXPECT_EQ(FileEvents(), expected);
        for (const std::string& file : c.files) EXPECT_EQ(ReadFile(r + "/game/" + file), "new " + file) << file;
        EXPECT_FALSE(FileExists(r + "/game/init/game.xtx.updating"));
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
        const char* heldFile;  // copies or moves to it fail this many times
        int heldCount;
        const char* staleTemporary;  // left by a cut-off run; "" none
        bool readOnlyList;
    };
    const Case cases[] = {
        {"a later file held open", "game/z.txt", 2, "", false},
        // Held open stands for any failure of the copy; the cause box names the list, not the
        // temporary name.
        {"the temporary copy fails", "game/init/game.xtx.updating", 1, "", false},
        {"the move fails", "game/init/game.xtx", 2, "", false},
        {"a partial copy left by a cut-off run, read-only", nullptr, 0, "new li", false},
        {"the list read-only, readonly absent", nullptr, 0, "", true},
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
        if (c.heldFile != nullptr) Os().heldDestinations[c.heldFile] = c.heldCount;
        if (c.staleTemporary[0] != '\0') {
            WriteFile("game/init/game.xtx.updating", c.staleTemporary);
            Os().attributes["game/init/game.xtx.updating"] = 0x21;
        }
        if (c.readOnlyList) Os().attributes["game/init/game.xtx"] = 0x21;

        const bool stale = c.staleTemporary[0] != '\0';
        CopyOutcome copy = CopyTree("upd", "game");
        EXPECT_EQ(copy.complete, stale);
        if (!stale) {
            EXPECT_EQ(ReadFile("game/init/game.xtx"), "old list");
            EXPECT_FALSE(FileExists("game/init/game.xtx.updating")) << "a failed temporary copy is removed";
            const bool copyFailed = c.heldFile != nullptr && std::string(c.heldFile) != "game/init/game.xtx";
            EXPECT_EQ(Captions(), copyFailed ? std::vector<std::string>{"ファイルが使用中です"} : std::vector<std::string>{});
            for (const testdouble::MessageBoxRecord& box : Os().boxes) {
                EXPECT_EQ(box.text.find(".updating"), std::string::npos) << box.text;
            }
            // The rerun, the cause removed: everything, the list last.
            FreshProcess();
            Os().attributes.erase("game/init/game.xtx");
            copy = CopyTree("upd", "game");
            EXPECT_TRUE(copy.complete);
        }
        EXPECT_EQ(ReadFile("game/z.txt"), "new z");
        EXPECT_EQ(ReadFile("game/init/game.xtx"), "new list");
        EXPECT_FALSE(FileExists("game/init/game.xtx.updating"));
        EXPECT_EQ(FileEvents().back(), "move game\\init\\game.xtx.updating -> game\\init\\game.xtx");
        EXPECT_EQ(copy.filesCopied, 3);
    }
}

// The payload's list read-only: its temporary copy is read-only too, which a flush (opened to
// writing) and a removal refuse. Both still happen; a flush that fails stops the list.
TEST_F(TreeCopyTest, ReadOnlyListIsFlushedAndItsTemporaryCopyNeverLeftBehind) {
    struct Case {
        const char* name;
        platform::Flush flush;
        int moveFails;
        bool replaced;
    };
    const Case cases[] = {
        {"flushed, then moved with its bits", platform::Flush::kDone, 0, true},
        {"a volume that cannot flush", platform::Flush::kUnsupported, 0, true},
        {"the flush fails", platform::Flush::kFailed, 0, false},
        {"the move fails", platform::Flush::kDone, 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FreshProcess();
        ASSERT_EQ(std::system("rm -rf upd game"), 0);
        WriteFile("upd/init/game.xtx", "new list");
        Os().attributes["upd/init/game.xtx"] = 0x21;
        WriteFile("game/init/game.xtx", "old list");
        Os().flush = c.flush;
        if (c.moveFails != 0) Os().heldDestinations["game/init/game.xtx"] = c.moveFails;

        EXPECT_EQ(CopyTree("upd", "game").complete ? 1 : 0, c.replaced ? 1 : 0);
        EXPECT_EQ(ReadFile("game/init/game.xtx"), c.replaced ? "new list" : "old list");
        EXPECT_FALSE(FileExists("game/init/game.xtx.updating"));
        const std::vector<std::string> events = FileEvents();
        ASSERT_GE(events.size(), 4u);
        EXPECT_EQ(std::vector<std::string>(events.begin(), events.begin() + 4),
                  (std::vector<std::string>{Copy("upd\\init\\game.xtx", "game\\init\\game.xtx.updating"),
                                            "set attributes game\\init\\game.xtx.updating 32",
                                            "flush game\\init\\game.xtx.updating",
                                            "set attributes game\\init\\game.xtx.updating 33"}));
        if (c.replaced) {
            EXPECT_EQ(Os().attributes["game/init/game.xtx"], 0x21u);
        }
    }
}

TEST_F(TreeCopyTest, ProtectedVersionListIsAskedAboutUnderItsOwnPath) {
    // Read-only and hidden: a move would replace a hidden file that a copy refuses, so the policy
    // comes first, one prompt per bit, each naming the list itself.
    WriteFile("upd/init/game.xtx", "new list");
    WriteFile("game/init/game.xtx", "old list");
    Os().attributes["game/init/game.xtx"] = 0x23;
    WriteFile("info.txt", "readonly 1\n");
    ResolveSettingSlots();
    ASSERT_EQ(ReadInfoFile(), 1);
    Os().answers = {kYes, kYes};

    EXPECT_TRUE(CopyTree("upd", "game").complete);
    EXPECT_EQ(Captions(), (std::vector<std::string>{"読み取り専用です", "隠しファイルです"}));
    for (const testdouble::MessageBoxRecord& box : Os().boxes) {
        EXPECT_NE(box.text.find("game\\init\\game.xtx\n"), std::string::npos)
            << "the list's real destination, never its temporary name: " << box.text;
    }
    EXPECT_EQ(ReadFile("game/init/game.xtx"), "new list");
    EXPECT_EQ(FileEvents(), (std::vector<std::string>{
                                Copy("upd\\init\\game.xtx", "game\\init\\game.xtx.updating"),
                                "flush game\\init\\game.xtx.updating",
                                "set attributes game\\init\\game.xtx 32",
                                "move game\\init\\game.xtx.updating -> game\\init\\game.xtx",
                            }));

    // No to the hidden prompt: the list stays, the temporary copy goes.
    FreshProcess();
    WriteFile("game/init/game.xtx", "old list");
    Os().attributes["game/init/game.xtx"] = 0x22;
    ResolveSettingSlots();
    ASSERT_EQ(ReadInfoFile(), 1);
    Os().answers = {kNo};
    EXPECT_FALSE(CopyTree("upd", "game").complete);
    EXPECT_EQ(ReadFile("game/init/game.xtx"), "old list");
    EXPECT_FALSE(FileExists("game/init/game.xtx.updating"));
    for (const std::string& event : FileEvents()) EXPECT_NE(event.rfind("move ", 0), 0u) << event;
}

}  // namespace

namespace {

TEST_F(TreeCopyTest, RefusedWriteNamesItsCauseAndTheWayOut) {
    struct Case {
        const char* name;
        platform::CopyFailure failure;
        uint64_t freeBytes;
        bool volumeUnreadable;
        std::vector<std::string> captions;  // before the run's own copy-failure message
        std::string text;                   // of the cause box; "" when there is none
    };
    const std::string path = "game\\data\\big.pak";
    const Case cases[] = {
        {"no rights", platform::CopyFailure::kAccessDenied, 0, false, {"書き込む権限がありません"},
         "次のファイルに書き込む権限がありません\n" + path +
             "\n\nProgram Files の中などのフォルダーには管理者の権限が必要です。\n"
             "この修正プログラムを右クリックし、「管理者として実行」を選んでもう一度実行してください"},
        {"in use", platform::CopyFailure::kInUse, 0, false, {"ファイルが使用中です"},
         "次のファイルは他のプログラムが使用中です\n" + path +
             "\n\nゲームとそのランチャー、このファイルを使っている他のプログラムを終了してから、もう一度実行してください"},
        // 3 MiB + 1 byte to write over a 1 MiB old file with 1 MiB free: 1 MiB + 1 byte missing.
        {"disk full", platform::CopyFailure::kDiskFull, 1024 * 1024, false, {"空き容量が足りません"},
         "ディスクの空き容量が足りません\n" + path +
             "\n\nドライブ D:\\ の空き容量をあと 2 MB 以上増やしてから、もう一度実行してください"},
        // Room enough now (something else freed it): still at least one megabyte asked for.
        {"disk full, room now", platform::CopyFailure::kDiskFull, 8 * 1024 * 1024, false, {"空き容量が足りません"},
         "ディスクの空き容量が足りません\n" + path +
             "\n\nドライブ D:\\ の空き容量をあと 1 MB 以上増やしてから、もう一度実行してください"},
        {"disk full, unmeasured", platform::CopyFailure::kDiskFull, 0, true, {"空き容量が足りません"},
         "ディスクの空き容量が足りません\n" + path + "\n\n空き容量を増やしてから、もう一度実行してください"},
        {"path too long", platform::CopyFailure::kPathTooLong, 0, false, {"パスが長すぎます"},
         "パスが長すぎるため、Windows がこのファイルを扱えません\n" + path +
             "\n\nゲームをもっと短いパスのフォルダーに置いてから、もう一度実行してください"},
        {"another cause", platform::CopyFailure::kOther, 0, false, {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FreshProcess();
        ASSERT_EQ(std::system("rm -rf upd game"), 0);
        WriteFile("upd/data/big.pak", std::string(3 * 1024 * 1024 + 1, 'n'));
        WriteFile("game/data/big.pak", std::string(1024 * 1024, 'o'));
        Os().failingDestinations["game/data/big.pak"] = c.failure;
        Os().volumeRoot = "D:\\";
        Os().volumeFreeBytes = c.freeBytes;
        Os().volumeUnreadable = c.volumeUnreadable;

        EXPECT_FALSE(CopyTree("upd", "game").complete);
        EXPECT_EQ(Captions(), c.captions);
        if (!c.text.empty() && !Os().boxes.empty()) {
            EXPECT_EQ(Utf8(Os().boxes[0].text), c.text);
            EXPECT_EQ(Os().boxes[0].style, kIconWarning);
        }
    }
}

TEST_F(TreeCopyTest, ProtectedDestinationsAreExplainedByThePolicyNotByACause) {
    // Read-only, readonly absent: the policy refuses without a word, as ever. Answered No: the
    // prompt was the explanation. Either way no cause box follows.
    for (int answer : {0, kNo}) {
        SCOPED_TRACE(answer == 0 ? "policy refuses" : "answered No");
        FreshProcess();
        WriteFile("upd/f.bin", "new");
        WriteFile("game/f.bin", "old");
        Os().attributes["game/f.bin"] = 0x21;
        if (answer != 0) {
            ResolveSettingSlots();
            g_settingPresent[g_slotReadOnly] = 1;
            Os().answers = {answer};
        }
        EXPECT_FALSE(CopyTree("upd", "game").complete);
        EXPECT_EQ(Captions(), answer == 0 ? std::vector<std::string>{} : std::vector<std::string>{"読み取り専用です"});
    }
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

TEST_F(TreeCopyTest, NewFileInAFolderWithoutRightsIsExplained) {
    // The file does not exist yet, so there are no attributes to ask about; the refusal is the
    // folder's.
    WriteFile("upd/new.dat", "new");
    MakeFolder("game");
    Os().failingDestinations["game/new.dat"] = platform::CopyFailure::kAccessDenied;
    EXPECT_FALSE(CopyTree("upd", "game").complete);
    EXPECT_EQ(Captions(), (std::vector<std::string>{"書き込む権限がありません"}));
}

}  // namespace
