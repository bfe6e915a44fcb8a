// Writes the code page tables of the host builds (text/code_page_tables.h) from this system's
// iconv: each system code page of Windows read byte by byte and pair by pair, and each UTF-16 unit's
// exact form. A code page's text is read token by token (a pair where its lead byte and the next
// make one, else one byte), so these answers are the whole conversion.
//
//   generate OUTPUT.cpp
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "text/code_page_tables.h"
#include "tools/code_page_tables/code_page_iconv.h"

namespace {

// Windows' system (ANSI) code pages. 65001 is UTF-8, converted without a table.
constexpr unsigned kCodePages[] = {874, 932, 936, 949, 950, 1250, 1251, 1252, 1253, 1254, 1255, 1256, 1257, 1258};

bool IsDoubleByte(unsigned codePage) { return codePage >= 932 && codePage <= 950; }

using text::codepage::tables::kNoUnit;

struct Generated {
    std::string text;
    bool ok = true;
};

void Hex(std::string* out, unsigned value, int digits) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "0x%0*X", digits, value);
    *out += buffer;
}

void Units(std::string* out, const char16_t* units, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        *out += (i % 12 == 0) ? "\n    " : " ";
        Hex(out, units[i], 4);
        *out += ",";
    }
    *out += "\n";
}

// One code page's tables, named by its number.
void Emit(unsigned codePage, Generated* g) {
    const std::string n = std::to_string(codePage);
    char16_t single[256];
    for (unsigned b = 0; b < 256; ++b) {
        const char byte = static_cast<char>(b);
        if (codepage_iconv::Decode(codePage, &byte, 1, &single[b], 1) != 1 || single[b] == kNoUnit) {
            std::fprintf(stderr, "generate: code page %u: byte 0x%02X reads as no one unit\n", codePage, b);
            g->ok = false;
            return;
        }
    }
    g->text += "constexpr char16_t kSingle" + n + "[256] = {";
    Units(&g->text, single, 256);
    g->text += "};\n";

    unsigned rows = 0;
    if (IsDoubleByte(codePage)) {
        std::vector<char16_t> pairs;
        unsigned char leadRow[256];
        std::memset(leadRow, 0xFF, sizeof leadRow);
        for (unsigned lead = 0x80; lead < 256; ++lead) {
            char16_t row[256];
            bool any = false;
            for (unsigned trail = 0; trail < 256; ++trail) {
                const char bytes[2] = {static_cast<char>(lead), static_cast<char>(trail)};
                char16_t unit[2];
                row[trail] = codepage_iconv::Decode(codePage, bytes, 2, unit, 2) == 1 ? unit[0] : kNoUnit;
                any |= row[trail] != kNoUnit;
            }
            if (!any) continue;
            leadRow[lead] = static_cast<unsigned char>(rows++);
            pairs.insert(pairs.end(), row, row + 256);
        }
        g->text += "constexpr std::uint8_t kLeadRow" + n + "[256] = {";
        for (unsigned b = 0; b < 256; ++b) {
            g->text += (b % 16 == 0) ? "\n    " : " ";
            Hex(&g->text, leadRow[b], 2);
            g->text += ",";
        }
        g->text += "\n};\nconstexpr char16_t kPairs" + n + "[][256] = {\n";
        for (unsigned r = 0; r < rows; ++r) {
            g->text += "{";
            Units(&g->text, pairs.data() + 256 * r, 256);
            g->text += "},\n";
        }
        g->text += "};\n";
    }

    g->text += "constexpr EncodedUnit kEncoded" + n + "[] = {";
    std::size_t count = 0;
    for (unsigned u = 0; u < 0x10000; ++u) {
        const char16_t unit = static_cast<char16_t>(u);
        unsigned char bytes[4];
        const std::size_t length = codepage_iconv::EncodeExact(codePage, &unit, 1, reinterpret_cast<char*>(bytes), sizeof bytes);
        if (length == 0) continue;
        if (length > 2) {
            std::fprintf(stderr, "generate: code page %u: U+%04X takes %zu bytes\n", codePage, u, length);
            g->ok = false;
            return;
        }
        const unsigned code = length == 1 ? bytes[0] : (bytes[0] << 8 | bytes[1]);
        g->text += (count % 6 == 0) ? "\n    " : " ";
        g->text += "{";
        Hex(&g->text, u, 4);
        g->text += ", ";
        Hex(&g->text, code, 4);
        g->text += "},";
        ++count;
    }
    g->text += "\n};\n";
    if (IsDoubleByte(codePage)) {
        g->text += "constexpr Table kTable" + n + "{" + n + ", kSingle" + n + ", kLeadRow" + n + ", kPairs" + n;
    } else {
        g->text += "constexpr Table kTable" + n + "{" + n + ", kSingle" + n + ", nullptr, nullptr";
    }
    g->text += ", kEncoded" + n + ", " + std::to_string(count) + "};\n\n";
}

}  // namespace

int main(int argc, char** argv) {
    // An option is no output file: "--help" would otherwise become a 2 MB file of that name.
    if (argc != 2 || argv[1][0] == '-') {
        std::fprintf(stderr, "usage: generate OUTPUT.cpp\n");
        return 2;
    }
    Generated g;
    g.text = "// Generated at build time from this system's iconv by tools/code_page_tables/generate.cpp.\n"
             "#include \"text/code_page_tables.h\"\n\nnamespace text::codepage::tables {\n\nnamespace {\n\n";
    for (const unsigned codePage : kCodePages) Emit(codePage, &g);
    if (!g.ok) return 1;
    g.text += "}  // namespace\n\nconst Table kTables[] = {";
    for (const unsigned codePage : kCodePages) g.text += "kTable" + std::to_string(codePage) + ", ";
    g.text += "};\nconst std::size_t kTableCount = sizeof kTables / sizeof kTables[0];\n\n}  // namespace text::codepage::tables\n";
    // Written whole under another name and then renamed, so that a failed run leaves no half table.
    const std::string temporary = std::string(argv[1]) + ".part";
    std::FILE* out = std::fopen(temporary.c_str(), "wb");
    if (out == nullptr) {
        std::perror(temporary.c_str());
        return 1;
    }
    const bool written = std::fwrite(g.text.data(), 1, g.text.size(), out) == g.text.size();
    if (std::fclose(out) != 0 || !written || std::rename(temporary.c_str(), argv[1]) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}
