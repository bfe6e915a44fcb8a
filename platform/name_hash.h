// The hash behind platform::FileNameHash in every world: FNV-1a, over bytes the world has already
// brought to the form in which its file system compares names.
#pragma once

#include <cstddef>
#include <cstdint>

inline uint64_t NameHashOf(const void* data, std::size_t size) {
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    uint64_t hash = 14695981039346656037u;
    for (std::size_t i = 0; i < size; ++i) hash = (hash ^ bytes[i]) * 1099511628211u;
    return hash;
}
