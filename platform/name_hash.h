// The hash behind platform::FileNameHash in every world: FNV-1a, over bytes the world has already
// brought to the form in which its file system compares names.
#pragma once

#include <cstddef>
#include <cstdint>

inline uint32_t NameHashOf(const void* data, std::size_t size) {
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    uint32_t hash = 2166136261u;
    for (std::size_t i = 0; i < size; ++i) hash = (hash ^ bytes[i]) * 16777619u;
    return hash;
}
