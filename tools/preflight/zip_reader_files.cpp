// The archive reader's ties to the file system: archives read from files, entries written to
// files. Apart, so that the reader itself runs over bytes in memory too (its fuzz target).
#include "tools/preflight/zip.h"

#include <utility>

#include "tools/preflight/messages.h"
#include "tools/preflight/tree_io.h"

namespace ziparchive {

using preflight::Message;
using preflight::Msg;

namespace {

class FileBytes : public Source {
public:
    bool Open(const std::string& path) { return file_.OpenForReading(path) && file_.Length(&length_); }
    uint64_t Length() const override { return length_; }
    bool ReadAt(uint64_t offset, std::size_t size, char* out) override {
        return offset <= length_ && size <= length_ - offset && file_.Seek(offset) &&
               (size == 0 || file_.Read(out, size) == static_cast<long long>(size));
    }

private:
    treeio::File file_;
    uint64_t length_ = 0;
};

}  // namespace

std::unique_ptr<Source> FileSource(const std::string& path) {
    std::unique_ptr<FileBytes> file(new FileBytes);
    if (!file->Open(path)) return nullptr;
    return file;
}

std::string Reader::Open(const std::string& zipPath) {
    std::unique_ptr<Source> source = FileSource(zipPath);
    if (source == nullptr) return Message(Msg::kZipCannotRead, zipPath);
    return Open(std::move(source));
}

std::string Reader::Extract(const Entry& entry, const std::string& to) {
    treeio::File out;
    if (!out.CreateNew(to)) return Message(Msg::kZipCannotCreate, to);
    bool written = true;
    std::string why = Extract(entry, [&](const char* bytes, std::size_t size) { return written = out.Write(bytes, size); });
    if (!written) why = Message(Msg::kZipCannotWrite, to);
    if (!out.Close() && why.empty()) why = Message(Msg::kZipCannotWrite, to);
    if (!why.empty()) treeio::RemoveFile(to);
    return why;
}

}  // namespace ziparchive
