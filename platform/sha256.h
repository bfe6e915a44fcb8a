// SHA-256 (FIPS 180-4), the project's own, for the worlds without the system's: the publisher's
// tool (the sum of the archive it writes, the payload record) and the host's test double. The
// updater on Windows hashes with the system's CryptoAPI.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace hashing {

class Sha256 {
public:
    Sha256();
    void Add(const void* bytes, std::size_t size);
    // The sum in 64 lowercase hex digits; the object is spent afterwards.
    std::string HexDigest();
    // The sum's 32 bytes; the object is spent afterwards.
    void Digest(unsigned char out[32]);
    // The sum of bytes in one call.
    static void Of(const void* bytes, std::size_t size, unsigned char out[32]) {
        Sha256 hash;
        hash.Add(bytes, size);
        hash.Digest(out);
    }

private:
    void Block(const unsigned char* block);

    uint32_t state_[8];
    unsigned char pending_[64] = {};
    std::size_t pendingSize_ = 0;
    uint64_t total_ = 0;
};

}  // namespace hashing
