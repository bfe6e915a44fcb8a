#include "text/windows_names.h"

#include <initializer_list>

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

}  // namespace

bool RefusedInName(char16_t unit) {
    if (unit < 0x20) return true;
    for (const char refused : {'\\', '/', ':', '*', '?', '"', '<', '>', '|'}) {
        if (unit == static_cast<char16_t>(refused)) return true;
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
