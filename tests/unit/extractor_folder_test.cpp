#include <gtest/gtest.h>

#include <string>

#include "app/extractor_folder.h"
#include "app/run_sequence.h"
#include "tests/unit/support/test_support.h"

namespace {

const char kTemp[] = "C:\\Users\\taro\\AppData\\Local\\Temp";

TEST(ExtractorFolder, TellsAnExtractorsFolderUnderTheTemporaryFolderFromAnyOther) {
    struct Case {
        std::string working;
        bool expected;
    };
    const std::string temp = kTemp;
    const Case cases[] = {
        {temp + "\\Temp1_MyUpdate.zip", true},              // Explorer
        {temp + "\\Temp12_MyUpdate.zip\\MyUpdate", true},   // the exe in a folder of the archive
        {temp + "\\7zO8A1B2C3D", true},                     // 7-Zip, opened
        {temp + "\\7zE4F5A6B7C\\MyUpdate", true},           // 7-Zip, dragged out
        {temp + "\\Rar$EXa1234.5678", true},                // WinRAR
        {temp + "\\Rar$DIa1234.5678", true},
        {"c:\\users\\TARO\\appdata\\local\\temp\\temp1_x.zip\\", true},  // case, trailing backslash
        {temp, false},                                      // the temporary folder itself
        {temp + "\\MyUpdate", false},                       // extracted there by the player
        {temp + "\\Temp_MyUpdate.zip", false},              // no number
        {temp + "\\Temp1_", false},                         // no archive name
        {temp + "\\Template\\Temp1_x.zip", false},          // not right under the temporary folder
        {"C:\\Users\\taro\\Downloads\\Temp1_MyUpdate.zip", false},  // not under it at all
        {temp + "x\\Temp1_MyUpdate.zip", false},            // a folder that only starts the same
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsExtractorTemporaryFolder(c.working.c_str(), kTemp), c.expected) << c.working;
        EXPECT_EQ(IsExtractorTemporaryFolder(c.working.c_str(), (std::string(kTemp) + "\\").c_str()), c.expected)
            << c.working << " (temporary folder with its trailing backslash, as GetTempPath gives it)";
    }
    EXPECT_FALSE(IsExtractorTemporaryFolder(kTemp, ""));
    // Two users whose names differ where code page 932's trail bytes look like "A" and "a" ("ア" is
    // 83 41, "ヂ" 83 61) are two users; full-width "Ａ" and "ａ" fold alike, as Windows folds them.
    EXPECT_FALSE(IsExtractorTemporaryFolder("C:\\Users\\\x83\x61\\Temp\\Temp1_x.zip", "C:\\Users\\\x83\x41\\Temp"));
    EXPECT_TRUE(IsExtractorTemporaryFolder("C:\\Users\\\x82\x81\\Temp\\Temp1_x.zip", "C:\\Users\\\x82\x60\\Temp"));
}

class ExtractorHintTest : public ProgramTest {};

TEST_F(ExtractorHintTest, NoInfoFileInAnExtractorsFolderSaysToExtractEverythingFirst) {
    const std::string usual = "インフォメーションファイル info.txt がみつかりません";
    struct Case {
        const char* name;
        std::string working;
        std::string temporary;
        std::string text;
    };
    const Case cases[] = {
        {"extractor's folder", std::string(kTemp) + "\\Temp1_update.zip", std::string(kTemp) + "\\",
         usual + "\n\n圧縮ファイルの中から直接実行されたようです。\n"
                 "すべてのファイルを展開してから、展開したフォルダーの update.exe を実行してください"},
        {"any other folder", "C:\\Games\\Update", std::string(kTemp) + "\\", usual},
        {"folders unknown", "", "", usual},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FreshProcess();
        Os().workingFolder = c.working;
        Os().temporaryFolder = c.temporary;
        EXPECT_EQ(RunUpdate(nullptr), 1);
        ASSERT_EQ(Os().boxes.size(), 1u);
        EXPECT_EQ(Utf8(Os().boxes[0].text), c.text);
        EXPECT_EQ(Os().boxes[0].caption, "ERROR");
        EXPECT_EQ(Os().boxes[0].style, 0x30u);
    }
}

}  // namespace
