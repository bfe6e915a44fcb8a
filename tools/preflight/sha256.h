// SHA-256 (FIPS 180-4), so that the tool can print the sum of the archive it wrote for a
// publisher to publish, and a mirror or a player can compare it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace preflight {

class Sha256 {
public:
    Sha256();
    void Add(const void* bytes, std::size_t size);
    // The sum in 64 lowercase hex digits; the object is spent afterwards.
    std::string HexDigest();

private:
    void Block(const unsigned char* block);

    uint32_t state_[8];
    unsigned char pending_[64];
    std::size_t pendingSize_ = 0;
    uint64_t total_ = 0;
};

}  // namespace preflight
