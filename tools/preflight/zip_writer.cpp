#include "tools/preflight/zip.h"

#include <zlib.h>

#include <algorithm>
#include <ctime>
#include <memory>

#include "platform/sha256.h"
#include "text/utf8.h"
#include "tools/preflight/messages.h"
#include "tools/preflight/tree_io.h"
#include "tools/preflight/zip_format.h"

namespace ziparchive {

using namespace format;
using preflight::Message;
using preflight::Msg;

namespace {


// The DOS fields hold local time by tradition; UTC keeps the archive independent of the
// packer's time zone (the extra field carries the exact time for extractors that read it).
void DosTime(int64_t seconds, uint16_t* time, uint16_t* date) {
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

struct Item {
    std::string name;  // in the archive
    std::string path;  // on disk
    bool folder;
    uint32_t attributes;
    int64_t time;
    uint64_t size;
    bool program;
};

// Every file and folder under folder, names behind prefix; empty when done, else why not.
std::string Collect(const std::string& folder, const std::string& prefix, std::vector<Item>* items) {
    std::vector<treeio::Entry> entries;
    if (!treeio::ListFolder(folder, &entries)) return Message(Msg::kZipCannotListFolder, folder);
    for (const treeio::Entry& e : entries) {
        const std::string path = treeio::Join(folder, e.name);
        std::u16string wide;
        if (!text::WideFromUtf8(e.name, &wide)) return Message(Msg::kZipNameNotUtf8, path);
        if (e.kind == treeio::Kind::Other) return Message(Msg::kZipNotPlain, path);
        if (e.kind == treeio::Kind::File && e.size >= kMax32) {
            return Message(Msg::kZipFileTooLarge, path);
        }
        int64_t time = 0;
        if (!treeio::ModificationTime(path, &time)) return Message(Msg::kZipCannotReadTime, path);
        const bool folderEntry = e.kind == treeio::Kind::Folder;
        const std::string name = prefix + e.name + (folderEntry ? "/" : "");
        if (name.size() > kMaxName) return Message(Msg::kZipNameTooLong, path);
        items->push_back({name, path, folderEntry, e.attributes & kProtectedBits, time, e.size, e.program});
        if (items->size() >= kMaxEntries) return Message(Msg::kZipTooManyEntries);
        if (folderEntry) {
            const std::string why = Collect(path, name, items);
            if (!why.empty()) return why;
        }
    }
    return std::string();
}

// The archive as it is written: written on at its end, a local header patched once its entry's
// data is known, and cut at its end when it is done.
class Output {
public:
    bool Open(const std::string& path) { return file_.CreateNew(path); }
    bool Write(const std::string& bytes) { return Write(bytes.data(), bytes.size()); }
    bool Write(const char* bytes, std::size_t size) {
        offset_ += size;
        return file_.Write(bytes, size);
    }
    // Writes bytes at an earlier offset, then goes on at the end.
    bool PatchAt(uint64_t at, const std::string& bytes) {
        return file_.Seek(at) && file_.Write(bytes.data(), bytes.size()) && file_.Seek(offset_);
    }
    // Goes on writing at an earlier offset: what follows it is written again.
    bool Rewind(uint64_t to) {
        offset_ = to;
        return file_.Seek(to);
    }
    uint64_t offset() const { return offset_; }
    // Cuts what a rewound entry left past the end, then closes.
    bool Finish() { return file_.Truncate(offset_); }
    bool Close() { return file_.Close(); }

private:
    treeio::File file_;
    uint64_t offset_ = 0;
};

// The SHA-256 of the file at path in 64 hex digits; empty when it cannot be read.
std::string FileDigest(const std::string& path) {
    treeio::File in;
    if (!in.OpenForReading(path)) return std::string();
    hashing::Sha256 sha;
    std::unique_ptr<char[]> chunk(new char[kChunk]);
    for (long long n = in.Read(chunk.get(), kChunk); n != 0; n = in.Read(chunk.get(), kChunk)) {
        if (n < 0) return std::string();
        sha.Add(chunk.get(), static_cast<std::size_t>(n));
    }
    return sha.HexDigest();
}

class Deflater {
public:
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

// A file up to this size is read and deflated in memory, and only the smaller form is written.
constexpr uint64_t kInMemory = 16u * 1024 * 1024;

// One pass over a file: its CRC-32 and size, the file written to sink deflated (and the deflated
// size counted) or stored; with raw, its bytes also kept there (no more than kInMemory).
template <typename Sink>
std::string StreamFile(const Item& item, bool deflate, Measured* m, Sink sink, std::string* raw = nullptr) {
    treeio::File in;
    if (!in.OpenForReading(item.path)) return Message(Msg::kZipCannotRead, item.path);
    Deflater deflater;
    if (!deflater.ok()) return Message(Msg::kZipCannotDeflate);
    std::unique_ptr<char[]> chunk(new char[kChunk]);
    uLong crc = crc32(0L, Z_NULL, 0);
    const auto count = [&](const char* bytes, std::size_t size) {
        m->deflated += size;
        return sink(bytes, size);
    };
    while (true) {
        const long long n = in.Read(chunk.get(), kChunk);
        if (n < 0) return Message(Msg::kZipCannotRead, item.path);
        const std::size_t got = static_cast<std::size_t>(n);
        crc = crc32(crc, reinterpret_cast<const Bytef*>(chunk.get()), static_cast<uInt>(got));
        m->size += got;
        if (raw != nullptr) {
            if (m->size > kInMemory) return Message(Msg::kZipChangedWhilePacked, item.path);
            raw->append(chunk.get(), got);
        }
        if (m->size >= kMax32) return Message(Msg::kZipFileTooLarge, item.path);
        if (deflate) {
            if (!deflater.Feed(chunk.get(), got, got == 0, count)) {
                return Message(Msg::kZipCannotDeflateOrWrite, item.path);
            }
        } else if (got > 0 && !sink(chunk.get(), got)) {
            return Message(Msg::kZipCannotWriteArchive);
        }
        if (got == 0) break;
    }
    m->crc = static_cast<uint32_t>(crc);
    return std::string();
}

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

// The external attributes: the DOS attribute byte, and with modes the Unix mode above it, which
// says only whether a file is a program (the packer's umask stays out of the archive).
uint32_t External(const Item& item, Modes modes) {
    const uint32_t dos = item.attributes | (item.folder ? kDosDirectory : 0);
    if (modes == Modes::kDos) return dos;
    uint32_t mode = item.folder ? kUnixFolder : item.program ? kUnixProgram : kUnixFile;
    if (!item.folder && (item.attributes & kDosReadOnly) != 0) mode &= ~0222u;  // as the DOS byte says
    return (mode << 16) | dos;
}

std::string Header(uint32_t signature, const Placed& p, Modes modes, bool central) {
    uint16_t time = 0;
    uint16_t date = 0;
    DosTime(p.item->time, &time, &date);
    const std::string extra = TimeField(*p.item);
    std::string h;
    Put32(&h, signature);
    if (central) Put16(&h, modes == Modes::kDos ? kVersionMadeBy : kVersionMadeByUnix);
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
        Put32(&h, External(*p.item, modes));
        Put32(&h, static_cast<uint32_t>(p.offset));
    }
    return h + p.item->name + extra;
}


// Whether the entry, its local header (the time field at most) and its data, would end at 4 GiB
// or beyond, where offsets need zip64.
bool ReachesZip64(const Placed& p) {
    constexpr std::size_t kTimeFieldSize = 9;
    return p.offset + kLocalHeaderSize + p.item->name.size() + kTimeFieldSize + p.compressed >= kMax32;
}

// A file small enough to be read and deflated once, in memory: the archive gets the smaller form,
// written once.
std::string WriteSmallFile(const Item& item, Modes modes, Output* out, Placed* p) {
    std::string raw;
    std::string deflated;
    Measured m;
    const auto keep = [&deflated](const char* bytes, std::size_t size) {
        deflated.append(bytes, size);
        return true;
    };
    const std::string why = StreamFile(item, true, &m, keep, &raw);
    if (!why.empty()) return why;
    const bool store = m.deflated >= m.size;  // an .ogg, a .png
    p->method = store ? kMethodStored : kMethodDeflated;
    p->crc = m.crc;
    p->size = m.size;
    p->compressed = store ? m.size : m.deflated;
    if (ReachesZip64(*p)) return Message(Msg::kZipArchiveTooLarge);
    if (!out->Write(Header(kLocalSignature, *p, modes, false)) || !out->Write(store ? raw : deflated)) {
        return Message(Msg::kZipCannotWriteArchive);
    }
    return std::string();
}

// A larger file is read and deflated once, into the archive behind a header whose CRC-32 and
// sizes are written once they are known (the header's length does not change).
std::string WriteLargeFile(const Item& item, Modes modes, Output* out, Placed* p) {
    const auto toArchive = [out](const char* bytes, std::size_t size) { return out->Write(bytes, size); };
    p->method = kMethodDeflated;
    if (!out->Write(Header(kLocalSignature, *p, modes, false))) return Message(Msg::kZipCannotWriteArchive);
    const uint64_t data = out->offset();
    Measured deflated;
    std::string why = StreamFile(item, true, &deflated, toArchive);
    if (!why.empty()) return why;
    p->crc = deflated.crc;
    p->size = deflated.size;
    p->compressed = deflated.deflated;
    if (deflated.deflated >= deflated.size) {
        // Deflate made it no smaller (an .ogg, a .png): stored, over the deflated bytes.
        p->method = kMethodStored;
        p->compressed = deflated.size;
        Measured stored;
        if (!out->Rewind(data)) return Message(Msg::kZipCannotWriteArchive);
        why = StreamFile(item, false, &stored, toArchive);
        if (!why.empty()) return why;
        if (stored.crc != deflated.crc || stored.size != deflated.size) {
            return Message(Msg::kZipChangedWhilePacked, item.path);
        }
    }
    if (ReachesZip64(*p)) return Message(Msg::kZipArchiveTooLarge);
    if (!out->PatchAt(p->offset, Header(kLocalSignature, *p, modes, false))) {
        return Message(Msg::kZipCannotWriteArchive);
    }
    return std::string();
}

// The central directory of the entries placed, and the end record.
std::string WriteDirectory(const std::vector<Placed>& placed, Modes modes, Output* out) {
    const uint64_t directory = out->offset();
    for (const Placed& p : placed) {
        if (!out->Write(Header(kCentralSignature, p, modes, true))) return Message(Msg::kZipCannotWriteArchive);
    }
    const uint64_t directorySize = out->offset() - directory;
    if (out->offset() + kEndSize >= kMax32) return Message(Msg::kZipArchiveTooLarge);
    std::string end;
    Put32(&end, kEndSignature);
    Put16(&end, 0);
    Put16(&end, 0);
    Put16(&end, static_cast<uint32_t>(placed.size()));
    Put16(&end, static_cast<uint32_t>(placed.size()));
    Put32(&end, static_cast<uint32_t>(directorySize));
    Put32(&end, static_cast<uint32_t>(directory));
    Put16(&end, 0);
    return out->Write(end) ? std::string() : Message(Msg::kZipCannotWriteArchive);
}

std::string WriteEntries(std::vector<Item>& items, Modes modes, Output* out) {
    std::vector<Placed> placed;
    for (const Item& item : items) {
        Placed p{&item, kMethodStored, 0, 0, 0, out->offset()};
        if (!item.folder) {
            const std::string why = item.size <= kInMemory ? WriteSmallFile(item, modes, out, &p)
                                                           : WriteLargeFile(item, modes, out, &p);
            if (!why.empty()) return why;
        } else if (!out->Write(Header(kLocalSignature, p, modes, false))) {
            return Message(Msg::kZipCannotWriteArchive);
        }
        placed.push_back(p);
    }
    return WriteDirectory(placed, modes, out);
}

}  // namespace

std::string WriteArchive(const std::string& root, const std::string& prefix, const std::string& zipPath,
                         Written* written, Modes modes) {
    std::vector<Item> items;
    if (!prefix.empty()) {
        int64_t time = 0;
        if (!treeio::ModificationTime(root, &time)) return Message(Msg::kZipCannotReadTime, root);
        items.push_back({prefix, root, true, 0, time, 0, false});
    }
    std::string why = Collect(root, prefix, &items);
    if (!why.empty()) return why;
    std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.name < b.name; });
    // A folder's own time says only when something in it last changed on this disk: it takes the
    // newest time of the archive's files, so that the same files give the same archive.
    int64_t newest = kDosEarliest;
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

    if (treeio::StateOf(zipPath) != treeio::PathState::Missing) return Message(Msg::kZipExists, zipPath);
    const std::string scratch = treeio::MakeFolderBeside(zipPath);
    if (scratch.empty()) return Message(Msg::kZipNoFolderBeside, zipPath);
    const std::string partial = treeio::Join(scratch, "archive.zip");
    Output out;
    why = out.Open(partial) ? WriteEntries(items, modes, &out) : Message(Msg::kZipCannotCreate, partial);
    if (why.empty() && !out.Finish()) why = Message(Msg::kZipCannotWriteArchive);
    if (!out.Close() && why.empty()) why = Message(Msg::kZipCannotWriteArchive);
    if (why.empty()) {
        written->sha256 = FileDigest(partial);
        if (written->sha256.empty()) why = Message(Msg::kZipCannotReadBack, partial);
    }
    if (why.empty() && !treeio::RenameFile(partial, zipPath)) why = Message(Msg::kZipCannotPutInPlace, zipPath);
    treeio::RemoveTree(scratch);
    if (!why.empty()) return why;
    written->bytes = out.offset();
    return std::string();
}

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

}  // namespace ziparchive
