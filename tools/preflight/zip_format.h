// The zip format's constants and little-endian fields, shared by the archive's writer and reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "tools/preflight/tree_io.h"

namespace ziparchive {
namespace format {

constexpr std::size_t kChunk = treeio::kPartBytes;
constexpr std::size_t kDeflateOut = 16 * 1024;  // deflate's output, taken piece by piece
constexpr uint32_t kLocalSignature = 0x04034b50;
constexpr uint32_t kCentralSignature = 0x02014b50;
constexpr uint32_t kEndSignature = 0x06054b50;
constexpr std::size_t kLocalHeaderSize = 30;
constexpr std::size_t kCentralHeaderSize = 46;
constexpr std::size_t kEndSize = 22;
constexpr std::size_t kMaxComment = 0xFFFF;
constexpr uint64_t kMax32 = 0xFFFFFFFFu;
constexpr std::size_t kMaxEntries = 0xFFFF;
constexpr std::size_t kMaxName = 0xFFFF;
constexpr uint16_t kExtendedTimestamp = 0x5455;
constexpr uint8_t kHostDos = 0;     // external attributes hold the DOS attribute byte
constexpr uint8_t kHostNtfs = 10;   // the same, from Windows tools
constexpr uint8_t kHostUnix = 3;    // the high 16 bits hold the Unix mode, the low byte the DOS one
constexpr uint32_t kUnixTypeMask = 0170000;
constexpr uint32_t kUnixSymlink = 0120000;
constexpr uint32_t kUnixFolder = 0040755;
constexpr uint32_t kUnixFile = 0100644;
constexpr uint32_t kUnixProgram = 0100755;
constexpr uint16_t kVersionMadeBy = (kHostDos << 8) | 20;
constexpr uint16_t kVersionMadeByUnix = (kHostUnix << 8) | 20;
constexpr uint16_t kVersionStored = 10;
constexpr uint16_t kVersionDeflated = 20;
constexpr uint32_t kDosReadOnly = 0x1;
constexpr uint32_t kProtectedBits = kDosReadOnly | 0x2 | 0x4;  // read-only, hidden, system
constexpr int64_t kDosEarliest = 315532800;           // 1980-01-01 00:00:00 UTC
constexpr int64_t kDosLatest = 4354819198;            // 2107-12-31 23:59:58 UTC
// The central directory is read whole; more than this is no archive of an update.
constexpr uint64_t kMaxDirectory = 64u * 1024 * 1024;

inline void Put16(std::string* out, uint32_t v) {
    out->push_back(static_cast<char>(v & 0xFF));
    out->push_back(static_cast<char>((v >> 8) & 0xFF));
}

inline void Put32(std::string* out, uint32_t v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

inline uint32_t Get16(const unsigned char* p) { return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8); }
inline uint32_t Get32(const unsigned char* p) { return Get16(p) | (Get16(p + 2) << 16); }

}  // namespace format
}  // namespace ziparchive
