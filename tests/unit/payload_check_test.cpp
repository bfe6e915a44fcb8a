/*
 * Tests the payload commitment. A record lists each payload file's path, size and SHA-256 digest,
 * and the record's own digest sits right after a fixed tag inside the program. FormatPayloadRecord
 * and ParsePayloadRecord turn the record into text and back, and FindCommitment locates the tag in
 * a program's bytes. The fixture's BuildUpdate writes a complete update on the test double's disk,
 * and Commit stores the record and plants the tag with the record's digest as the block the run
 * reads. Each run case clears the folders, rebuilds, spoils one thing and then expects RunUpdate
 * to stop before any write to the game.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "app/run_sequence.h"
#include "platform/sha256.h"
#include "tests/unit/support/test_support.h"
#include "update/payload_check.h"
#include "namelist/payload_record.h"

namespace {

// Returns the 32 raw digest bytes, not hex, so the result can be compared with RecordEntry::digest
// and appended to kTag as the commitment block.
std::string Digest(const std::string& bytes) {
    hashing::Sha256 hash;
    hash.Add(bytes.data(), bytes.size());
    unsigned char digest[32];
    hash.Digest(digest);
    return std::string(reinterpret_cast<char*>(digest), 32);
}

// Builds the entry the builder would record for a file: size is the content's byte count and
// digest its SHA-256; the path keeps the backslashes the record stores.
RecordEntry Entry(const std::string& path, const std::string& content) {
    RecordEntry e;
    e.path = path;
    e.size = content.size();
    const std::string d = Digest(content);
    std::copy(d.begin(), d.end(), e.digest);
    return e;
}

// The tag as the builder finds it in update.exe, spelled out here.
const std::string kTag("payload commitment, SHA-256, v1\0", 32);

// The entries are handed over out of order; the formatted record must list them in ascending byte
// order, and parsing must give back the same paths, sizes and digests.
TEST(PayloadRecord, FormatsSortedAndReadsBack) {
    const std::string record = FormatPayloadRecord({Entry("upd\\b.dat", "bb"), Entry("info.txt", "reg x"),
                                                    Entry("upd\\\x83\x66\x81\x5b\x83\x5e\\a.dat", "")});
    // The header is exactly the 16 bytes "update record 1\n", with no blank or carriage return.
    EXPECT_EQ(record.substr(0, 16), "update record 1\n");
    std::vector<RecordEntry> entries;
    ASSERT_TRUE(ParsePayloadRecord(record, &entries));
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].path, "info.txt");
    EXPECT_EQ(entries[1].path, "upd\\b.dat");
    EXPECT_EQ(entries[2].path, "upd\\\x83\x66\x81\x5b\x83\x5e\\a.dat") << "code page 932 bytes sort after ASCII";
    EXPECT_EQ(entries[1].size, 2u);
    // The line for "bb" starts right after the previous line feed with its size, 2, followed by a
    // blank.
    EXPECT_NE(record.find("\n2 "), std::string::npos) << "the size leads the line";
    EXPECT_EQ(std::string(reinterpret_cast<char*>(entries[1].digest), 32), Digest("bb"));
    // The tag is compared with its 32 bytes spelled out, trailing NUL included, so a changed tag
    // in the product fails here and not only in a round trip.
    EXPECT_EQ(CommitmentTag(), kTag);
}

// Each case breaks one rule of the format, and ParsePayloadRecord must refuse it: header and
// version, a lone line feed after every line, 64 lower-case hex digits, a decimal size with no
// leading zero that fits in 64 bits, and a path that is non-empty, free of control bytes and at
// most 1023 bytes long.
TEST(PayloadRecord, RefusesWhatTheBuilderNeverWrites) {
    const std::string hex(64, 'a');
    struct Case {
        const char* name;
        std::string bytes;
    };
    // In "repeated but for case" the bytes ascend ("A\x" < "B" < "a\X"), so only a case-folded
    // comparison catches that the first and third lines name one file, though they are not
    // neighbours.
    const Case cases[] = {
        {"no header", "1 " + hex + " a\n"},
        {"another version", "update record 2\n"},
        {"no line feed at the end", "update record 1\n1 " + hex + " a"},
        {"carriage return", "update record 1\n1 " + hex + " a\r\n"},
        {"upper-case hex", "update record 1\n1 " + std::string(64, 'A') + " a\n"},
        {"short digest", "update record 1\n1 " + hex.substr(1) + " a\n"},
        {"leading zero", "update record 1\n01 " + hex + " a\n"},
        {"size past 64 bits", "update record 1\n18446744073709551616 " + hex + " a\n"},
        {"empty path", "update record 1\n1 " + hex + " \n"},
        {"control byte in the path", "update record 1\n1 " + hex + " a\tb\n"},
        {"out of order", "update record 1\n1 " + hex + " b\n1 " + hex + " a\n"},
        {"repeated but for case", "update record 1\n1 " + hex + " A\\x\n1 " + hex + " B\n1 " + hex + " a\\X\n"},
        {"path over 1023 bytes", "update record 1\n1 " + hex + " " + std::string(1024, 'p') + "\n"},
    };
    for (const Case& c : cases) {
        std::vector<RecordEntry> entries;
        EXPECT_FALSE(ParsePayloadRecord(c.bytes, &entries)) << c.name;
    }
    std::vector<RecordEntry> entries;
    // 18446744073709551615 is 2^64 - 1, the largest size accepted, one below the refused case
    // above. A header with no lines is a valid record.
    EXPECT_TRUE(ParsePayloadRecord("update record 1\n18446744073709551615 " + hex + " a\n", &entries));
    EXPECT_TRUE(ParsePayloadRecord("update record 1\n", &entries)) << "an update of no files";
}

// FindCommitment reports the offset just past the tag, where the 32 digest bytes begin: "MZ" plus
// 100 bytes puts the tag at 102, so at is 134. It fails if the tag appears twice, has fewer than
// 32 bytes after it, or is absent.
TEST(PayloadRecord, FindsTheOneTagInAProgram) {
    std::size_t at = 0;
    const std::string exe = "MZ" + std::string(100, 'x') + kTag + std::string(32, '\0') + "tail";
    ASSERT_TRUE(FindCommitment(exe, &at));
    EXPECT_EQ(at, 102u + 32u);
    EXPECT_FALSE(FindCommitment("MZ" + kTag + std::string(32, '\0') + kTag + std::string(32, '\0'), &at)) << "twice";
    EXPECT_FALSE(FindCommitment("MZ" + kTag + std::string(31, '\0'), &at)) << "cut short";
    EXPECT_FALSE(FindCommitment("MZ", &at));
}

class PayloadCheckTest : public ProgramTest {
protected:
    // An update as the builder makes it: info.txt, the payload under upd, the record and the
    // commitment in the program.
    void BuildUpdate() {
        // The settings name registry key Game, payload folder upd, a success box and an expected
        // total of two files.
        info_ = "reg Game dir upd result on\r\ncopyNumber 2\r\n";
        WriteFile("info.txt", info_);
        WriteFile("upd/a.dat", "new a");
        WriteFile("upd/sub/b.dat", "new b");
        // .DS_Store stays out of the record below, yet the intact case must succeed, so the run
        // neither refuses nor copies it.
        WriteFile("upd/.DS_Store", "never copied, never checked");
        WriteFile("game/a.dat", "old a");
        WriteFile("game/sub/b.dat", "old b");
        // Points the game at the relative folder "game", which holds the older copies of both
        // payload files.
        testdouble::SetRegistryString("HKLM\\Software\\kiv\\Game", "installdirectory", "game");
        Commit({Entry("info.txt", info_), Entry("upd\\a.dat", "new a"), Entry("upd\\sub\\b.dat", "new b")});
    }
    // Writes update.record and makes the block the tag followed by the record's digest, the layout
    // FindCommitment reads. Any later change to update.record then breaks the match.
    void Commit(const std::vector<RecordEntry>& entries) {
        const std::string record = FormatPayloadRecord(entries);
        WriteFile("update.record", record);
        Os().commitmentBlock = kTag + Digest(record);
    }
    // Keeps only the events that change the game tree (copy, move, set attributes), so a test can
    // assert that no write was even tried.
    std::vector<std::string> CopyEvents() {
        std::vector<std::string> result;
        for (const std::string& e : Os().events) {
            if (e.rfind("copy ", 0) == 0 || e.rfind("move ", 0) == 0 || e.rfind("set attributes", 0) == 0) {
                result.push_back(e);
            }
        }
        return result;
    }
    std::string info_;
};

TEST_F(PayloadCheckTest, AnUpdateThatDiffersFromItsBuildChangesNothingOfTheGame) {
    const std::string advice =
        "\n\n修正プログラムをもう一度ダウンロードし、すべてのファイルを展開してから実行してください。\n"
        "ゲームのファイルは変更していません";
    struct Case {
        const char* name;
        // Each spoil is a captureless lambda, which converts to this plain function pointer, so
        // the case table stays a constant array.
        void (*spoil)();
        std::string text;  // of the box; "" for none
    };
    const Case cases[] = {
        {"intact", [] {}, ""},
        {"a file lost on the way", [] { std::remove("upd/sub/b.dat"); },
         "修正プログラムのファイルが足りません\nupd\\sub\\b.dat" + advice},
        {"a byte changed", [] { WriteFile("upd/a.dat", "new A"); },
         "修正プログラムのファイルが壊れています\nupd\\a.dat" + advice},
        {"a file cut short", [] { WriteFile("upd/a.dat", "new"); },
         "修正プログラムのファイルが壊れています\nupd\\a.dat" + advice},
        {"a file dropped into the payload", [] { WriteFile("upd/sub/version.dll", "MZ"); },
         "修正プログラムに含まれないファイルがあります\nupd\\sub\\version.dll" + advice},
        {"info.txt edited", [] { WriteFile("info.txt", "reg Game dir upd result on\r\ncopyNumber 3\r\n"); },
         "修正プログラムのファイルが壊れています\ninfo.txt" + advice},
        {"the record lost", [] { std::remove("update.record"); },
         "修正プログラムのファイルが足りません\nupdate.record" + advice},
        {"the record changed", [] { WriteFile("update.record", "update record 1\n"); },
         "修正プログラムのファイルが壊れています\nupdate.record" + advice},
        {"the payload folder cannot be listed",
         [] { testdouble::Double().unlistableFolders.insert("upd/sub"); },
         "修正プログラムのファイルが足りません\nupd\\sub" + advice},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FreshProcess();
        // Every case starts from empty folders, since an earlier case may have removed or added
        // payload files.
        ASSERT_EQ(std::system("rm -rf upd game info.txt update.record"), 0);
        BuildUpdate();
        // The single queued OK answers the box the run shows first. A refused update shows its
        // error as the second box.
        Os().answers = {platform::kIdOk};
        c.spoil();

        const int code = RunUpdate(nullptr);
        // An empty text marks the intact case: exit code 0, the new a.dat in the game, and the
        // success caption on the last box.
        if (c.text.empty()) {
            EXPECT_EQ(code, 0);
            EXPECT_EQ(ReadFile("game/a.dat"), "new a");
            EXPECT_EQ(Utf8(Os().boxes.back().caption), "正常終了");
            continue;
        }
        // Exit code 9, no copy event and the old a.dat together show that the whole check ran
        // before the first write to the game.
        EXPECT_EQ(code, 9);
        EXPECT_TRUE(CopyEvents().empty()) << "the copy never started";
        EXPECT_EQ(ReadFile("game/a.dat"), "old a");
        ASSERT_EQ(Os().boxes.size(), 2u) << DescribeBoxes(Os().boxes);
        EXPECT_EQ(Utf8(Os().boxes[1].text), c.text);
        EXPECT_EQ(Utf8(Os().boxes[1].caption), "修正プログラムが不完全です");
        EXPECT_EQ(Os().boxes[1].style, 0x30u);
    }
}

// With either block and no update.record, the run copies even a file that no record names, and
// hashes nothing.
TEST_F(PayloadCheckTest, WithoutACommitmentTheUpdateRunsAsEver) {
    for (const std::string& block : {std::string(), kTag + std::string(32, '\0')}) {
        SCOPED_TRACE(block.empty() ? "no block" : "the block as built, digest zero");
        FreshProcess();
        ASSERT_EQ(std::system("rm -rf upd game info.txt update.record"), 0);
        BuildUpdate();
        std::remove("update.record");
        WriteFile("upd/extra.dat", "not in any record");
        Os().commitmentBlock = block;
        EXPECT_EQ(RunUpdate(nullptr), 0);
        EXPECT_EQ(ReadFile("game/extra.dat"), "not in any record");
        // An event starting with "hash " would mean the run read a payload file to check it.
        for (const std::string& e : Os().events) EXPECT_NE(e.rfind("hash ", 0), 0u) << e;
    }
}

// Explorer writes desktop.ini and Thumbs.db into a folder by itself: in a committed update, those
// the record does not hold are neither refused nor copied (nor tried before the first write); one
// the publisher shipped is checked and copied as any file. A hand-made update copies them all.
TEST_F(PayloadCheckTest, WhatExplorerAddsIsNeitherRefusedNorCopied) {
    // The two names in four spellings and two folders. In the committed run none may reach the
    // game; the hand-made run copies them all.
    const std::vector<std::string> added = {"upd/desktop.ini", "upd/sub/Thumbs.db", "upd/sub/DESKTOP.INI",
                                            "upd/THUMBS.DB"};
    for (bool committed : {true, false}) {
        SCOPED_TRACE(committed ? "committed" : "made by hand");
        FreshProcess();
        ASSERT_EQ(std::system("rm -rf upd game info.txt update.record"), 0);
        BuildUpdate();
        // desktop.ini.bak only begins like the skipped name, so it is an ordinary file: it is
        // recorded, checked and copied.
        WriteFile("upd/sub/desktop.ini.bak", "an ordinary name");
        // The game's own desktop.ini must survive the committed run, which shows that the skipped
        // file in upd/sub never overwrote it.
        WriteFile("game/sub/desktop.ini", "the game's own");
        for (const std::string& file : added) WriteFile(file, "[.ShellClassInfo]");
        // The publisher ships one in another folder: the record holds it.
        WriteFile("upd/icons/desktop.ini", "publisher's");
        MakeFolder("game/icons");
        Commit({Entry("info.txt", info_), Entry("upd\\a.dat", "new a"),
                Entry("upd\\icons\\desktop.ini", "publisher's"), Entry("upd\\sub\\b.dat", "new b"),
                Entry("upd\\sub\\desktop.ini.bak", "an ordinary name")});
        // The hand-made variant drops both the record and the block, so the same tree goes through
        // the unchecked path.
        if (!committed) {
            std::remove("update.record");
            Os().commitmentBlock.clear();
        }
        Os().answers = {platform::kIdOk};
        EXPECT_EQ(RunUpdate(nullptr), 0) << DescribeBoxes(Os().boxes);
        EXPECT_EQ(ReadFile("game/icons/desktop.ini"), "publisher's");
        EXPECT_EQ(ReadFile("game/sub/desktop.ini.bak"), "an ordinary name");
        // substr(3) drops "upd" but keeps the slash, so "upd/sub/Thumbs.db" is looked for as
        // "game/sub/Thumbs.db".
        for (const std::string& file : added) EXPECT_EQ(FileExists("game" + file.substr(3)), !committed) << file;
        if (!committed) continue;
        EXPECT_EQ(ReadFile("game/sub/desktop.ini"), "the game's own");
        // No event of the run may name an added file under upd or game. Slashes become backslashes
        // because events spell paths that way.
        for (const std::string& e : Os().events) {
            for (const std::string& file : added) {
                std::string path = file;
                for (char& c : path) c = c == '/' ? '\\' : c;
                EXPECT_EQ(e.find(path), std::string::npos) << e;
                EXPECT_EQ(e.find("game" + path.substr(3)), std::string::npos) << e;
            }
        }
    }
}

// Names are compared as Windows compares them, character by character: "ア" (83 41) and "ヂ" (83 61)
// are two names though their second bytes differ as "A" and "a" do; "Ａ" and "ａ" are one.
TEST_F(PayloadCheckTest, NamesFoldAsWindowsFoldsThemNotByteByByte) {
    // The two katakana names must parse as two entries, while the full-width pair must be refused
    // as one name listed twice.
    std::vector<RecordEntry> entries;
    EXPECT_TRUE(ParsePayloadRecord(FormatPayloadRecord({Entry("upd\\\x83\x41.dat", "a"), Entry("upd\\\x83\x61.dat", "b")}),
                                   &entries));
    EXPECT_FALSE(ParsePayloadRecord(FormatPayloadRecord({Entry("upd\\\x82\x60.dat", "a"), Entry("upd\\\x82\x81.dat", "b")}),
                                    &entries))
        << "full-width A and a are one name";

    // The accepted pair then goes through a whole run, and each name must reach the game with its
    // own content.
    ASSERT_EQ(std::system("rm -rf upd game info.txt update.record"), 0);
    BuildUpdate();
    WriteFile("upd/\x83\x41.dat", "katakana a");
    WriteFile("upd/\x83\x61.dat", "katakana di");
    Commit({Entry("info.txt", info_), Entry("upd\\a.dat", "new a"), Entry("upd\\sub\\b.dat", "new b"),
            Entry("upd\\\x83\x41.dat", "katakana a"), Entry("upd\\\x83\x61.dat", "katakana di")});
    Os().answers = {platform::kIdOk};
    EXPECT_EQ(RunUpdate(nullptr), 0) << DescribeBoxes(Os().boxes);
    EXPECT_EQ(ReadFile("game/\x83\x61.dat"), "katakana di");
}

// A 3 MiB file copied at 40 ms a part gives one long draft, which checks both the single read per
// file and the message retrievals inside it.
TEST_F(PayloadCheckTest, EachFileIsReadOnceByItsDraftAndTheDesktopAnsweredWithinALongOne) {
    BuildUpdate();
    const std::string big(3 * 1024 * 1024, 'z');
    WriteFile("upd/sub/b.dat", big);
    Commit({Entry("info.txt", info_), Entry("upd\\a.dat", "new a"), Entry("upd\\sub\\b.dat", big)});
    Os().copyPartMs = 40;
    Os().answers = {platform::kIdOk};
    ASSERT_EQ(RunUpdate(nullptr), 0);
    std::vector<std::string> checked;
    // Collects the names shown after the "確認中 " (checking) prefix on the label, in the order they
    // were shown.
    for (const std::string& label : Os().labelTexts) {
        if (Utf8(label).rfind("確認中 ", 0) == 0) checked.push_back(Utf8(label).substr(std::string("確認中 ").size()));
    }
    // info.txt as it was read, then the game folder, where every write is tried before the first;
    // each payload file is checked as the copy drafts it.
    EXPECT_EQ(checked, (std::vector<std::string>{"info.txt", "game"}));
    // Each file is read once, by its draft: the bytes checked are the bytes written.
    std::vector<std::string> reads;
    // "hash " and "draft " events are the run's reads of payload files; exactly two drafts and no
    // hash mean that no separate pass read the payload.
    for (const std::string& event : Os().events) {
        if (event.rfind("hash ", 0) == 0 || event.rfind("draft ", 0) == 0) reads.push_back(event);
    }
    EXPECT_EQ(reads, (std::vector<std::string>{"draft upd\\a.dat -> game\\a.dat~update-new",
                                               "draft upd\\sub\\b.dat -> game\\sub\\b.dat~update-new"}));
    const std::vector<uint32_t>& checks = Os().messageChecks;
    // No gap between two message retrievals may exceed 200 ms, even within the long draft.
    for (std::size_t i = 1; i < checks.size(); ++i) EXPECT_LE(checks[i] - checks[i - 1], 200u) << "check " << i;
}

}  // namespace
