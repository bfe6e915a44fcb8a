// The builder's reading of a program's signature: the security data directory only where the
// header has one.
#include <gtest/gtest.h>

#include <string>

#include "tools/preflight/authenticode.h"

namespace {

void Put32(std::string* bytes, std::size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) (*bytes)[at + static_cast<std::size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// A PE32 header of directories data directories, whose fifth (where one is) names an 8-byte
// certificate table at the file's end; the bytes where the fifth would lie name one either way.
std::string Program(uint32_t directories) {
    std::string bytes(0x200, '\0');
    bytes[0] = 'M';
    bytes[1] = 'Z';
    Put32(&bytes, 0x3C, 0x40);
    bytes.replace(0x40, 4, std::string("PE\0\0", 4));
    bytes[0x44] = 0x4C;  // i386
    bytes[0x45] = 0x01;
    bytes[0x54] = static_cast<char>(96 + 8 * directories);  // SizeOfOptionalHeader
    bytes[0x58] = 0x0B;  // PE32
    bytes[0x59] = 0x01;
    Put32(&bytes, 0x58 + 92, directories);
    Put32(&bytes, 0x58 + 96 + 32, 0x1F8);  // the fifth directory: offset and size
    Put32(&bytes, 0x58 + 96 + 36, 8);
    return bytes;
}

TEST(PreflightAuthenticodeTest, TheFifthDirectoryCountsOnlyWhereTheHeaderHasIt) {
    std::string signedProgram = Program(16);
    EXPECT_TRUE(authenticode::IsSigned(signedProgram));
    EXPECT_EQ(authenticode::RemoveSignature(&signedProgram), "");
    EXPECT_EQ(signedProgram.size(), 0x1F8u);
    EXPECT_FALSE(authenticode::IsSigned(signedProgram));

    // Four directories: the bytes after them belong to the section table, not to a signature.
    std::string fourDirectories = Program(4);
    const std::string before = fourDirectories;
    EXPECT_FALSE(authenticode::IsSigned(fourDirectories));
    EXPECT_EQ(authenticode::RemoveSignature(&fourDirectories), "");
    EXPECT_EQ(fourDirectories, before);
    EXPECT_EQ(authenticode::SignerKeyKind(fourDirectories), authenticode::KeyKind::kUnknown);
}

}  // namespace
