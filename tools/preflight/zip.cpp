/*
 * Packs a folder tree into a repeatable zip archive and reads such archives back, in the classic
 * 32-bit format with stored and deflated entries only. WriteArchive collects the tree, sorts it by
 * name and gives every folder the newest file time. WriteEntries then reads each file twice: once
 * to measure its CRC, size and deflated size for the header, and once to write it, checking that
 * both passes agree. Output hashes and counts every byte, so the archive's size and SHA-256 come
 * from the written stream. Reader::Open checks the end record and the whole central directory, and
 * Extract unpacks one entry from it and verifies its size and CRC-32.
 */
#include "tools/preflight/zip.h"

#include <zlib.h>

#include <algorithm>
#include <ctime>
#include <memory>

#include "text/utf8.h"
#include "platform/sha256.h"
#include "tools/preflight/tree_io.h"

namespace ziparchive {

namespace {

// Size of each read, both when packing and when extracting.
constexpr std::size_t kChunk = 256 * 1024;
constexpr std::size_t kDeflateOut = 16 * 1024;  // deflate's output, taken piece by piece
constexpr uint32_t kLocalSignature = 0x04034b50;
constexpr uint32_t kCentralSignature = 0x02014b50;
constexpr uint32_t kEndSignature = 0x06054b50;
constexpr std::size_t kLocalHeaderSize = 30;
constexpr std::size_t kCentralHeaderSize = 46;
constexpr std::size_t kEndSize = 22;
constexpr std::size_t kMaxComment = 0xFFFF;
constexpr uint64_t kMax32 = 0xFFFFFFFFu;
// The end record counts entries in 16 bits.
constexpr std::size_t kMaxEntries = 0xFFFF;
constexpr std::size_t kMaxName = 0xFFFF;
constexpr uint16_t kExtendedTimestamp = 0x5455;
constexpr uint8_t kHostDos = 0;     // external attributes hold the DOS attribute byte
constexpr uint8_t kHostNtfs = 10;   // the same, from Windows tools
// High byte is the host system (DOS, so readers take the external attributes as DOS bits); low
// byte 20 is format version 2.0.
constexpr uint16_t kVersionMadeBy = (kHostDos << 8) | 20;
// Version needed to extract: 1.0 for stored entries and folders, 2.0 for deflated ones.
constexpr uint16_t kVersionStored = 10;
constexpr uint16_t kVersionDeflated = 20;
constexpr uint32_t kProtectedBits = 0x1 | 0x2 | 0x4;  // read-only, hidden, system
constexpr int64_t kDosEarliest = 315532800;           // 1980-01-01 00:00:00 UTC
constexpr int64_t kDosLatest = 4354819198;            // 2107-12-31 23:59:58 UTC
// The central directory is read whole; more than this is no archive of an update.
constexpr uint64_t kMaxDirectory = 64u * 1024 * 1024;

// Little-endian, as every zip field is: 0x1234 appends 0x34 and then 0x12.
void Put16(std::string* out, uint32_t v) {
    out->push_back(static_cast<char>(v & 0xFF));
    out->push_back(static_cast<char>((v >> 8) & 0xFF));
}

void Put32(std::string* out, uint32_t v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

uint32_t Get16(const unsigned char* p) { return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8); }
uint32_t Get32(const unsigned char* p) { return Get16(p) | (Get16(p + 2) << 16); }

// The DOS fields hold local time by tradition; UTC keeps the archive independent of the
// packer's time zone (the extra field carries the exact time for extractors that read it).
void DosTime(int64_t seconds, uint16_t* time, uint16_t* date) {
    // Clamped to the DOS range: the year is 7 bits from 1980 and seconds go in steps of two.
    // 13:45:31 encodes as 13<<11 | 45<<5 | 15.
    const std::time_t t = static_cast<std::time_t>(std::min(std::max(seconds, kDosEarliest), kDosLatest));
    std::tm utc {};
#ifdef _WIN32
    gmtime_s(&utc, &t);
#else
    gmtime_r(&t, &utc);
#endif
    *time = static_cast<uint16_t>((utc.tm_hour << 11) | (utc.tm_min << 5) | (utc.tm_sec / 2));
    *date = static_cast<uint16_t>(((utc.tm_year - 80) << 9) | ((utc.tm_mon + 1) << 5) | utc.tm_mday);
}

// Days from 1970-01-01 to a civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    // Counts March as the first month, so the leap day falls at the end of a year. 1970-01-01
    // gives 0 and 1980-01-01 gives 3652.
    y -= m <= 2 ? 1 : 0;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    // yoe is the year within a 400-year era of 146097 days, doe the day within it; 719468 moves
    // the count's origin from 0000-03-01 to 1970-01-01.
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// One entry to pack. name uses / and ends in / for a folder. attributes holds only the protected
// DOS bits, and time is seconds since 1970.
struct Item {
    std::string name;  // in the archive
    std::string path;  // on disk
    bool folder;
    uint32_t attributes;
    int64_t time;
    uint64_t size;
};

// Every file and folder under folder, names behind prefix; empty when done, else why not.
std::string Collect(const std::string& folder, const std::string& prefix, std::vector<Item>* items) {
    std::vector<treeio::Entry> entries;
    if (!treeio::ListFolder(folder, &entries)) return "cannot list the folder " + folder;
    for (const treeio::Entry& e : entries) {
        const std::string path = treeio::Join(folder, e.name);
        std::u16string wide;
        // Names must convert to UTF-16, which backs the UTF-8 flag set on every entry.
        if (!text::WideFromUtf8(e.name, &wide)) return "the name is no UTF-8: " + path;
        if (e.kind == treeio::Kind::Other) return "neither a file nor a folder (links are not packed): " + path;
        // kMax32 itself is refused too, since 0xFFFFFFFF in a size field means zip64.
        if (e.kind == treeio::Kind::File && e.size >= kMax32) {
            return "4 GiB or larger, which needs zip64, not supported here: " + path;
        }
        int64_t time = 0;
        if (!treeio::ModificationTime(path, &time)) return "cannot read the modification time of " + path;
        const bool folderEntry = e.kind == treeio::Kind::Folder;
        // prefix game/ and folder data give game/data/, which is then the prefix of its contents.
        const std::string name = prefix + e.name + (folderEntry ? "/" : "");
        if (name.size() > kMaxName) return "the name is longer than a zip entry can hold (65535 bytes): " + path;
        items->push_back({name, path, folderEntry, e.attributes & kProtectedBits, time, e.size});
        // Checked after the push, so 65535 entries pass and the 65536th fails.
        if (items->size() > kMaxEntries) return "more than 65535 entries, which needs zip64, not supported here";
        if (folderEntry) {
            const std::string why = Collect(path, name, items);
            if (!why.empty()) return why;
        }
    }
    return std::string();
}

// The archive as it is written: every byte goes through the SHA-256 and the offset.
class Output {
public:
    bool Open(const std::string& path) { return file_.CreateNew(path); }
    bool Write(const std::string& bytes) { return Write(bytes.data(), bytes.size()); }
    bool Write(const char* bytes, std::size_t size) {
        // The hash and offset count bytes as they are handed to the file, so offset() is where the
        // next byte lands while writes succeed.
        sha_.Add(bytes, size);
        offset_ += size;
        return file_.Write(bytes, size);
    }
    uint64_t offset() const { return offset_; }
    bool Close() { return file_.Close(); }
    std::string Digest() { return sha_.HexDigest(); }

private:
    treeio::File file_;
    hashing::Sha256 sha_;
    uint64_t offset_ = 0;
};

class Deflater {
public:
    // Raw deflate (negative window bits, no zlib header), as zip stores it, at the best
    // compression level.
    Deflater() : ok_(deflateInit2(&z_, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) == Z_OK) {}
    ~Deflater() {
        if (ok_) deflateEnd(&z_);
    }
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;
    bool ok() const { return ok_; }
    // Deflates input (the last piece when finish); out receives every piece of output. false on failure.
    template <typename Sink>
    bool Feed(const char* input, std::size_t size, bool finish, Sink out) {
        // zlib takes a non-const input pointer but does not write through next_in.
        z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input));
        z_.avail_in = static_cast<uInt>(size);
        char buffer[kDeflateOut];
        int status = Z_OK;
        do {
            z_.next_out = reinterpret_cast<Bytef*>(buffer);
            z_.avail_out = sizeof buffer;
            status = deflate(&z_, finish ? Z_FINISH : Z_NO_FLUSH);
            if (status == Z_STREAM_ERROR) return false;
            if (!out(buffer, sizeof buffer - z_.avail_out)) return false;
        } while (z_.avail_out == 0 || (finish && status != Z_STREAM_END));
        // Without a flush, input left over after deflate stopped short of a full buffer means
        // failure.
        return z_.avail_in == 0;
    }

private:
    z_stream z_ {};
    bool ok_;
};

struct Measured {
    uint32_t crc = 0;
    uint64_t size = 0;
    uint64_t deflated = 0;
};

// One pass over a file: its CRC-32, size and deflated size (the deflated bytes are thrown away).
// When sink is given, the file is written to it instead, deflated or stored.
template <typename Sink>
std::string Pass(const Item& item, bool deflate, Measured* m, Sink sink) {
    treeio::File in;
    if (!in.OpenForReading(item.path)) return "cannot read " + item.path;
    Deflater deflater;
    if (!deflater.ok()) return "zlib cannot start deflating";
    std::unique_ptr<char[]> chunk(new char[kChunk]);
    uLong crc = crc32(0L, Z_NULL, 0);
    // Counts each deflated piece before passing it on; stored data goes to sink directly and
    // leaves deflated at 0.
    const auto count = [&](const char* bytes, std::size_t size) {
        m->deflated += size;
        return sink(bytes, size);
    };
    while (true) {
        // Read fills the whole chunk except at end of file, so got 0 marks the end and triggers
        // the finishing Feed.
        const long long n = in.Read(chunk.get(), kChunk);
        if (n < 0) return "cannot read " + item.path;
        const std::size_t got = static_cast<std::size_t>(n);
        crc = crc32(crc, reinterpret_cast<const Bytef*>(chunk.get()), static_cast<uInt>(got));
        m->size += got;
        // Checks the running total, so a file that grew after Collect is stopped too.
        if (m->size >= kMax32) return "4 GiB or larger, which needs zip64, not supported here: " + item.path;
        if (deflate) {
            // The final empty read finishes the stream: Feed with size 0 and finish flushes
            // deflate's tail.
            if (!deflater.Feed(chunk.get(), got, got == 0, count)) return "cannot deflate or write " + item.path;
        } else if (got > 0 && !sink(chunk.get(), got)) {
            return "cannot write the archive";
        }
        if (got == 0) break;
    }
    m->crc = static_cast<uint32_t>(crc);
    return std::string();
}

// Tag 0x5455, data size 5, a flags byte with bit 0 set, then the time: 9 bytes in all. It is left
// empty for times outside 0 to 2^31-1.
std::string TimeField(const Item& item) {
    std::string extra;
    if (item.time < 0 || item.time > 0x7FFFFFFF) return extra;  // the field holds a signed 32-bit time
    Put16(&extra, kExtendedTimestamp);
    Put16(&extra, 5);
    extra.push_back('\x01');  // the modification time follows
    Put32(&extra, static_cast<uint32_t>(item.time));
    return extra;
}

struct Placed {
    const Item* item;
    uint16_t method;
    uint32_t crc;
    uint64_t compressed;
    uint64_t size;
    uint64_t offset;
};

// The local header has a 30-byte fixed part and the central one 46 bytes. The central header adds
// version made by at the front and comment, disk, attributes and local offset at the end. Both
// hold the same CRC and sizes, since no data descriptor follows the data.
std::string Header(uint32_t signature, const Placed& p, bool central) {
    uint16_t time = 0;
    uint16_t date = 0;
    DosTime(p.item->time, &time, &date);
    const std::string extra = TimeField(*p.item);
    std::string h;
    Put32(&h, signature);
    if (central) Put16(&h, kVersionMadeBy);
    Put16(&h, p.method == kMethodDeflated ? kVersionDeflated : kVersionStored);
    Put16(&h, kFlagUtf8);
    Put16(&h, p.method);
    Put16(&h, time);
    Put16(&h, date);
    Put32(&h, p.crc);
    Put32(&h, static_cast<uint32_t>(p.compressed));
    Put32(&h, static_cast<uint32_t>(p.size));
    Put16(&h, static_cast<uint32_t>(p.item->name.size()));
    Put16(&h, static_cast<uint32_t>(extra.size()));
    if (central) {
        Put16(&h, 0);  // comment
        Put16(&h, 0);  // disk
        Put16(&h, 0);  // internal attributes
        // The protected DOS bits, plus the directory bit for a folder.
        Put32(&h, p.item->attributes | (p.item->folder ? kDosDirectory : 0));
        Put32(&h, static_cast<uint32_t>(p.offset));
    }
    return h + p.item->name + extra;
}

std::string WriteEntries(std::vector<Item>& items, Output* out) {
    std::vector<Placed> placed;
    for (const Item& item : items) {
        // Folders and empty files stay stored, with CRC and sizes 0.
        Placed p{&item, kMethodStored, 0, 0, 0, out->offset()};
        if (!item.folder) {
            Measured first;
            std::string why = Pass(item, true, &first, [](const char*, std::size_t) { return true; });
            if (!why.empty()) return why;
            // Deflated only when that saves space: a 1000-byte file that deflates to 1000 bytes or
            // more is stored as it is.
            p.method = first.deflated < first.size ? kMethodDeflated : kMethodStored;
            p.crc = first.crc;
            p.size = first.size;
            p.compressed = p.method == kMethodDeflated ? first.deflated : first.size;
            // 9 is the largest extra field TimeField makes; an entry whose end would reach
            // 0xFFFFFFFF is refused.
            if (p.offset + kLocalHeaderSize + item.name.size() + 9 + p.compressed >= kMax32) {
                return "the archive would reach 4 GiB, which needs zip64, not supported here";
            }
            if (!out->Write(Header(kLocalSignature, p, false))) return "cannot write the archive";
            Measured second;
            why = Pass(item, p.method == kMethodDeflated, &second,
                       [out](const char* bytes, std::size_t size) { return out->Write(bytes, size); });
            if (!why.empty()) return why;
            const uint64_t written = p.method == kMethodDeflated ? second.deflated : second.size;
            // The second pass must match the first exactly, since the header already written holds
            // the first pass's CRC and sizes.
            if (second.crc != first.crc || second.size != first.size || written != p.compressed) {
                return "the file changed while it was packed: " + item.path;
            }
        } else if (!out->Write(Header(kLocalSignature, p, false))) {
            return "cannot write the archive";
        }
        placed.push_back(p);
    }
    // The central directory lists entries in the same order as the local headers.
    const uint64_t directory = out->offset();
    for (const Placed& p : placed) {
        if (!out->Write(Header(kCentralSignature, p, true))) return "cannot write the archive";
    }
    const uint64_t directorySize = out->offset() - directory;
    // The per-file check covered the data; this one also bounds the directory and the end record.
    if (out->offset() + kEndSize >= kMax32) return "the archive would reach 4 GiB, which needs zip64, not supported here";
    std::string end;
    Put32(&end, kEndSignature);
    // Two disk numbers of 0, then the entry count for this disk and in total; the final 0 is the
    // comment length.
    Put16(&end, 0);
    Put16(&end, 0);
    Put16(&end, static_cast<uint32_t>(placed.size()));
    Put16(&end, static_cast<uint32_t>(placed.size()));
    Put32(&end, static_cast<uint32_t>(directorySize));
    Put32(&end, static_cast<uint32_t>(directory));
    Put16(&end, 0);
    return out->Write(end) ? std::string() : "cannot write the archive";
}

}  // namespace

std::string WriteArchive(const std::string& root, const std::string& prefix, const std::string& zipPath,
                         Written* written) {
    std::vector<Item> items;
    if (!prefix.empty()) {
        int64_t time = 0;
        if (!treeio::ModificationTime(root, &time)) return "cannot read the modification time of " + root;
        // The root becomes the first folder entry, named prefix. Collect puts prefix before each
        // name as it is, so a prefix ends in /, for example game/.
        items.push_back({prefix, root, true, 0, time, 0});
    }
    std::string why = Collect(root, prefix, &items);
    if (!why.empty()) return why;
    // Byte order of names, so the disk's listing order cannot change the archive.
    std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.name < b.name; });
    // A folder's own time says only when something in it last changed on this disk: it takes the
    // newest time of the archive's files, so that the same files give the same archive.
    int64_t newest = kDosEarliest;
    // kDosEarliest is the floor, so a tree without files gives its folders 1980-01-01.
    for (const Item& item : items) {
        if (!item.folder) newest = std::max(newest, item.time);
    }
    for (Item& item : items) {
        if (item.folder) {
            item.time = newest;
            written->folders += 1;
        } else {
            written->files += 1;
        }
    }

    // Only a missing target is accepted.
    if (treeio::StateOf(zipPath) != treeio::PathState::Missing) return zipPath + " exists";
    // The scratch folder sits beside zipPath on the same volume, so RenameFile is a rename and
    // zipPath never appears half written.
    const std::string scratch = treeio::MakeFolderBeside(zipPath);
    if (scratch.empty()) return "cannot make a folder beside " + zipPath;
    const std::string partial = treeio::Join(scratch, "archive.zip");
    Output out;
    why = out.Open(partial) ? WriteEntries(items, &out) : "cannot create " + partial;
    // Close always runs, but its failure is reported only when nothing failed before it.
    if (!out.Close() && why.empty()) why = "cannot write the archive";
    if (why.empty() && !treeio::RenameFile(partial, zipPath)) why = "cannot put the archive in place as " + zipPath;
    // Removed whether or not the archive was put in place; after a successful rename it holds
    // nothing.
    treeio::RemoveTree(scratch);
    if (!why.empty()) return why;
    // Output starts at 0, so its offset is the number of bytes written.
    written->bytes = out.offset();
    written->sha256 = out.Digest();
    return std::string();
}

// Any problem Collect reports makes the answer false. Folders are skipped, and a tree without
// files answers false with seconds untouched.
bool NewestFileTime(const std::string& root, int64_t* seconds) {
    std::vector<Item> items;
    if (!Collect(root, "", &items).empty()) return false;
    bool any = false;
    for (const Item& item : items) {
        if (item.folder) continue;
        *seconds = any ? std::max(*seconds, item.time) : item.time;
        any = true;
    }
    return any;
}

// ---- Reading ----

uint32_t Entry::DosAttributes() const {
    // Only DOS and NTFS hosts keep DOS bits in the external attributes; from other hosts no bit is
    // taken.
    return host == kHostDos || host == kHostNtfs ? external & kProtectedBits : 0;
}

int64_t Entry::Time() const {
    // The extended timestamp wins when present. Otherwise the DOS fields are read as UTC, the way
    // DosTime writes them.
    if (hasUnixTime) return unixTime;
    const unsigned day = dosDate & 0x1F;
    const unsigned month = (dosDate >> 5) & 0x0F;
    const int64_t year = 1980 + (dosDate >> 9);
    // A month out of range or a day of 0 falls back to 1, so date 0 reads as 1980-01-01, which is
    // 315532800.
    const int64_t days = DaysFromCivil(year, month >= 1 && month <= 12 ? month : 1, day >= 1 ? day : 1);
    // Seconds are stored halved, hence the times 2.
    return days * 86400 + ((dosTime >> 11) & 0x1F) * 3600 + ((dosTime >> 5) & 0x3F) * 60 + (dosTime & 0x1F) * 2;
}

namespace {

bool ReadAt(treeio::File* file, uint64_t offset, std::size_t size, std::string* bytes) {
    bytes->assign(size, '\0');
    // A zero-size read succeeds without touching the file; a short read fails.
    return file->Seek(offset) && (size == 0 || file->Read(&(*bytes)[0], size) == static_cast<long long>(size));
}

const unsigned char* U(const std::string& s, std::size_t at) {
    return reinterpret_cast<const unsigned char*>(s.data()) + at;
}

// The extended-timestamp field's modification time, when the extra field holds one.
void ReadTimeField(const std::string& extra, Entry* e) {
    // Walks the tag and size records; one that runs past the end stops the walk, keeping any time
    // already found.
    std::size_t at = 0;
    while (at + 4 <= extra.size()) {
        const uint32_t tag = Get16(U(extra, at));
        const std::size_t size = Get16(U(extra, at + 2));
        if (at + 4 + size > extra.size()) return;
        if (tag == kExtendedTimestamp && size >= 5 && (extra[at + 4] & 0x01) != 0) {
            e->hasUnixTime = true;
            // Read as signed, so a time before 1970 comes back negative.
            e->unixTime = static_cast<int32_t>(Get32(U(extra, at + 5)));
        }
        at += 4 + size;
    }
}

}  // namespace

std::string Reader::Open(const std::string& zipPath) {
    path_ = zipPath;
    entries_.clear();
    treeio::File file;
    uint64_t length = 0;
    if (!file.OpenForReading(zipPath) || !file.Length(&length)) return "cannot read " + zipPath;
    if (length < kEndSize) return "too short for a zip archive";
    // The end record is the last thing in the file, followed only by its comment.
    const std::size_t tail = static_cast<std::size_t>(std::min<uint64_t>(length, kEndSize + kMaxComment));
    std::string bytes;
    if (!ReadAt(&file, length - tail, tail, &bytes)) return "cannot read " + zipPath;
    std::size_t end = std::string::npos;
    // Scans backwards from the last place a 22-byte record fits. A signature counts only when its
    // comment length reaches exactly to the end of the file, so one inside a comment is skipped;
    // with no comment the record is found at tail - 22.
    for (std::size_t at = tail - kEndSize + 1; at-- > 0;) {
        if (Get32(U(bytes, at)) == kEndSignature && at + kEndSize + Get16(U(bytes, at + 20)) == tail) {
            end = at;
            break;
        }
    }
    if (end == std::string::npos) return "no end of central directory record: not a zip archive, or cut short";
    const unsigned char* e = U(bytes, end);
    const uint64_t endOffset = length - tail + end;
    // Offsets 4 and 6 hold disk numbers, 8 and 10 the entry counts on this disk and in total, 12
    // the directory's size and 16 its offset.
    const uint32_t count = Get16(e + 10);
    const uint64_t size = Get32(e + 12);
    const uint64_t offset = Get32(e + 16);
    if (Get16(e + 4) != 0 || Get16(e + 6) != 0 || Get16(e + 8) != count) {
        return "an archive in several parts, not supported";
    }
    // These all-ones values mean the real ones are kept in a zip64 record.
    if (count == 0xFFFF || size == kMax32 || offset == kMax32) return "a zip64 archive, not supported";
    if (offset + size > endOffset) return "the central directory lies outside the file: the archive is damaged";
    if (size > kMaxDirectory) return "the central directory is larger than any update's";
    // Every entry's data must end before this offset.
    directoryOffset_ = offset;
    std::string directory;
    if (!ReadAt(&file, offset, static_cast<std::size_t>(size), &directory)) return "cannot read " + zipPath;

    std::size_t at = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const std::string which = "entry " + std::to_string(i + 1) + ": ";
        // Each entry needs its 46-byte fixed part inside the directory that was read, and the
        // right signature.
        if (at + kCentralHeaderSize > directory.size() || Get32(U(directory, at)) != kCentralSignature) {
            return which + "the central directory is damaged";
        }
        const unsigned char* h = U(directory, at);
        Entry entry;
        // The high byte of version made by is the host system, which DosAttributes tests.
        entry.host = static_cast<uint8_t>(Get16(h + 4) >> 8);
        entry.flags = static_cast<uint16_t>(Get16(h + 8));
        entry.method = static_cast<uint16_t>(Get16(h + 10));
        entry.dosTime = static_cast<uint16_t>(Get16(h + 12));
        entry.dosDate = static_cast<uint16_t>(Get16(h + 14));
        entry.crc = Get32(h + 16);
        entry.compressedSize = Get32(h + 20);
        entry.size = Get32(h + 24);
        const std::size_t nameSize = Get16(h + 28);
        const std::size_t extraSize = Get16(h + 30);
        const std::size_t commentSize = Get16(h + 32);
        entry.external = Get32(h + 38);
        entry.localOffset = Get32(h + 42);
        // Name, extra field and comment must fit inside the directory too.
        if (at + kCentralHeaderSize + nameSize + extraSize + commentSize > directory.size()) {
            return which + "the central directory is damaged";
        }
        entry.name = directory.substr(at + kCentralHeaderSize, nameSize);
        ReadTimeField(directory.substr(at + kCentralHeaderSize + nameSize, extraSize), &entry);
        at += kCentralHeaderSize + nameSize + extraSize + commentSize;
        if (entry.name.empty() || entry.name.find('\0') != std::string::npos) {
            return which + "an empty name or one holding a zero byte";
        }
        if (entry.compressedSize == kMax32 || entry.size == kMax32 || entry.localOffset == kMax32) {
            return which + entry.name + ": zip64, not supported";
        }
        // Flag bit 0 marks an encrypted entry.
        if ((entry.flags & 0x0001) != 0) return which + entry.name + ": encrypted, not supported";
        if (entry.method != kMethodStored && entry.method != kMethodDeflated) {
            return which + entry.name + ": compression method " + std::to_string(entry.method) +
                   " (only stored and deflated are read)";
        }
        if (entry.method == kMethodStored && entry.compressedSize != entry.size) {
            return which + entry.name + ": stored, but its two sizes differ: the archive is damaged";
        }
        // Only the fixed local header is counted here; Extract checks again with that header's own
        // name and extra lengths.
        if (entry.localOffset + kLocalHeaderSize + entry.compressedSize > directoryOffset_) {
            return which + entry.name + ": its data lies outside the file: the archive is damaged";
        }
        entries_.push_back(entry);
    }
    return std::string();
}

// The CRC and sizes come from the central directory checked by Open. The local header is used only
// for its name and extra lengths, which may differ from the central ones.
std::string Reader::Extract(const Entry& entry, const std::string& to) {
    treeio::File file;
    std::string header;
    if (!file.OpenForReading(path_) || !ReadAt(&file, entry.localOffset, kLocalHeaderSize, &header)) {
        return "cannot read " + path_;
    }
    if (Get32(U(header, 0)) != kLocalSignature) return entry.name + ": no local header where the directory says";
    const uint64_t data = entry.localOffset + kLocalHeaderSize + Get16(U(header, 26)) + Get16(U(header, 28));
    if (data + entry.compressedSize > directoryOffset_ || !file.Seek(data)) {
        return entry.name + ": its data lies outside the file: the archive is damaged";
    }
    treeio::File out;
    // CreateNew refuses an existing file, so Extract never writes over one.
    if (!out.CreateNew(to)) return "cannot create " + to;

    std::unique_ptr<char[]> input(new char[kChunk]);
    std::unique_ptr<char[]> output(new char[kChunk]);
    z_stream z {};
    const bool inflating = entry.method == kMethodDeflated;
    if (inflating && inflateInit2(&z, -MAX_WBITS) != Z_OK) return "zlib cannot start inflating";
    std::string why;
    uLong crc = crc32(0L, Z_NULL, 0);
    uint64_t left = entry.compressedSize;
    uint64_t produced = 0;
    // A stored entry counts as a finished stream from the start, so the checks after the loop
    // treat it like a completed inflate.
    int status = inflating ? Z_OK : Z_STREAM_END;
    while (why.empty() && left > 0) {
        // At most one chunk at a time and never past the stated compressed size.
        const std::size_t want = static_cast<std::size_t>(std::min<uint64_t>(left, kChunk));
        if (file.Read(input.get(), want) != static_cast<long long>(want)) {
            why = "cannot read " + path_;
            break;
        }
        left -= want;
        if (!inflating) {
            crc = crc32(crc, reinterpret_cast<const Bytef*>(input.get()), static_cast<uInt>(want));
            produced += want;
            if (!out.Write(input.get(), want)) why = "cannot write " + to;
            continue;
        }
        z.next_in = reinterpret_cast<Bytef*>(input.get());
        z.avail_in = static_cast<uInt>(want);
        while (why.empty() && status != Z_STREAM_END) {
            z.next_out = reinterpret_cast<Bytef*>(output.get());
            z.avail_out = static_cast<uInt>(kChunk);
            status = inflate(&z, Z_NO_FLUSH);
            // Z_BUF_ERROR here means this chunk is used up; the outer loop reads the next one.
            if (status == Z_BUF_ERROR) {  // no progress: it needs more input
                status = Z_OK;
                break;
            }
            if (status != Z_OK && status != Z_STREAM_END) {
                why = entry.name + ": the deflated data is damaged";
                break;
            }
            const std::size_t got = kChunk - z.avail_out;
            produced += got;
            // Stops as soon as the output passes the stated size, so no more than that is written
            // to to.
            if (produced > entry.size) {
                why = entry.name + ": unpacks to more than its stated size: the archive is damaged";
                break;
            }
            crc = crc32(crc, reinterpret_cast<const Bytef*>(output.get()), static_cast<uInt>(got));
            if (!out.Write(output.get(), got)) why = "cannot write " + to;
            // All input used and room left in the buffer: nothing more comes until the next chunk.
            if (z.avail_in == 0 && z.avail_out != 0) break;
        }
        // A finished stream with input still unread, in this chunk or after it, is damage.
        if (why.empty() && status == Z_STREAM_END && (z.avail_in > 0 || left > 0)) {
            why = entry.name + ": data after the end of its deflated stream: the archive is damaged";
        }
    }
    if (inflating) inflateEnd(&z);
    // Checked in order: a complete stream, then the exact size, then the CRC; the first failing
    // reason is kept.
    if (why.empty() && status != Z_STREAM_END) why = entry.name + ": its deflated data is cut short";
    if (why.empty() && produced != entry.size) why = entry.name + ": its size differs from the one stated";
    if (why.empty() && static_cast<uint32_t>(crc) != entry.crc) why = entry.name + ": CRC-32 mismatch: the data is damaged";
    if (!out.Close() && why.empty()) why = "cannot write " + to;
    // Any failure deletes the partial output, so no damaged file stays at to.
    if (!why.empty()) treeio::RemoveFile(to);
    return why;
}

}  // namespace ziparchive
