// The tokens of info.txt, as the setting reader sees them. Also used by tools that must read the
// file exactly as the updater does.
#pragma once

#include <cstddef>
#include <cstdio>

#include "platform/platform.h"
#include "settings/settings.h"

// The reader's whitespace (0x09 to 0x0D and 0x20): what separates tokens, so no value holds it.
inline bool IsInfoWhitespace(int c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); }
// The byte that ends info.txt for the reader, wherever it stands.
constexpr int kInfoEndByte = 0x1A;

struct InfoToken {
    char text[kMaxTokenLength + 1];  // zero-terminated; a zero byte in the file ends it early
    std::size_t bytes;               // bytes of the file the token took (whitespace excluded)
    bool overLong;                   // more than kMaxTokenLength bytes: text is empty
};

// Reads a file opened in raw mode by the text-mode rules, so that every build reads the same
// file the same way: a carriage return right before a line feed is dropped, and byte 0x1A ends
// the file. Whitespace is 0x09 to 0x0D and 0x20.
class InfoTokenReader {
public:
    // A file opened through the C runtime (the tools, the fuzz target), or through the platform.
    explicit InfoTokenReader(std::FILE* file) : file_(file) {}
    explicit InfoTokenReader(platform::ReadHandle file) : handle_(file) {}
    // Bytes held in memory: the file as read once, so that the bytes read are the bytes checked.
    InfoTokenReader(const char* bytes, std::size_t size) : memory_(bytes), memorySize_(size) {}
    InfoTokenReader(const InfoTokenReader&) = delete;
    InfoTokenReader& operator=(const InfoTokenReader&) = delete;

    // The next token; false at the end of the file. A token longer than kMaxTokenLength is not
    // taken: its first kMaxTokenLength + 1 bytes are consumed and an empty token stands in their
    // place; the bytes after them are read as the next token.
    bool Read(InfoToken* token);

private:
    static constexpr int kNone = -2;
    int Next();
    int NextRaw();

    std::FILE* file_ = nullptr;
    platform::ReadHandle handle_ = nullptr;
    const char* memory_ = nullptr;
    std::size_t memorySize_ = 0;
    unsigned char buffer_[16 * 1024] = {};
    std::size_t position_ = 0;
    std::size_t length_ = 0;
    int pending_ = kNone;
    bool ended_ = false;
};

// A token that begins with "//" where a key is expected.
inline bool IsCommentToken(const InfoToken& token) { return token.text[0] == '/' && token.text[1] == '/'; }
