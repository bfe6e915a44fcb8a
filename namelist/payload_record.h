// The record of an update's payload: what the publisher's builder put in the update, file by
// file, so that the updater can tell the update the player has from the one that was built. The
// builder writes it beside info.txt and writes its SHA-256 into update.exe (a resource, before
// signing, so that the signature covers it); an update.exe whose digest is all zeros carries no
// commitment (an update made by hand).
//
// The file: the header line, then one line per file, sorted by path bytes:
//   "update record 1\n"
//   "<size in decimal> <SHA-256, 64 lowercase hex digits> <path>\n"
// The path is the file's path from the update folder in the program's form (code page 932,
// escapes for other characters), folders joined by one backslash, as the walk forms it: "info.txt",
// "<dir>\data\stage1.dat".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

constexpr char kPayloadRecordName[] = "update.record";
constexpr std::size_t kDigestSize = 32;
// The commitment's place in update.exe: a 32-byte tag, then the 32-byte digest.
constexpr std::size_t kCommitmentTagSize = 32;
constexpr std::size_t kCommitmentBlockSize = kCommitmentTagSize + kDigestSize;
// The tag's bytes, made at run time: a program that holds this code must not hold the tag twice.
std::string CommitmentTag();
// The digest of a commitment block (tag, digest), false when the block is none: not the tag, or
// an all-zero digest (an update made by hand).
bool CommitmentDigest(const unsigned char* block, std::size_t size, unsigned char digest[kDigestSize]);
// A record larger than this is none the builder writes (about 64 bytes a file for a million files).
constexpr std::size_t kMaxRecordBytes = 64u << 20;

struct RecordEntry {
    std::string path;
    uint64_t size = 0;
    unsigned char digest[kDigestSize] = {};
};

// The entries of a record's bytes, in the file's order. false when the bytes are no record: a
// wrong header, a malformed line, a path empty or over 1023 bytes or holding a control byte,
// paths out of order or repeated (ASCII case ignored, as the file system ignores it).
bool ParsePayloadRecord(const std::string& bytes, std::vector<RecordEntry>* entries);
// The record's bytes for entries (sorted here by path bytes).
std::string FormatPayloadRecord(std::vector<RecordEntry> entries);
// Where the commitment's digest lies in a program's bytes: the offset just after the one tag.
// false when the tag is missing or found more than once.
bool FindCommitment(const std::string& exeBytes, std::size_t* digestOffset);
