/*
 * Parses and writes the update record line by line, and checks and locates the commitment block,
 * whose tag is rebuilt at run time from complemented bytes. ParsePayloadRecord and
 * FormatPayloadRecord share the header and the lowercase hex digits, so a formatted record whose
 * paths are valid parses back. CommitmentTag feeds both CommitmentDigest, which checks one block,
 * and FindCommitment, which finds the single tag in a program's bytes.
 */
#include "namelist/payload_record.h"

#include <algorithm>
#include <cstring>

#include "text/windows_names.h"

namespace {

// "payload commitment, SHA-256, v1" and a zero, each byte complemented, so that the tag itself
// appears in update.exe only where its resource holds it.
// Read through volatile, so that no compiler folds the plain bytes back into the program.
const volatile unsigned char kComplementedTag[kCommitmentTagSize] = {
    0x8F, 0x9E, 0x86, 0x93, 0x90, 0x9E, 0x9B, 0xDF, 0x9C, 0x90, 0x92, 0x92, 0x96, 0x8B, 0x92, 0x9A, 0x91, 0x8B, 0xD3, 0xDF, 0xAC, 0xB7, 0xBE, 0xD2, 0xCD, 0xCA, 0xC9, 0xD3, 0xDF, 0x89, 0xCE, 0xFF};

constexpr char kHeader[] = "update record 1\n";
constexpr std::size_t kMaxPathBytes = 1023;
constexpr char kHex[] = "0123456789abcdef";

// Only lowercase digits are accepted, matching kHex: "AB" gives -1 and fails the record.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

bool ParsePayloadRecord(const std::string& bytes, std::vector<RecordEntry>* entries) {
    entries->clear();
    const std::size_t headerSize = sizeof kHeader - 1;
    // Input shorter than the header fails the compare too; the header alone, with no lines after
    // it, is a valid empty record.
    if (bytes.size() > kMaxRecordBytes || bytes.compare(0, headerSize, kHeader) != 0) return false;
    std::size_t at = headerSize;
    while (at < bytes.size()) {
        const std::size_t end = bytes.find('\n', at);
        if (end == std::string::npos) return false;  // the last line ends with a line feed
        RecordEntry entry;
        // The size: 1 to 20 digits, no leading zero but for 0 itself, within 64 bits.
        std::size_t i = at;
        while (i < end && bytes[i] >= '0' && bytes[i] <= '9') ++i;
        const std::size_t digits = i - at;
        // "0 " passes and "07 " fails; the digits must be followed by exactly one blank on the
        // same line.
        if (digits == 0 || digits > 20 || (digits > 1 && bytes[at] == '0') || i >= end || bytes[i] != ' ') return false;
        for (std::size_t d = at; d < i; ++d) {
            const uint64_t digit = static_cast<uint64_t>(bytes[d] - '0');
            // Rejects a value past 64 bits before it is multiplied: 18446744073709551615 parses,
            // while 18446744073709551616 fails on its last digit.
            if (entry.size > (UINT64_MAX - digit) / 10) return false;
            entry.size = entry.size * 10 + digit;
        }
        ++i;
        // 64 hex digits, a blank and at least one path byte make 66 bytes; this also keeps the hex
        // reads and the blank check below inside the line.
        if (end - i < 2 * kDigestSize + 2) return false;
        for (std::size_t b = 0; b < kDigestSize; ++b) {
            const int high = HexValue(bytes[i + 2 * b]);
            const int low = HexValue(bytes[i + 2 * b + 1]);
            if (high < 0 || low < 0) return false;
            entry.digest[b] = static_cast<unsigned char>(high << 4 | low);
        }
        i += 2 * kDigestSize;
        if (bytes[i] != ' ') return false;
        ++i;
        entry.path = bytes.substr(i, end - i);
        if (entry.path.empty() || entry.path.size() > kMaxPathBytes) return false;
        for (unsigned char c : entry.path) {
            if (c < 0x20 || c == 0x7F) return false;
        }
        if (!entries->empty()) {
            const std::string& previous = entries->back().path;
            // Paths must strictly increase by bytes, so an exact repeat fails here.
            if (!(previous < entry.path)) return false;
        }
        entries->push_back(std::move(entry));
        at = end + 1;
    }
    // Sorted by bytes, names equal but for letter case need not be neighbours ("A\x" < "B" < "a\x").
    std::vector<std::u16string> folded;
    // Folding and sorting every path finds repeats that differ only in case, wherever their lines
    // sit in the record.
    folded.reserve(entries->size());
    for (const RecordEntry& e : *entries) folded.push_back(text::FoldedProgramName(e.path));
    std::sort(folded.begin(), folded.end());
    return std::adjacent_find(folded.begin(), folded.end()) == folded.end();
}

// Sorts its own copy; paths are written as given, so an empty one or one holding a line feed
// yields bytes the parser rejects.
std::string FormatPayloadRecord(std::vector<RecordEntry> entries) {
    std::sort(entries.begin(), entries.end(),
              [](const RecordEntry& a, const RecordEntry& b) { return a.path < b.path; });
    std::string out = kHeader;
    for (const RecordEntry& e : entries) {
        out += std::to_string(e.size);
        out += ' ';
        for (unsigned char byte : e.digest) {
            out += kHex[byte >> 4];
            out += kHex[byte & 0xF];
        }
        out += ' ';
        out += e.path;
        out += '\n';
    }
    return out;
}

// Complementing each stored byte once more gives the tag's bytes.
std::string CommitmentTag() {
    std::string tag(kCommitmentTagSize, '\0');
    for (std::size_t i = 0; i < kCommitmentTagSize; ++i) tag[i] = static_cast<char>(~kComplementedTag[i]);
    return tag;
}

bool CommitmentDigest(const unsigned char* block, std::size_t size, unsigned char digest[kDigestSize]) {
    // The block must hold exactly the tag and the digest; a block of any other size fails before
    // any byte is read.
    if (size != kCommitmentBlockSize || CommitmentTag().compare(0, kCommitmentTagSize, reinterpret_cast<const char*>(block),
                                                                 kCommitmentTagSize) != 0) {
        return false;
    }
    // The digest is copied out even when it is all zeros; only the false return marks that case as
    // no commitment.
    bool zero = true;
    for (std::size_t i = 0; i < kDigestSize; ++i) {
        digest[i] = block[kCommitmentTagSize + i];
        zero = zero && digest[i] == 0;
    }
    return !zero;
}

bool FindCommitment(const std::string& exeBytes, std::size_t* digestOffset) {
    const std::string tag = CommitmentTag();
    const std::size_t first = exeBytes.find(tag);
    if (first == std::string::npos || first + kCommitmentTagSize + kDigestSize > exeBytes.size()) return false;
    // The second search starts one byte after the first match, so it also finds a copy that
    // overlaps the first, and a program with two tags is refused.
    if (exeBytes.find(tag, first + 1) != std::string::npos) return false;
    *digestOffset = first + kCommitmentTagSize;
    return true;
}
