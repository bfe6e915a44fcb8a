#include "text/text.h"

#include "text/code_page.h"

namespace text {

namespace {

bool IsLeadByte(unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }

bool IsContinuation(unsigned char c, unsigned char mask) { return (c & mask) == 0x80; }

// The three bytes after the escape byte, as far as the text goes: the count of those that are
// escape bytes before the first that is not (a zero ends the text).
int ContinuationCount(const unsigned char* p) {
    if (!IsContinuation(p[1], 0xF0)) return 0;
    if (!IsContinuation(p[2], 0xC0)) return 1;
    if (!IsContinuation(p[3], 0xC0)) return 2;
    return 3;
}

bool IsEscapeAt(const unsigned char* p) { return p[0] == kEscapeByte && ContinuationCount(p) == 3; }

// An escape cut short by the end of the text.
bool IsCutEscapeAt(const unsigned char* p) {
    if (p[0] != kEscapeByte) return false;
    const int count = ContinuationCount(p);
    return count < 3 && p[1 + count] == '\0';
}

char16_t EscapedUnit(const unsigned char* p) {
    return static_cast<char16_t>(((p[1] & 0x0F) << 12) | ((p[2] & 0x3F) << 6) | (p[3] & 0x3F));
}

void WriteEscape(char16_t unit, char* out) {
    out[0] = static_cast<char>(kEscapeByte);
    out[1] = static_cast<char>(0x80 | (unit >> 12));
    out[2] = static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (unit & 0x3F));
}

std::size_t WideLength(const char16_t* wide) {
    std::size_t n = 0;
    while (wide[n] != 0) ++n;
    return n;
}

}  // namespace

std::size_t ToWide(const char* text, char16_t* out, std::size_t outSize) {
    if (out == nullptr || outSize == 0) return 0;
    std::size_t written = 0;
    const std::size_t room = outSize - 1;
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    while (*p != '\0' && written < room) {
        if (IsEscapeAt(p)) {
            out[written++] = EscapedUnit(p);
            p += kEscapeSize;
            continue;
        }
        if (IsCutEscapeAt(p)) break;
        // Code page 932 holds ASCII as itself: most paths convert without a call.
        if (*p < 0x80) {
            out[written++] = *p++;
            continue;
        }
        // A run of code page 932 up to the next ASCII character or escape, in whole characters:
        // each character of code page 932, one byte or two, is one UTF-16 unit.
        const unsigned char* run = p;
        std::size_t length = 0;
        std::size_t units = 0;
        while (p[length] >= 0x80 && !IsEscapeAt(p + length) && !IsCutEscapeAt(p + length) && units < room - written) {
            length += IsLeadByte(p[length]) && p[length + 1] != '\0' ? 2 : 1;
            ++units;
        }
        if (length == 0) break;  // the next character does not fit
        const std::size_t decoded = codepage::Decode(codepage::kJapanese, reinterpret_cast<const char*>(run), length, out + written, room - written);
        if (decoded == 0) break;
        written += decoded;
        p += length;
    }
    out[written] = 0;
    return written;
}

bool FromWide(const char16_t* wide, char* out, std::size_t outSize) {
    if (out == nullptr || outSize == 0) return false;
    out[0] = '\0';
    const std::size_t length = WideLength(wide);
    if (length == 0) return true;

    // Code page 932 holds ASCII as itself, and the unit-by-unit conversion below writes it without
    // a call: most paths and names need none. Other text mostly converts as a whole.
    bool ascii = true;
    for (std::size_t i = 0; i < length; ++i) ascii &= wide[i] < 0x80;
    if (!ascii) {
        const std::size_t bytes = codepage::EncodeExact(codepage::kJapanese, wide, length, out, outSize - 1);
        bool hasEscapeByte = false;
        for (std::size_t i = 0; i < bytes; ++i) hasEscapeByte |= static_cast<unsigned char>(out[i]) == kEscapeByte;
        if (bytes > 0 && !hasEscapeByte) {
            out[bytes] = '\0';
            return true;
        }
    }

    // Unit by unit: what code page 932 cannot hold exactly (or would write as the escape byte
    // itself, U+F8F1) is escaped.
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < length; ++i) {
        char encoded[2] = {static_cast<char>(wide[i]), 0};
        std::size_t size = wide[i] < 0x80 ? 1 : codepage::EncodeExact(codepage::kJapanese, wide + i, 1, encoded, sizeof encoded);
        if (size == 1 && static_cast<unsigned char>(encoded[0]) == kEscapeByte) size = 0;
        const std::size_t needed = size == 0 ? kEscapeSize : size;
        if (bytes + needed > outSize - 1) {
            out[0] = '\0';
            return false;
        }
        if (size == 0) {
            WriteEscape(wide[i], out + bytes);
        } else {
            for (std::size_t k = 0; k < size; ++k) out[bytes + k] = encoded[k];
        }
        bytes += needed;
    }
    out[bytes] = '\0';
    return true;
}

bool IsKnownCodePage(unsigned codePage) {
    // The ANSI code pages of Windows' languages; the OEM ones (437, 850, ...) are no system's.
    const bool system = codePage == 874 || codePage == 932 || codePage == 936 || codePage == 949 ||
                        codePage == 950 || (codePage >= 1250 && codePage <= 1258) || codePage == 65001;
    char16_t unit = 0;
    return system && codepage::Decode(codePage, "A", 1, &unit, 1) == 1 && unit == u'A';
}

bool SystemCodePageForm(const char* text, unsigned codePage, char* out, std::size_t outSize) {
    if (out == nullptr || outSize == 0) return false;
    out[0] = '\0';
    if (codePage == codepage::kJapanese || HasEscape(text)) return false;
    std::size_t length = 0;
    bool ascii = true;
    for (; text[length] != '\0'; ++length) ascii &= static_cast<unsigned char>(text[length]) < 0x80;
    if (ascii || length >= kTextBufferSize) return false;
    char16_t wide[kWideBufferSize];
    const std::size_t units = codepage::Decode(codePage, text, length, wide, kWideBufferSize - 1);
    if (units == 0) return false;
    wide[units] = 0;
    // Bytes the system's code page cannot carry (a lone lead byte, an undefined pair) never made a
    // name that reads back as them: no byte-string program reaches such a name under this form.
    char back[kTextBufferSize];
    if (codepage::EncodeExact(codePage, wide, units, back, sizeof back) != length) return false;
    for (std::size_t i = 0; i < length; ++i) {
        if (back[i] != text[i]) return false;
    }
    if (!FromWide(wide, out, outSize)) return false;
    for (std::size_t i = 0; i <= length; ++i) {
        if (out[i] != text[i]) return true;
    }
    out[0] = '\0';  // the same name (a code page that reads these bytes as code page 932 does)
    return false;
}

bool HasEscape(const char* text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    while (*p != '\0') {
        if (IsEscapeAt(p)) return true;
        p += IsLeadByte(*p) && p[1] != '\0' ? 2 : 1;
    }
    return false;
}

long LastSeparator(const char* path) {
    const auto* start = reinterpret_cast<const unsigned char*>(path);
    long last = -1;
    for (const unsigned char* p = start; *p != '\0';) {
        if (*p == '\\') last = static_cast<long>(p - start);
        // A character's second byte may be 0x5C, and an escape's bytes may look like lead bytes.
        p += IsEscapeAt(p) ? 4 : IsLeadByte(*p) && p[1] != '\0' ? 2 : 1;
    }
    return last;
}

bool EqualsIgnoringAsciiCase(const char* a, const char* b) {
    for (;; ++a, ++b) {
        const char x = FoldAsciiCase(*a);
        if (x != FoldAsciiCase(*b)) return false;
        if (x == '\0') return true;
    }
}

}  // namespace text
