// The update archive: a zip that every extractor players use unpacks to the same names and
// bytes. Names are UTF-8 with the language-encoding flag (general-purpose bit 11); the
// read-only, hidden and system bits travel in the external attributes of an MS-DOS entry, the
// modification time in the DOS fields (UTC) and in the extended-timestamp extra field. No
// zip64: an archive of 4 GiB or more, or a file that large, is refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ziparchive {

constexpr uint16_t kFlagUtf8 = 0x0800;  // general-purpose bit 11: the name is UTF-8
constexpr uint16_t kMethodStored = 0;
constexpr uint16_t kMethodDeflated = 8;
constexpr uint32_t kDosDirectory = 0x10;

struct Written {
    std::size_t files = 0;
    std::size_t folders = 0;
    uint64_t bytes = 0;       // of the archive
    std::string sha256;       // of the archive, 64 hex digits
};

// What the entries' external attributes hold beside the DOS attribute byte.
enum class Modes {
    kDos,   // nothing more: an MS-DOS entry, as an update's archive is
    kUnix,  // the Unix mode (rwxr-xr-x for a program, rw-r--r-- else, no write bits where
            // read-only), so that a program for Linux unpacks runnable (this tool's own release)
};

// Packs every file and folder under root into a new archive at zipPath, each name behind prefix
// ("" or "Folder/"); zipPath must not exist and appears whole or not at all. Entries are sorted by
// name, and nothing but the files' names, contents, attributes, times (and with kUnix, whether
// each is a program) reaches the archive. Empty when done, else why not.
std::string WriteArchive(const std::string& root, const std::string& prefix, const std::string& zipPath,
                         Written* written, Modes modes = Modes::kDos);

// The newest modification time of the files under root; false when there is none or a time
// cannot be read.
bool NewestFileTime(const std::string& root, int64_t* seconds);

// ---- Reading ----

struct Entry {
    std::string name;        // the bytes stored, '/' separated; a folder ends with '/'; taken from
                             // the Info-ZIP Unicode Path field where extractors take it from there
    uint16_t flags = 0;
    uint16_t method = 0;
    uint8_t host = 0;        // the high byte of "version made by"
    uint32_t external = 0;   // external attributes
    uint32_t crc = 0;
    uint64_t compressedSize = 0;
    uint64_t size = 0;
    uint64_t localOffset = 0;
    uint64_t dataOffset = 0;  // where its data begins, behind the local header
    uint16_t dosTime = 0;
    uint16_t dosDate = 0;
    bool hasUnixTime = false;  // the extended-timestamp field's modification time
    int64_t unixTime = 0;
    bool unicodePath = false;  // name comes from the Unicode Path field (0x7075), UTF-8

    bool IsFolder() const { return !name.empty() && name.back() == '/'; }
    // The name is UTF-8: general-purpose bit 11, or the Unicode Path field.
    bool NameIsUtf8() const { return (flags & kFlagUtf8) != 0 || unicodePath; }
    // The read-only, hidden and system bits, where the entry's host keeps DOS attributes.
    uint32_t DosAttributes() const;
    // The modification time in seconds since 1970: the extra field's, else the DOS fields as UTC.
    int64_t Time() const;
};

// Where the reader takes an archive's bytes from.
class Source {
public:
    virtual ~Source() = default;
    virtual uint64_t Length() const = 0;
    // size bytes at offset into out; false when they are not all there.
    virtual bool ReadAt(uint64_t offset, std::size_t size, char* out) = 0;
};
// The file at path; null when it cannot be read.
std::unique_ptr<Source> FileSource(const std::string& path);
std::unique_ptr<Source> MemorySource(std::string bytes);

// An archive opened for reading as extractors read it: the central directory is read and checked
// at once against each entry's local header, each entry's data only when it is extracted. Every
// length and offset is checked against the file, so that a damaged or hostile archive gives an
// error, never a read outside it. Refused: local and central records that disagree (an extractor
// that reads one or the other writes different files), records outside the count the end record
// gives, entries that share bytes (a zip bomb) or leave bytes uncovered before the directory,
// names extractors take from different places, a folder by its attributes but not by its name
// (or the reverse), a stored entry with a data descriptor, symbolic links, zip64, encryption,
// methods other than stored and deflated.
class Reader {
public:
    // Empty when the archive is sound, else why it cannot be read.
    std::string Open(const std::string& zipPath);
    std::string Open(std::unique_ptr<Source> source);
    const std::vector<Entry>& entries() const { return entries_; }
    // The bytes the files unpack to, as the entries state them.
    uint64_t TotalSize() const { return totalSize_; }
    // Writes the entry's contents to sink (false from it stops), checking size and CRC-32; empty
    // when done.
    std::string Extract(const Entry& entry, const std::function<bool(const char*, std::size_t)>& sink);
    // The same into the new file to, removed again on failure.
    std::string Extract(const Entry& entry, const std::string& to);

private:
    std::unique_ptr<Source> source_;
    uint64_t directoryOffset_ = 0;  // data ends where the central directory begins
    uint64_t totalSize_ = 0;
    std::vector<Entry> entries_;
};

}  // namespace ziparchive
