#include "tools/preflight/zip.h"

#include <zlib.h>

#include <algorithm>
#include <memory>
#include <utility>

#include "tools/preflight/messages.h"
#include "tools/preflight/zip_format.h"

namespace ziparchive {

using namespace format;
using preflight::Message;
using preflight::Msg;

namespace {

constexpr uint16_t kFlagEncrypted = 0x0001;
constexpr uint16_t kFlagDataDescriptor = 0x0008;  // sizes and CRC-32 follow the data, not in the local header
constexpr uint16_t kUnicodePath = 0x7075;         // Info-ZIP's Unicode Path field
constexpr uint32_t kDescriptorSignature = 0x08074b50;
constexpr uint32_t kDosFolder = 0x10;

// Days from 1970-01-01 to a civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    y -= m <= 2 ? 1 : 0;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}


const unsigned char* ByteAt(const std::string& s, std::size_t at) {
    return reinterpret_cast<const unsigned char*>(s.data()) + at;
}

// The fields of an extra block, tag by tag; a field that runs past the block ends the walk.
template <typename Visit>
void ForEachField(const std::string& extra, Visit visit) {
    std::size_t at = 0;
    while (at + 4 <= extra.size()) {
        const uint32_t tag = Get16(ByteAt(extra, at));
        const std::size_t size = Get16(ByteAt(extra, at + 2));
        if (at + 4 + size > extra.size()) return;
        visit(tag, extra.substr(at + 4, size));
        at += 4 + size;
    }
}

// The extended-timestamp field's modification time, when the extra field holds one.
void ReadTimeField(const std::string& extra, Entry* e) {
    ForEachField(extra, [e](uint32_t tag, const std::string& field) {
        if (tag == kExtendedTimestamp && field.size() >= 5 && (field[0] & 0x01) != 0) {
            e->hasUnixTime = true;
            e->unixTime = static_cast<int32_t>(Get32(ByteAt(field, 1)));
        }
    });
}

// The name extractors write for a header name, its flags and its extra block: Info-ZIP's unzip
// and 7-Zip take the Unicode Path field's UTF-8 name only where bit 11 is clear, the field is
// version 1 and its CRC-32 is that of the header name, else the header name; 7-Zip takes the first
// such field, unzip the last. Empty when extractors may write different names: more than one such
// field, or one that names another file than the header's UTF-8 name. *unicode: the field's name
// was taken.
std::string NameExtractorsWrite(const std::string& headerName, uint16_t flags, const std::string& extra, bool* unicode,
                                std::string* why) {
    *unicode = false;
    std::size_t fields = 0;
    std::string named;
    bool valid = false;
    const uint32_t crc = static_cast<uint32_t>(
        crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(headerName.data()), static_cast<uInt>(headerName.size())));
    ForEachField(extra, [&](uint32_t tag, const std::string& field) {
        if (tag != kUnicodePath) return;
        ++fields;
        valid = field.size() >= 5 && field[0] == 1 && Get32(ByteAt(field, 1)) == crc;
        if (valid) named = field.substr(5);
    });
    if (fields > 1) {
        *why = Message(Msg::kZipUnicodePathsTwice);
        return std::string();
    }
    if (!valid) return headerName;
    if ((flags & kFlagUtf8) != 0) {
        if (named == headerName) return headerName;
        *why = Message(Msg::kZipUnicodePathOther);
        return std::string();
    }
    *unicode = true;
    return named;
}

// The length of the data descriptor at offset (12 bytes, or 16 with its signature) when it holds
// the entry's CRC-32 and sizes; 0 when none does.
std::size_t DescriptorLength(Source* source, uint64_t offset, uint64_t limit, const Entry& entry) {
    unsigned char d[16] = {};
    const std::size_t room = static_cast<std::size_t>(std::min<uint64_t>(16, limit > offset ? limit - offset : 0));
    if (room < 12 || !source->ReadAt(offset, room, reinterpret_cast<char*>(d))) return 0;
    auto holds = [&](const unsigned char* p) {
        return Get32(p) == entry.crc && Get32(p + 4) == entry.compressedSize && Get32(p + 8) == entry.size;
    };
    if (room == 16 && Get32(d) == kDescriptorSignature && holds(d + 4)) return 16;
    return holds(d) ? 12 : 0;
}

std::string Hex16(uint32_t v) {
    static const char digits[] = "0123456789abcdef";
    std::string out = "0x";
    for (int shift = 12; shift >= 0; shift -= 4) out += digits[(v >> shift) & 0xF];
    return out;
}

class MemoryBytes : public Source {
public:
    explicit MemoryBytes(std::string bytes) : bytes_(std::move(bytes)) {}
    uint64_t Length() const override { return bytes_.size(); }
    bool ReadAt(uint64_t offset, std::size_t size, char* out) override {
        if (offset > bytes_.size() || size > bytes_.size() - offset) return false;
        std::copy_n(bytes_.data() + offset, size, out);
        return true;
    }

private:
    std::string bytes_;
};

bool ReadAt(Source* source, uint64_t offset, std::size_t size, std::string* bytes) {
    bytes->assign(size, '\0');
    return source->ReadAt(offset, size, size == 0 ? nullptr : &(*bytes)[0]);
}

}  // namespace

std::unique_ptr<Source> MemorySource(std::string bytes) { return std::unique_ptr<Source>(new MemoryBytes(std::move(bytes))); }

uint32_t Entry::DosAttributes() const {
    return host == kHostDos || host == kHostNtfs ? external & kProtectedBits : 0;
}

int64_t Entry::Time() const {
    if (hasUnixTime) return unixTime;
    const unsigned day = dosDate & 0x1F;
    const unsigned month = (dosDate >> 5) & 0x0F;
    const int64_t year = 1980 + (dosDate >> 9);
    const int64_t days = DaysFromCivil(year, month >= 1 && month <= 12 ? month : 1, day >= 1 ? day : 1);
    return days * 86400 + ((dosTime >> 11) & 0x1F) * 3600 + ((dosTime >> 5) & 0x3F) * 60 + (dosTime & 0x1F) * 2;
}

namespace {

using Span = std::pair<uint64_t, uint64_t>;  // [local header, end of data and descriptor)

// Finds the end record, the last thing in the file but its comment, and from it the central
// directory: its offset, size and entry count.
std::string LocateDirectory(Source* source, uint64_t* offset, uint64_t* size, uint32_t* count) {
    const uint64_t length = source->Length();
    if (length < kEndSize) return Message(Msg::kZipTooShort);
    const std::size_t tail = static_cast<std::size_t>(std::min<uint64_t>(length, kEndSize + kMaxComment));
    std::string bytes;
    if (!ReadAt(source, length - tail, tail, &bytes)) return Message(Msg::kZipCannotReadArchive);
    std::size_t end = std::string::npos;
    for (std::size_t at = tail - kEndSize + 1; at-- > 0;) {
        if (Get32(ByteAt(bytes, at)) == kEndSignature && at + kEndSize + Get16(ByteAt(bytes, at + 20)) == tail) {
            end = at;
            break;
        }
    }
    if (end == std::string::npos) return Message(Msg::kZipNoEndRecord);
    // Another end record's signature in this one's comment, or an earlier record whose comment holds
    // this one: readers that take the last signature, or the first record that fits, would read
    // another archive than this one. (A signature inside an entry's data is no record.)
    const std::string signature("PK\5\6", 4);
    for (std::size_t at = bytes.find(signature); at != std::string::npos; at = bytes.find(signature, at + 1)) {
        const bool holdsThisOne =
            at < end && at + kEndSize <= tail && at + kEndSize + Get16(ByteAt(bytes, at + 20)) == tail;
        if (at >= end + kEndSize || holdsThisOne) return Message(Msg::kZipEndSignatureInComment);
    }
    const unsigned char* e = ByteAt(bytes, end);
    const uint64_t endOffset = length - tail + end;
    *count = Get16(e + 10);
    *size = Get32(e + 12);
    *offset = Get32(e + 16);
    if (Get16(e + 4) != 0 || Get16(e + 6) != 0 || Get16(e + 8) != *count) {
        return Message(Msg::kZipSeveralParts);
    }
    if (*count == 0xFFFF || *size == kMax32 || *offset == kMax32) return Message(Msg::kZipZip64Archive);
    if (*offset + *size > endOffset) return Message(Msg::kZipDirectoryOutside);
    // Bytes between the directory and its end record would be read by an extractor that looks for
    // records where this one does not.
    if (*offset + *size != endOffset) {
        return Message(Msg::kZipBytesBeforeEnd);
    }
    if (*size > kMaxDirectory) return Message(Msg::kZipDirectoryTooLarge);
    return std::string();
}

// What extractors would make of the entry otherwise than its central record (number, from 1)
// says, or cannot make of it at all; empty when nothing.
std::string EntryDisagreement(const Entry& entry, uint64_t number) {
    const auto named = [&](const std::string& problem) {
        return Message(Msg::kZipEntryProblem, number, entry.name, problem);
    };
    if (entry.compressedSize == kMax32 || entry.size == kMax32 || entry.localOffset == kMax32) {
        return named(Message(Msg::kZipZip64Entry));
    }
    if ((entry.flags & kFlagEncrypted) != 0) return named(Message(Msg::kZipEncrypted));
    if (entry.method != kMethodStored && entry.method != kMethodDeflated) {
        return named(Message(Msg::kZipMethod, entry.method));
    }
    if (entry.method == kMethodStored && entry.compressedSize != entry.size) {
        return named(Message(Msg::kZipStoredSizesDiffer));
    }
    // The Unix mode above the DOS byte makes a link for some hosts in one extractor, for others
    // in another (Info-ZIP for Unix, Atari, BeOS; 7-Zip for Unix and FAT): refused for any.
    const uint32_t unixType = (entry.external >> 16) & kUnixTypeMask;
    if (unixType == kUnixSymlink) {
        return named(Message(Msg::kZipSymbolicLink));
    }
    // Info-ZIP takes a folder from the trailing slash alone, 7-Zip and libarchive also from the
    // attributes: both must say the same.
    const bool attributesSayFolder = (entry.external & kDosFolder) != 0 || unixType == (kUnixFolder & kUnixTypeMask);
    const bool attributesSayFile = unixType != 0 && unixType != (kUnixFolder & kUnixTypeMask);
    if (!entry.IsFolder() && attributesSayFolder) {
        return named(Message(Msg::kZipFolderBySlashOnly));
    }
    if (entry.IsFolder() && attributesSayFile) return named(Message(Msg::kZipFileBySlash));
    if (entry.method == kMethodStored && (entry.flags & kFlagDataDescriptor) != 0) {
        return named(Message(Msg::kZipStoredWithDescriptor));
    }
    return std::string();
}

// Reads the central record at *at (moved past it) into entry and refuses what extractors would
// write otherwise than it says. *headerName: the name as the record holds it.
std::string ReadCentralRecord(const std::string& directory, uint32_t index, std::size_t* at, Entry* entry,
                              std::string* headerName) {
    const uint64_t number = index + uint64_t{1};
    if (*at + kCentralHeaderSize > directory.size() || Get32(ByteAt(directory, *at)) != kCentralSignature) {
        return Message(Msg::kZipDirectoryDamaged, number);
    }
    const unsigned char* h = ByteAt(directory, *at);
    entry->host = static_cast<uint8_t>(Get16(h + 4) >> 8);
    entry->flags = static_cast<uint16_t>(Get16(h + 8));
    entry->method = static_cast<uint16_t>(Get16(h + 10));
    entry->dosTime = static_cast<uint16_t>(Get16(h + 12));
    entry->dosDate = static_cast<uint16_t>(Get16(h + 14));
    entry->crc = Get32(h + 16);
    entry->compressedSize = Get32(h + 20);
    entry->size = Get32(h + 24);
    const std::size_t nameSize = Get16(h + 28);
    const std::size_t extraSize = Get16(h + 30);
    const std::size_t commentSize = Get16(h + 32);
    entry->external = Get32(h + 38);
    entry->localOffset = Get32(h + 42);
    if (*at + kCentralHeaderSize + nameSize + extraSize + commentSize > directory.size()) {
        return Message(Msg::kZipDirectoryDamaged, number);
    }
    *headerName = directory.substr(*at + kCentralHeaderSize, nameSize);
    const std::string extra = directory.substr(*at + kCentralHeaderSize + nameSize, extraSize);
    *at += kCentralHeaderSize + nameSize + extraSize + commentSize;
    std::string ambiguous;
    entry->name = NameExtractorsWrite(*headerName, entry->flags, extra, &entry->unicodePath, &ambiguous);
    if (!ambiguous.empty()) return Message(Msg::kZipEntryProblem, number, *headerName, ambiguous);
    ReadTimeField(extra, entry);
    if (entry->name.empty() || entry->name.find('\0') != std::string::npos) {
        return Message(Msg::kZipEntryNameEmpty, number);
    }
    return EntryDisagreement(*entry, number);
}

// The entry's local header, which extractors that stream the archive read instead of its central
// record: it must say the same. Sets the entry's data offset and the bytes it covers.
std::string MatchLocalHeader(Source* source, uint64_t directoryOffset, uint32_t index, const std::string& headerName,
                             Entry* entry, Span* span) {
    const auto named = [&](const std::string& problem) {
        return Message(Msg::kZipEntryProblem, index + uint64_t{1}, entry->name, problem);
    };
    std::string local;
    if (entry->localOffset + kLocalHeaderSize > directoryOffset ||
        !ReadAt(source, entry->localOffset, kLocalHeaderSize, &local) || Get32(ByteAt(local, 0)) != kLocalSignature) {
        return named(Message(Msg::kZipNoLocalHeader));
    }
    const unsigned char* l = ByteAt(local, 0);
    const std::size_t localNameSize = Get16(l + 26);
    const std::size_t localExtraSize = Get16(l + 28);
    entry->dataOffset = entry->localOffset + kLocalHeaderSize + localNameSize + localExtraSize;
    const uint64_t dataEnd = entry->dataOffset + entry->compressedSize;
    std::string localNameAndExtra;
    if (dataEnd > directoryOffset ||
        !ReadAt(source, entry->localOffset + kLocalHeaderSize, localNameSize + localExtraSize, &localNameAndExtra)) {
        return named(Message(Msg::kZipDataOutside));
    }
    const std::string localName = localNameAndExtra.substr(0, localNameSize);
    bool localUnicode = false;
    std::string localAmbiguous;
    const std::string localWrites = NameExtractorsWrite(localName, static_cast<uint16_t>(Get16(l + 6)),
                                                        localNameAndExtra.substr(localNameSize), &localUnicode,
                                                        &localAmbiguous);
    if (!localAmbiguous.empty()) return named(Message(Msg::kZipInLocalHeader, localAmbiguous));
    if (localName != headerName || localWrites != entry->name) return named(Message(Msg::kZipLocalName));
    if (Get16(l + 6) != entry->flags) {
        return named(Message(Msg::kZipLocalFlags, Hex16(Get16(l + 6)), Hex16(entry->flags)));
    }
    if (Get16(l + 8) != entry->method) return named(Message(Msg::kZipLocalMethod));
    const uint32_t localCrc = Get32(l + 14);
    const uint32_t localCompressed = Get32(l + 18);
    const uint32_t localSize = Get32(l + 22);
    // With a data descriptor the local header may leave the three at zero.
    const bool deferred =
        (entry->flags & kFlagDataDescriptor) != 0 && localCrc == 0 && localCompressed == 0 && localSize == 0;
    if (!deferred && (localCrc != entry->crc || localCompressed != entry->compressedSize || localSize != entry->size)) {
        return named(Message(Msg::kZipLocalSizes));
    }
    *span = Span(entry->localOffset, dataEnd);
    if ((entry->flags & kFlagDataDescriptor) != 0) {
        const std::size_t descriptor = DescriptorLength(source, dataEnd, directoryOffset, *entry);
        if (descriptor == 0) {
            return named(Message(Msg::kZipNoDescriptor));
        }
        span->second += descriptor;
    }
    return std::string();
}

// The entries' bytes neither overlap nor leave a gap from the archive's first byte to the central
// directory.
std::string CheckCoverage(std::vector<Span> spans, uint64_t directoryOffset) {
    std::sort(spans.begin(), spans.end());
    for (std::size_t i = 1; i < spans.size(); ++i) {
        if (spans[i].first < spans[i - 1].second) {
            return Message(Msg::kZipSharedBytes);
        }
    }
    // A reader that streams the archive (libarchive from a pipe) reads every local header it
    // meets, and one no entry of the directory covers would be unpacked unchecked.
    uint64_t covered = 0;
    for (const Span& span : spans) {
        if (span.first != covered) break;
        covered = span.second;
    }
    if (covered != directoryOffset) {
        return Message(Msg::kZipUncoveredBytes, covered);
    }
    return std::string();
}

}  // namespace

std::string Reader::Open(std::unique_ptr<Source> source) {
    source_ = std::move(source);
    entries_.clear();
    totalSize_ = 0;
    uint64_t size = 0;
    uint32_t count = 0;
    std::string why = LocateDirectory(source_.get(), &directoryOffset_, &size, &count);
    if (!why.empty()) return why;
    std::string directory;
    if (!ReadAt(source_.get(), directoryOffset_, static_cast<std::size_t>(size), &directory)) {
        return Message(Msg::kZipCannotReadArchive);
    }
    std::vector<Span> spans;
    std::size_t at = 0;
    for (uint32_t i = 0; i < count; ++i) {
        Entry entry;
        std::string headerName;
        Span span;
        why = ReadCentralRecord(directory, i, &at, &entry, &headerName);
        if (why.empty()) why = MatchLocalHeader(source_.get(), directoryOffset_, i, headerName, &entry, &span);
        if (!why.empty()) return why;
        spans.push_back(span);
        if (!entry.IsFolder()) totalSize_ += entry.size;
        entries_.push_back(entry);
    }
    if (at != directory.size()) {
        return Message(Msg::kZipMoreEntries, count);
    }
    return CheckCoverage(std::move(spans), directoryOffset_);
}

std::string Reader::Extract(const Entry& entry, const std::function<bool(const char*, std::size_t)>& sink) {
    if (source_ == nullptr) return Message(Msg::kZipNotOpen);
    std::unique_ptr<char[]> input(new char[kChunk]);
    std::unique_ptr<char[]> output(new char[kChunk]);
    z_stream z {};
    const bool inflating = entry.method == kMethodDeflated;
    if (inflating && inflateInit2(&z, -MAX_WBITS) != Z_OK) return Message(Msg::kZipCannotInflate);
    std::string why;
    uLong crc = crc32(0L, Z_NULL, 0);
    uint64_t at = entry.dataOffset;
    uint64_t left = entry.compressedSize;
    uint64_t produced = 0;
    int status = inflating ? Z_OK : Z_STREAM_END;
    while (why.empty() && left > 0) {
        const std::size_t want = static_cast<std::size_t>(std::min<uint64_t>(left, kChunk));
        if (!source_->ReadAt(at, want, input.get())) {
            why = Message(Msg::kZipCannotReadArchive);
            break;
        }
        at += want;
        left -= want;
        if (!inflating) {
            crc = crc32(crc, reinterpret_cast<const Bytef*>(input.get()), static_cast<uInt>(want));
            produced += want;
            if (!sink(input.get(), want)) why = Message(Msg::kZipCannotWrite, entry.name);
            continue;
        }
        z.next_in = reinterpret_cast<Bytef*>(input.get());
        z.avail_in = static_cast<uInt>(want);
        while (why.empty() && status != Z_STREAM_END) {
            z.next_out = reinterpret_cast<Bytef*>(output.get());
            z.avail_out = static_cast<uInt>(kChunk);
            status = inflate(&z, Z_NO_FLUSH);
            if (status == Z_BUF_ERROR) {  // no progress: it needs more input
                status = Z_OK;
                break;
            }
            if (status != Z_OK && status != Z_STREAM_END) {
                why = Message(Msg::kZipDeflatedDamaged, entry.name);
                break;
            }
            const std::size_t got = kChunk - z.avail_out;
            produced += got;
            if (produced > entry.size) {
                why = Message(Msg::kZipUnpacksLarger, entry.name);
                break;
            }
            crc = crc32(crc, reinterpret_cast<const Bytef*>(output.get()), static_cast<uInt>(got));
            if (!sink(output.get(), got)) why = Message(Msg::kZipCannotWrite, entry.name);
            if (z.avail_in == 0 && z.avail_out != 0) break;
        }
        if (why.empty() && status == Z_STREAM_END && (z.avail_in > 0 || left > 0)) {
            why = Message(Msg::kZipDataAfterStream, entry.name);
        }
    }
    if (inflating) inflateEnd(&z);
    if (why.empty() && status != Z_STREAM_END) why = Message(Msg::kZipDeflatedCut, entry.name);
    if (why.empty() && produced != entry.size) why = Message(Msg::kZipSizeDiffers, entry.name);
    if (why.empty() && static_cast<uint32_t>(crc) != entry.crc) why = Message(Msg::kZipCrcMismatch, entry.name);
    return why;
}

}  // namespace ziparchive
