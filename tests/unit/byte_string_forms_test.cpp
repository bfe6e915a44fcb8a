// Names as a byte-string installer made them on a system whose code page is not 932: the key, the
// mutex and the game's files, each reached under the form the game uses.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "app/run_sequence.h"
#include "install/byte_string_forms.h"
#include "install/instance_lock.h"
#include "text/text.h"
#include "tests/unit/support/test_support.h"

namespace {

// The program's form of a UTF-16 text: how a system-code-page name travels inside the program.
std::string Program(const std::u16string& wide) {
    char out[text::kTextBufferSize];
    // EXPECT rather than ASSERT because gtest's ASSERT macros only work in functions returning
    // void; a failed conversion is recorded and the buffer is still returned.
    EXPECT_TRUE(text::FromWide(wide.c_str(), out, sizeof out));
    return out;
}

// A false return from SystemCodePageForm becomes nullopt, so a name with no second form is told
// apart from an empty one. The cases below expect that for ASCII, for code page 932 itself, and
// for bytes the code page cannot read back.
std::optional<std::string> SystemForm(const std::string& programText, unsigned codePage) {
    char out[text::kTextBufferSize];
    if (!text::SystemCodePageForm(programText.c_str(), codePage, out, sizeof out)) return std::nullopt;
    return std::string(out);
}

// Each case gives program-form bytes and a system code page and expects the text that code page
// reads those bytes as. Example: テスト in code page 932 is 0x83 0x65 0x83 0x58 0x83 0x67, and 1252
// reads 0x83 as ƒ, giving ƒeƒXƒg.
TEST(SystemCodePageForm, TheBytesAsTheSystemCodePageReadsThem) {
    struct Case {
        const char* what;
        std::string text;  // program form
        unsigned codePage;
        std::optional<std::u16string> expected;
    };
    const Case cases[] = {
        {"katakana under 1252", Cp932("テスト"), 1252, u"ƒeƒXƒg"},
        // 0x81 is one of the five bytes 1252 leaves undefined: Windows passes it as U+0081.
        {"a folder and a file under 1252", Cp932("データ\\音楽.dat"), 1252, u"ƒf\u0081[ƒ^\\‰¹Šy.dat"},
        {"ASCII has one form", "game\\data.dat", 1252, std::nullopt},
        {"a Japanese system has one form", Cp932("テスト"), 932, std::nullopt},
        {"no byte-string program made a name code page 932 cannot hold", Program(u"café"), 1252, std::nullopt},
        // Code page 949 has no pair 0x81 0x5B: no name under that form reads back as these bytes.
        {"bytes the code page cannot carry", Cp932("ー"), 949, std::nullopt},
        {"a lone lead byte of code page 936", Cp932("ｱ"), 936, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::optional<std::string> form = SystemForm(c.text, c.codePage);
        // Presence is asserted first, so both optionals are dereferenced only when both hold
        // values; a mismatch ends the whole test, not just this case.
        ASSERT_EQ(form.has_value(), c.expected.has_value());
        if (form) {
            // The expected UTF-16 text is turned into program form, so both sides are compared as
            // the same kind of bytes.
            EXPECT_EQ(*form, Program(*c.expected));
        }
    }
}

class ByteStringFormsTest : public ProgramTest {
protected:
    // Cases that call FreshProcess set the code page again right after it, so each one runs on the
    // code page it names.
    ByteStringFormsTest() { Os().systemCodePage = 1252; }
};

TEST_F(ByteStringFormsTest, DestinationNameIsTheFormTheFolderHolds) {
    const std::string trueName = Cp932("音楽.dat");
    const std::string systemName = Program(u"‰¹Šy.dat");
    const std::string lossy = Cp932("ー.dat");  // under code page 949
    // Code page 932's trail bytes 0x5C and 0x7C read through code page 1252: "•\.dat", "ƒ|.txt".
    const std::string backslash = Cp932("表.dat");
    const std::string bar = Cp932("ポ.txt");
    struct Case {
        const char* what;
        unsigned codePage;
        std::string name;
        std::vector<std::string> existing;
        InstallForm install;
        std::string expected;
    };
    // As the cases show, a name held in only one form gets that form. When both forms are held,
    // the install's form wins. When neither is held, the install's form is used, except that the
    // true name stays if the system form cannot be carried, would hold a backslash or a bar, or
    // would not differ (code page 932, ASCII).
    const Case cases[] = {
        {"true name held", 1252, trueName, {trueName}, InstallForm::kSystemCodePage, trueName},
        {"system form held", 1252, trueName, {systemName}, InstallForm::kTrueNames, systemName},
        {"both held, byte-string install: the game's form", 1252, trueName, {trueName, systemName},
         InstallForm::kSystemCodePage, systemName},
        {"both held, true-name install: the game's form", 1252, trueName, {trueName, systemName},
         InstallForm::kTrueNames, trueName},
        {"neither, true-name install", 1252, trueName, {}, InstallForm::kTrueNames, trueName},
        {"neither, byte-string install", 1252, trueName, {}, InstallForm::kSystemCodePage, systemName},
        {"a name the code page cannot carry", 949, lossy, {}, InstallForm::kSystemCodePage, lossy},
        {"a system form holding a backslash", 1252, backslash, {}, InstallForm::kSystemCodePage, backslash},
        {"a system form holding a bar", 1252, bar, {}, InstallForm::kSystemCodePage, bar},
        {"a Japanese system", 932, trueName, {}, InstallForm::kSystemCodePage, trueName},
        {"ASCII", 1252, "readme.txt", {}, InstallForm::kSystemCodePage, "readme.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FreshProcess();
        Os().systemCodePage = c.codePage;
        // The index of the case, computed as &c - cases, names a fresh folder, so files written
        // for an earlier case never show up in this case's listing.
        const std::string folder = std::string("game") + std::to_string(&c - cases);
        MakeFolder(folder);
        for (const std::string& name : c.existing) WriteFile(folder + "/" + name, "old");
        char out[platform::kMaxNameBytes];
        ASSERT_TRUE(DestinationName(folder.c_str(), c.name.c_str(), c.install, out, sizeof out));
        // out holds program-form bytes; Utf8 prints them readably when the comparison fails.
        EXPECT_EQ(std::string(out), c.expected) << Utf8(out);
    }
}

// What the rule costs a byte-string install: one listing of each folder, and no look at the disk
// for each name. A name the walk itself makes is held from then on; a folder that cannot be
// listed is asked about name by name.
TEST_F(ByteStringFormsTest, EachFolderIsListedOnceAndNoNameIsLookedForOnTheDisk) {
    const std::string music = Cp932("音楽.dat");
    const std::string effects = Cp932("効果.dat");
    const std::string added = Cp932("新規.dat");
    MakeFolder("game");
    // Only the system forms of two names are on disk. The third name is held in neither form, so a
    // byte-string install should give it its system form.
    WriteFile("game/" + *SystemForm(music, 1252), "old");
    WriteFile("game/" + *SystemForm(effects, 1252), "old");
    // The baseline is taken after setup, so only reads made by DestinationName itself are counted.
    const std::size_t readsBefore = Os().attributeReads;
    char out[platform::kMaxNameBytes];
    for (const std::string& name : {music, effects, added}) {
        ASSERT_TRUE(DestinationName("game", name.c_str(), InstallForm::kSystemCodePage, out, sizeof out));
        EXPECT_EQ(std::string(out), *SystemForm(name, 1252)) << Utf8(name);
    }
    EXPECT_EQ(Os().attributeReads - readsBefore, 0u);
    // One listing event for three names shows the answers come from that single listing rather
    // than from a lookup for each name.
    EXPECT_EQ(std::count(Os().events.begin(), Os().events.end(), "hash names game"), 1);

    // The copy made the new file under the form chosen: asked again, that is the name it holds,
    // whatever the install's form.
    WriteFile("game/" + *SystemForm(added, 1252), "new");
    // With neither form held, kTrueNames would give the true name. Getting the system form back
    // shows that the folder now holds that form.
    ASSERT_TRUE(DestinationName("game", added.c_str(), InstallForm::kTrueNames, out, sizeof out));
    EXPECT_EQ(std::string(out), *SystemForm(added, 1252));

    // A folder whose listing fails is asked about name by name, with the same answers.
    Os().unlistableFolders.insert("other");
    MakeFolder("other");
    WriteFile("other/" + *SystemForm(music, 1252), "old");
    const std::size_t readsThere = Os().attributeReads;
    ASSERT_TRUE(DestinationName("other", music.c_str(), InstallForm::kTrueNames, out, sizeof out));
    EXPECT_EQ(std::string(out), *SystemForm(music, 1252));
    ASSERT_TRUE(DestinationName("other", added.c_str(), InstallForm::kTrueNames, out, sizeof out));
    // With neither form in the folder, a true-name install keeps the true name, the same answer
    // the listing path gives.
    EXPECT_EQ(std::string(out), added);
    // Four reads across the two calls, where the listed folder above needed none.
    EXPECT_EQ(Os().attributeReads - readsThere, 4u);
}

TEST_F(ByteStringFormsTest, TheKeyIsReadUnderTheFormThatHoldsTheValue) {
    const std::string subkey = Cp932("Software\\テスト\\ゲーム");
    // ー is the pair 0x81 0x5B in code page 932. Code page 1252 passes 0x81 as U+0081 and reads
    // 0x5B as '[', which is where this key's characters come from.
    const std::string systemKey = "HKLM\\" + Program(u"Software\\ƒeƒXƒg\\ƒQ\u0081[ƒ€");
    struct Case {
        const char* what;
        bool trueKey;
        bool trueValue;
        bool systemValue;
        long status;
        std::string data;
        InstallForm form;
    };
    const Case cases[] = {
        {"true key", true, true, true, 0, "C:\\True", InstallForm::kTrueNames},
        {"true key without the value", true, false, true, 0, "C:\\System", InstallForm::kSystemCodePage},
        {"system key only", false, false, true, 0, "C:\\System", InstallForm::kSystemCodePage},
        {"neither", false, false, false, 2, "", InstallForm::kTrueNames},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FreshProcess();
        Os().systemCodePage = 1252;
        if (c.trueKey) testdouble::SetRegistryString("HKLM\\" + subkey, "other", "x");
        if (c.trueValue) testdouble::SetRegistryString("HKLM\\" + subkey, "installdirectory", "C:\\True");
        if (c.systemValue) testdouble::SetRegistryString(systemKey, "installdirectory", "C:\\System");
        unsigned char data[256] = {};
        uint32_t size = sizeof data;
        // form starts as kSystemCodePage, so the "neither" case expecting kTrueNames shows the
        // function sets form even when it reports a failure.
        InstallForm form = InstallForm::kSystemCodePage;
        EXPECT_EQ(ReadInstallValue(platform::Hive::LocalMachine, subkey.c_str(), "installdirectory", data, &size, &form),
                  c.status);
        // data is checked only on success; on failure its contents are not part of the contract
        // tested.
        if (c.status == 0) {
            EXPECT_EQ(std::string(reinterpret_cast<char*>(data)), c.data);
        }
        EXPECT_EQ(form, c.form);
    }
}

TEST_F(ByteStringFormsTest, AValueTooLongUnderTheTrueKeyIsTheAnswer) {
    const std::string subkey = Cp932("Software\\テスト\\ゲーム");
    // 300 bytes will not fit the 256-byte buffer. The test expects kErrorMoreData from the true
    // key instead of falling back to the short value under the system key.
    testdouble::SetRegistryString("HKLM\\" + subkey, "installdirectory", std::string(300, 'x'));
    testdouble::SetRegistryString("HKLM\\" + Program(u"Software\\ƒeƒXƒg\\ƒQ\u0081[ƒ€"), "installdirectory", "C:\\S");
    unsigned char data[256] = {};
    uint32_t size = sizeof data;
    InstallForm form = InstallForm::kTrueNames;
    EXPECT_EQ(ReadInstallValue(platform::Hive::LocalMachine, subkey.c_str(), "installdirectory", data, &size, &form),
              platform::kErrorMoreData);
}

TEST_F(ByteStringFormsTest, TheLockIsTakenUnderBothFormsOrHeldElsewhere) {
    const std::string name = Cp932("ゲーム");
    const std::string system = Program(u"ƒQ\u0081[ƒ€");
    struct Case {
        const char* what;
        unsigned codePage;
        std::vector<std::string> existing;
        std::vector<std::string> denied;
        bool creationFails;
        LockResult result;
        std::vector<std::string> events;
        std::vector<std::string> ownedAfter;
    };
    // The events show the order of work. The true name is tried first, and if it exists or is
    // denied nothing else is tried. The system form comes second, and if it is taken or denied the
    // true-name mutex is released. Plain creation failures try both names and leave no lock. Code
    // page 932 has just one name to take.
    const Case cases[] = {
        {"both free", 1252, {}, {}, false, LockResult::kTaken,
         {"mutex create " + name, "mutex create " + system}, {name, system}},
        {"true name held", 1252, {name}, {}, false, LockResult::kHeldElsewhere, {"mutex exists " + name}, {}},
        {"system form held: ours let go", 1252, {system}, {}, false, LockResult::kHeldElsewhere,
         {"mutex create " + name, "mutex exists " + system, "mutex release " + name}, {}},
        {"true name denied (an elevated holder)", 1252, {}, {name}, false, LockResult::kHeldElsewhere,
         {"mutex denied " + name}, {}},
        {"system form denied", 1252, {}, {system}, false, LockResult::kHeldElsewhere,
         {"mutex create " + name, "mutex denied " + system, "mutex release " + name}, {}},
        {"creation fails otherwise: no lock", 1252, {}, {}, true, LockResult::kNone,
         {"mutex fails " + name, "mutex fails " + system}, {}},
        {"a Japanese system: one name", 932, {}, {}, false, LockResult::kTaken, {"mutex create " + name}, {name}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FreshProcess();
        Os().systemCodePage = c.codePage;
        Os().existingMutexes.insert(c.existing.begin(), c.existing.end());
        Os().deniedMutexes.insert(c.denied.begin(), c.denied.end());
        Os().mutexCreationFails = c.creationFails;
        EXPECT_EQ(TakeInstanceLock(name.c_str()), c.result);
        EXPECT_EQ(Os().events, c.events);
        // ownedAfter is sorted because the double's ownedMutexes is compared in its own iteration
        // order, which this expectation takes to be sorted.
        EXPECT_EQ(std::vector<std::string>(Os().ownedMutexes.begin(), Os().ownedMutexes.end()),
                  [&] {
                      std::vector<std::string> sorted = c.ownedAfter;
                      std::sort(sorted.begin(), sorted.end());
                      return sorted;
                  }());
        // Releasing must free every mutex taken, including both names in the kTaken cases.
        ReleaseInstanceLock();
        EXPECT_TRUE(Os().ownedMutexes.empty());
    }
}

// A game installed by a byte-string installer under code page 1252: its key, its folders and its
// files all carry the system code page's form of their names.
class ByteStringInstallTest : public ByteStringFormsTest {
protected:
    // System-code-page forms of the game's paths, as a byte-string installer left them on disk;
    // each trailing comment gives the true name.
    const std::string game_ = Program(u"ƒQ\u0081[ƒ€");                     // ゲーム
    const std::string data_ = game_ + "/" + Program(u"ƒf\u0081[ƒ^");       // データ
    const std::string music_ = data_ + "/" + Program(u"‰¹Šy.dat");          // 音楽.dat
    const std::string manual_ = game_ + "/" + Program(u"\u0090à–¾\u008f‘.txt");  // 説明書.txt

    void InstallByteStringGame() {
        // info.txt is in code page 932 form. It names the registry key, the update folder
        // "update", the read-only prompt and the mutex name ゲーム.
        WriteFile("info.txt", Cp932("companyName 株式会社テスト reg ゲーム30 dir update readonly 1 mutex ゲーム"));
        // The key exists only under the system form of Software\株式会社テスト\ゲーム30, so the run finds
        // the game folder only through the second form, as in the "system key only" case.
        testdouble::SetRegistryString("HKLM\\" + Program(u"Software\\Š”Ž®‰ïŽÐƒeƒXƒg\\ƒQ\u0081[ƒ€30"),
                                      "installdirectory", game_);
        WriteFile(music_, "old music");
        WriteFile(manual_, "old manual");
        // The manual is read-only, which causes the prompt answered by the second entry in
        // answers.
        Os().attributes[manual_] = platform::kAttributeReadOnly;
        WriteFile(Cp932("update/データ/音楽.dat"), "new music");
        WriteFile(Cp932("update/データ/新規.dat"), "added");
        WriteFile(Cp932("update/説明書.txt"), "new manual");
    }
};

TEST_F(ByteStringInstallTest, TheGamesOwnFilesAreReplacedAndNothingIsAddedUnderTheTrueNames) {
    InstallByteStringGame();
    // OK for the first box, then Yes for the read-only prompt.
    Os().answers = {platform::kIdOk, platform::kIdYes};
    EXPECT_EQ(RunUpdate(nullptr), 0) << DescribeBoxes(Os().boxes);
    EXPECT_EQ(ReadFile(music_), "new music");
    EXPECT_EQ(ReadFile(manual_), "new manual");
    // The new file lands inside the system-form data folder under its own system form, not under
    // 新規.dat.
    EXPECT_EQ(ReadFile(data_ + "/" + Program(u"\u0090V‹K.dat")), "added") << "新規.dat, as the installer would";
    // Neither a true-name folder nor a true-name manual may be created beside the game's own
    // files.
    EXPECT_FALSE(FileExists(game_ + "/" + Cp932("データ")));
    EXPECT_FALSE(FileExists(game_ + "/" + Cp932("説明書.txt")));
    // The prompt names the file as it is on disk; the progress label, the update's own file.
    ASSERT_EQ(Os().boxes.size(), 3u);
    // boxes[1] is the read-only prompt; it shows the disk path with a backslash separator.
    EXPECT_NE(Os().boxes[1].text.find(game_ + "\\" + Program(u"\u0090à–¾\u008f‘.txt")), std::string::npos)
        << Utf8(Os().boxes[1].text);
    ASSERT_GE(Os().labelTexts.size(), 2u);
    EXPECT_EQ(Os().labelTexts[0], Cp932("確認中 ") + game_) << "the check of every write names the game folder";
    EXPECT_NE(Os().labelTexts[1].find(Cp932("update\\データ\\音楽.dat")), std::string::npos);
    const std::vector<std::string>& events = Os().events;
    EXPECT_NE(std::find(events.begin(), events.end(), "mutex create " + Cp932("ゲーム")), events.end());
    // Both forms of the mutex name are created, so a game using either form sees the lock.
    EXPECT_NE(std::find(events.begin(), events.end(), "mutex create " + game_), events.end());
}

// A lock taken by a run with an administrator's rights must be seen by a game the player starts
// normally: its SDDL lets every logged-on account's processes open it with all access (a
// single-instance check opens it as CreateMutex does, MUTEX_ALL_ACCESS), denies no one, and labels
// it medium integrity, no write up, so that a medium-integrity process is not kept out by the
// creator's high label.
TEST(LockSecurityTest, APlayersMediumIntegrityProcessMayOpenTheLock) {
    const std::string sddl = platform::kLockSecurity;
    const std::size_t dacl = sddl.find("D:");
    const std::size_t sacl = sddl.find("S:");
    // The DACL must start the string and a SACL must follow it; the offsets below rely on both.
    ASSERT_EQ(dacl, 0u);
    ASSERT_NE(sacl, std::string::npos);
    std::vector<std::vector<std::string>> allowed;
    std::vector<std::vector<std::string>> labels;
    // Each pair holds one part of the SDDL and the list its ACEs go into: the DACL text between
    // "D:" and "S:", and the SACL text after "S:".
    for (const auto& [part, into] : {std::make_pair(sddl.substr(2, sacl - 2), &allowed), std::make_pair(sddl.substr(sacl + 2), &labels)}) {
        std::size_t at = 0;
        while ((at = part.find('(', at)) != std::string::npos) {
            const std::size_t end = part.find(')', at);
            ASSERT_NE(end, std::string::npos);
            std::vector<std::string> fields;
            std::size_t start = at + 1;
            for (;;) {
                const std::size_t semicolon = part.find(';', start);
                // A semicolon past the closing parenthesis belongs to the next ACE, so the last
                // field runs up to ')'.
                if (semicolon == std::string::npos || semicolon > end) {
                    fields.push_back(part.substr(start, end - start));
                    break;
                }
                fields.push_back(part.substr(start, semicolon - start));
                start = semicolon + 1;
            }
            // An SDDL ACE has six fields: type, flags, rights, object GUID, inherited object GUID
            // and account SID.
            ASSERT_EQ(fields.size(), 6u) << part;
            into->push_back(fields);
            at = end + 1;
        }
    }
    bool everyPlayer = false;
    for (const auto& ace : allowed) {
        EXPECT_EQ(ace[0], "A") << "no ACE but allow";
        // GA is generic all; AU, IU and WD are authenticated users, interactive users and
        // everyone.
        if (ace[2] == "GA" && (ace[5] == "AU" || ace[5] == "IU" || ace[5] == "WD")) everyPlayer = true;
    }
    EXPECT_TRUE(everyPlayer) << "no ACE gives every logged-on account's processes all access";
    ASSERT_EQ(labels.size(), 1u);
    // ML is a mandatory label ACE and NW is no-write-up; ME and LW are the medium and low levels.
    EXPECT_EQ(labels[0][0], "ML");
    EXPECT_EQ(labels[0][2], "NW");
    EXPECT_TRUE(labels[0][5] == "ME" || labels[0][5] == "LW") << "label above medium: " << labels[0][5];
}

TEST_F(ByteStringInstallTest, AnElevatedGameHoldingItsMutexStopsTheRun) {
    InstallByteStringGame();
    // Denying only the system form lets the true-name mutex be created first, so the run must
    // release it when it stops.
    Os().deniedMutexes.insert(game_);
    EXPECT_EQ(RunUpdate(nullptr), 8);
    EXPECT_EQ(Os().boxes.back().text, Cp932("二重起動及び、ゲーム動作中は起動できません"));
    // The run stops before any file is written, so the old content remains.
    EXPECT_EQ(ReadFile(music_), "old music");
    EXPECT_TRUE(Os().ownedMutexes.empty()) << "the true name, created here, is not left owned";
}

}  // namespace
