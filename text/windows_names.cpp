#include "text/windows_names.h"

#include <initializer_list>

#include "text/text.h"
#include "text/utf8.h"

namespace text {

namespace {

char16_t AsciiUpper(char16_t unit) { return unit >= u'a' && unit <= u'z' ? static_cast<char16_t>(unit - 0x20) : unit; }

bool StartsWith(const char16_t* name, const char* prefix) {
    for (std::size_t i = 0; prefix[i] != '\0'; ++i) {
        if (AsciiUpper(name[i]) != static_cast<char16_t>(prefix[i])) return false;
    }
    return true;
}

// The device names: CON, PRN, AUX, NUL, and COM and LPT with a digit 0-9 or a superscript 1-3.
// The stem is the name up to its first dot, less the blanks before that dot ("CON .txt" opens
// the console too).
bool IsDeviceStem(const char16_t* name, std::size_t length) {
    std::size_t stem = 0;
    while (stem < length && name[stem] != u'.') ++stem;
    while (stem > 0 && name[stem - 1] == u' ') --stem;
    if (stem == 3) {
        for (const char* device : {"CON", "PRN", "AUX", "NUL"}) {
            if (StartsWith(name, device)) return true;
        }
        return false;
    }
    if (stem != 4 || (!StartsWith(name, "COM") && !StartsWith(name, "LPT"))) return false;
    const char16_t digit = name[3];
    return (digit >= u'0' && digit <= u'9') || digit == u'\u00B9' || digit == u'\u00B2' || digit == u'\u00B3';
}

// Runs of units that fold: every step-th unit from first to last maps to unit + delta. Printed by
// scripts/name_case_table.py from Unicode's simple upper-case mapping, which Windows' table
// follows in these blocks.
struct CaseRun {
    char16_t first;
    char16_t last;
    int step;
    int delta;
};
const CaseRun kCaseRuns[] = {
    {0x0061, 0x007A, 1, -32},
    {0x00E0, 0x00F6, 1, -32},
    {0x00F8, 0x00FE, 1, -32},
    {0x00FF, 0x00FF, 1, 121},
    {0x0101, 0x012F, 2, -1},
    {0x0133, 0x0137, 2, -1},
    {0x013A, 0x0148, 2, -1},
    {0x014B, 0x0177, 2, -1},
    {0x017A, 0x017E, 2, -1},
    {0x0371, 0x0373, 2, -1},
    {0x0377, 0x0377, 1, -1},
    {0x037B, 0x037D, 1, 130},
    {0x03AC, 0x03AC, 1, -38},
    {0x03AD, 0x03AF, 1, -37},
    {0x03B1, 0x03C1, 1, -32},
    {0x03C2, 0x03C2, 1, -31},
    {0x03C3, 0x03CB, 1, -32},
    {0x03CC, 0x03CC, 1, -64},
    {0x03CD, 0x03CE, 1, -63},
    {0x03D0, 0x03D0, 1, -62},
    {0x03D1, 0x03D1, 1, -57},
    {0x03D5, 0x03D5, 1, -47},
    {0x03D6, 0x03D6, 1, -54},
    {0x03D7, 0x03D7, 1, -8},
    {0x03D9, 0x03EF, 2, -1},
    {0x03F0, 0x03F0, 1, -86},
    {0x03F1, 0x03F1, 1, -80},
    {0x03F2, 0x03F2, 1, 7},
    {0x03F3, 0x03F3, 1, -116},
    {0x03F5, 0x03F5, 1, -96},
    {0x03F8, 0x03F8, 1, -1},
    {0x03FB, 0x03FB, 1, -1},
    {0x0430, 0x044F, 1, -32},
    {0x0450, 0x045F, 1, -80},
    {0x0461, 0x0481, 2, -1},
    {0x048B, 0x04BF, 2, -1},
    {0x04C2, 0x04CE, 2, -1},
    {0x04CF, 0x04CF, 1, -15},
    {0x04D1, 0x04FF, 2, -1},
    {0xFF41, 0xFF5A, 1, -32},
};

}  // namespace

char16_t FoldNameUnit(char16_t unit) {
    for (const CaseRun& run : kCaseRuns) {
        if (unit < run.first) break;
        if (unit <= run.last && (unit - run.first) % run.step == 0) return static_cast<char16_t>(unit + run.delta);
    }
    return unit;
}

std::u16string FoldedProgramName(const std::string& name) {
    // Every character, one byte, two or an escape, is one unit at most.
    std::u16string wide(name.size() + 1, u'\0');
    wide.resize(ToWide(name.c_str(), &wide[0], wide.size()));
    for (char16_t& unit : wide) unit = FoldNameUnit(unit);
    return wide;
}

std::string FoldedUtf8Name(const std::string& utf8) {
    std::u16string wide;
    if (!WideFromUtf8(utf8, &wide)) {
        std::string out = utf8;
        for (char& c : out) c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
        return out;
    }
    for (char16_t& unit : wide) unit = FoldNameUnit(unit);
    return Utf8FromWide(wide);
}

bool RefusedInName(char16_t unit) {
    if (unit < 0x20) return true;
    for (const char refused : {'\\', '/', ':', '*', '?', '"', '<', '>', '|'}) {
        if (unit == static_cast<char16_t>(refused)) return true;
    }
    return false;
}

bool IsShellWrittenName(const char16_t* name, std::size_t length) {
    static const char16_t* const kShellNames[] = {u"DESKTOP.INI", u"THUMBS.DB"};
    for (const char16_t* shell : kShellNames) {
        std::size_t i = 0;
        while (i < length && shell[i] != u'\0' && FoldNameUnit(name[i]) == shell[i]) ++i;
        if (i == length && shell[i] == u'\0') return true;
    }
    return false;
}

bool WindowsRefusesName(const char16_t* name, std::size_t length) {
    if (length == 0 || name[length - 1] == u'.' || name[length - 1] == u' ') return true;
    for (std::size_t i = 0; i < length; ++i) {
        if (RefusedInName(name[i])) return true;
    }
    return IsDeviceStem(name, length);
}

}  // namespace text
