/*
 * Splits a byte source (a memory buffer, a C file or a platform handle) into whitespace-separated
 * tokens by text-mode rules. NextRaw yields bytes and stops for good at the end byte, Next folds a
 * CR LF pair into LF, and Read skips whitespace and collects one token. pending_ holds the one
 * byte Next reads ahead, and ended_ makes every later read return -1.
 */
#include "settings/info_tokens.h"

int InfoTokenReader::Next() {
    const int c = NextRaw();
    if (c != '\r') return c;
    // For "\r\r\n" the second CR is held in pending_, so the result is CR then LF; a CR at the end
    // holds -1.
    const int following = NextRaw();
    if (following == '\n') return '\n';
    pending_ = following;  // a lone carriage return stays
    return c;
}

int InfoTokenReader::NextRaw() {
    if (pending_ != kNone) {
        const int c = pending_;
        pending_ = kNone;
        return c;
    }
    if (ended_) return -1;
    if (memory_ != nullptr) {
        // The whole file is the one buffer.
        if (position_ == 0 && length_ == 0) length_ = memorySize_;
        if (position_ == length_) {
            ended_ = true;
            return -1;
        }
        const unsigned char c = static_cast<unsigned char>(memory_[position_++]);
        if (c == kInfoEndByte) ended_ = true;
        return c == kInfoEndByte ? -1 : c;
    }
    if (position_ == length_) {
        position_ = 0;
        length_ = file_ != nullptr ? std::fread(buffer_, 1, sizeof buffer_, file_)
                                   : platform::ReadPart(handle_, buffer_, sizeof buffer_);
        if (length_ == 0) {
            ended_ = true;
            return -1;
        }
    }
    const unsigned char c = buffer_[position_++];
    if (c == kInfoEndByte) {
        ended_ = true;
        return -1;
    }
    return c;
}

bool InfoTokenReader::Read(InfoToken* token) {
    // The whitespace byte that ends a token is consumed with it, which changes nothing: every
    // read starts by skipping whitespace.
    int c;
    do {
        c = Next();
    } while (c >= 0 && IsInfoWhitespace(c));
    if (c < 0) return false;
    std::size_t length = 0;
    for (;;) {
        // c is already the 256th byte consumed, so the bytes after it start the next token.
        if (length == kMaxTokenLength) {
            token->text[0] = '\0';
            token->bytes = kMaxTokenLength + 1;
            token->overLong = true;
            return true;
        }
        token->text[length++] = static_cast<char>(c);
        c = Next();
        if (c < 0 || IsInfoWhitespace(c)) break;
    }
    token->text[length] = '\0';
    token->bytes = length;
    token->overLong = false;
    return true;
}
