// Payload record reader: any bytes. A record it accepts holds sorted, distinct paths of 1 to 1023
// bytes without control bytes, and written again it gives the same bytes back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "namelist/payload_record.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    std::vector<RecordEntry> entries;
    if (!ParsePayloadRecord(bytes, &entries)) return 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::string& path = entries[i].path;
        if (path.empty() || path.size() > 1023) std::abort();
        for (unsigned char c : path) {
            if (c < 0x20 || c == 0x7F) std::abort();
        }
        if (i > 0 && !(entries[i - 1].path < path)) std::abort();
    }
    if (FormatPayloadRecord(entries) != bytes) std::abort();
    std::size_t at = 0;
    FindCommitment(bytes, &at);
    return 0;
}
