// The host builds' code page tables, generated at build time from glibc's iconv
// (tools/code_page_tables), so that the publisher's tool on Linux needs no iconv modules where it
// runs. Used by code_page_table.cpp only.
#pragma once

#include <cstddef>
#include <cstdint>

namespace text::codepage::tables {

// A unit no table holds: "no character" in the pair rows.
constexpr char16_t kNoUnit = 0xFFFF;
// leadRow's value for a byte that starts no pair.
constexpr std::uint8_t kNotLead = 0xFF;

// One unit's exact form: one byte (code < 0x100) or a lead and a trail byte (lead << 8 | trail).
struct EncodedUnit {
    char16_t unit;
    std::uint16_t code;
};

struct Table {
    unsigned codePage;
    const char16_t* single;        // 256 units: each byte read on its own
    const std::uint8_t* leadRow;   // 256 rows of pairs, kNotLead; nullptr for a single-byte code page
    const char16_t (*pairs)[256];  // pairs[leadRow[lead]][trail], kNoUnit where no character
    const EncodedUnit* encoded;    // ascending by unit
    std::size_t encodedCount;
};

extern const Table kTables[];
extern const std::size_t kTableCount;

}  // namespace text::codepage::tables
