// The update archive's reader: any bytes as an archive, every entry it accepts extracted to a
// sink. An archive it opens has entries whose data lies inside it, behind the local header, and
// each extraction gives at most the entry's stated size.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "tools/preflight/zip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    ziparchive::Reader reader;
    if (!reader.Open(ziparchive::MemorySource(std::string(reinterpret_cast<const char*>(data), size))).empty()) return 0;
    uint64_t total = 0;
    for (const ziparchive::Entry& entry : reader.entries()) {
        if (entry.name.empty() || entry.dataOffset + entry.compressedSize > size) std::abort();
        if (!entry.IsFolder()) total += entry.size;
        uint64_t written = 0;
        const std::string why = reader.Extract(entry, [&](const char*, std::size_t n) {
            written += n;
            return true;
        });
        if (written > entry.size || (why.empty() && written != entry.size)) std::abort();
    }
    if (total != reader.TotalSize()) std::abort();
    return 0;
}
