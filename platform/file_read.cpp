// Reading a file whole through the C runtime, the same in every world: only where a path leads
// differs (OpenForReading, one for each world).
#include <cerrno>
#include <cstdio>
#include <string>

#include "platform/platform.h"

namespace platform {

namespace {
std::FILE* AsFile(ReadHandle file) { return reinterpret_cast<std::FILE*>(file); }
}  // namespace

std::size_t ReadPart(ReadHandle file, void* into, std::size_t size) { return std::fread(into, 1, size, AsFile(file)); }

bool ReadBrokeOff(ReadHandle file) { return std::ferror(AsFile(file)) != 0; }

long LengthForReading(ReadHandle file, int* error) {
    std::fseek(AsFile(file), 0, SEEK_END);
    const long length = std::ftell(AsFile(file));
    if (length < 0) {
        *error = errno;
        return length;
    }
    std::fseek(AsFile(file), 0, SEEK_SET);
    return length;
}

void CloseForReading(ReadHandle file) { std::fclose(AsFile(file)); }

bool ReadWholeFile(const char* path, std::string* bytes, std::size_t limit) {
    const ReadHandle file = OpenForReading(path);
    if (file == nullptr) return false;
    char part[64 * 1024];
    std::size_t read = 0;
    while ((read = ReadPart(file, part, sizeof part)) > 0 && bytes->size() <= limit) bytes->append(part, read);
    const bool ok = !ReadBrokeOff(file);
    CloseForReading(file);
    return ok;
}

ReadHandle OpenFileForReading(const char* hostPath) {
    return reinterpret_cast<ReadHandle>(std::fopen(hostPath, "rb"));
}

}  // namespace platform
