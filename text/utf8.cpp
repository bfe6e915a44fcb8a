/*
 * Converts text between UTF-8, UTF-16 and the program's code page 932 form with escapes. UTF-8
 * becomes program text through WideFromUtf8, which checks each character with Utf8Sequence, and
 * then FromWide. Program text goes back through ToWide and then Utf8FromWide. Characters above
 * U+FFFF are split into surrogate pairs on the way into UTF-16 and joined again on the way out.
 */
#include "text/utf8.h"

#include <cstdint>
#include <vector>

#include "text/text.h"

namespace text {

bool IsAscii(const std::string& text) {
    for (const char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return true;
}

std::string Utf8FromWide(const std::u16string& wide) {
    std::string out;
    for (std::size_t i = 0; i < wide.size(); ++i) {
        uint32_t c = wide[i];
        // A high surrogate followed by a low one is one character, and i steps past the low unit:
        // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 && wide[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (wide[++i] - 0xDC00);
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::size_t Utf8Sequence(const unsigned char* p, std::size_t n, char32_t* c) {
    if (n == 0) return 0;
    const unsigned char lead = p[0];
    std::size_t extra = 0;
    char32_t value = 0;
    if (lead < 0x80) {
        value = lead;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        extra = 1;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        extra = 2;
        value = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        extra = 3;
        value = lead & 0x07;
    } else {
        return 0;
    }
    // A sequence that needs more bytes than n holds is cut short and returns 0. An ASCII byte has
    // no extra bytes, so it passes the loop and returns 1.
    if (extra >= n) return extra == 0 ? 1 : 0;
    for (std::size_t k = 1; k <= extra; ++k) {
        if ((p[k] & 0xC0) != 0x80) return 0;
        value = (value << 6) | (p[k] & 0x3F);
    }
    // Overlong forms, surrogates and values beyond Unicode are no UTF-8.
    if ((extra == 2 && value < 0x800) || (extra == 3 && (value < 0x10000 || value > 0x10FFFF)) ||
        (value >= 0xD800 && value <= 0xDFFF)) {
        return 0;
    }
    *c = value;
    return extra + 1;
}

bool WideFromUtf8(const std::string& utf8, std::u16string* wide) {
    wide->clear();
    const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
    const std::size_t n = utf8.size();
    for (std::size_t i = 0; i < n;) {
        char32_t c = 0;
        const std::size_t length = Utf8Sequence(p + i, n - i, &c);
        if (length == 0) return false;
        // This reverses the pairing in Utf8FromWide: 0x1F600 less 0x10000 is 0xF600, which gives
        // 0xD800 + 0x3D and 0xDC00 + 0x200.
        if (c >= 0x10000) {
            c -= 0x10000;
            *wide += static_cast<char16_t>(0xD800 + (c >> 10));
            *wide += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        } else {
            *wide += static_cast<char16_t>(c);
        }
        i += length;
    }
    return true;
}

bool ProgramFromUtf8(const std::string& utf8, std::string* program) {
    std::u16string wide;
    if (!WideFromUtf8(utf8, &wide)) return false;
    // Code page 932 takes at most two bytes a unit, an escape four.
    std::vector<char> buffer(wide.size() * kEscapeSize + 1);
    if (!FromWide(wide.c_str(), buffer.data(), buffer.size())) return false;
    program->assign(buffer.data());
    return true;
}

std::string Utf8FromProgram(const std::string& program) {
    // A program text of n bytes never needs more than n units, and the extra unit holds the
    // terminator.
    std::vector<char16_t> wide(program.size() + 1);
    const std::size_t units = ToWide(program.c_str(), wide.data(), wide.size());
    // units leaves out the terminator, so the string holds only the converted text.
    return Utf8FromWide(std::u16string(wide.data(), units));
}

}  // namespace text
