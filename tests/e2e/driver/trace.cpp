/*
 * Converts text between UTF-8, UTF-16 and code page 932 through the Windows conversion calls, and
 * builds the trace. Event accumulates one JSON object as text, key by key, until Json closes its
 * brace. Trace then writes each closed object as one line of its file and flushes after every
 * line.
 */
#include "trace.h"

#include <windows.h>

#include <cstdio>

namespace {
// Takes two calls: the first, without a buffer, returns the UTF-16 length needed, and the second
// fills a string of that size. Empty input returns at once because a zero length makes the
// conversion call fail.
std::wstring ToWide(const std::string& bytes, UINT codePage) {
    if (bytes.empty()) return std::wstring();
    const int length = MultiByteToWideChar(codePage, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(codePage, 0, bytes.data(), static_cast<int>(bytes.size()), &wide[0], length);
    return wide;
}
}  // namespace

// Uses the same two-call sizing as ToWide, and returns an empty string for empty input.
std::string WideToUtf8(const std::wstring& text) {
    if (text.empty()) return std::string();
    const int length =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &utf8[0], length, nullptr, nullptr);
    return utf8;
}

std::string Cp932ToUtf8(const std::string& bytes) { return WideToUtf8(ToWide(bytes, 932)); }

std::wstring Utf8ToWide(const std::string& text) { return ToWide(text, CP_UTF8); }

std::string JsonString(const std::string& utf8) {
    std::string out = "\"";
    for (const char c : utf8) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (byte < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

Event::Event(const char* kind) : json_("{\"ev\":" + JsonString(kind)) {}

// The value is appended verbatim after a comma. Keys are not checked, so adding one twice writes
// it twice.
Event& Event::AddRaw(const char* key, const std::string& json) {
    json_ += "," + JsonString(key) + ":" + json;
    return *this;
}

Event& Event::Add(const char* key, const std::string& utf8) { return AddRaw(key, JsonString(utf8)); }

Event& Event::Add(const char* key, int64_t number) { return AddRaw(key, std::to_string(number)); }

Event& Event::Add(const char* key, bool value) { return AddRaw(key, value ? "true" : "false"); }

// Appends the closing brace only on the first call, so a repeated call returns the same text.
const std::string& Event::Json() {
    if (!closed_) {
        json_ += "}";
        closed_ = true;
    }
    return json_;
}

bool Trace::Open(const std::wstring& path) {
    Close();
    file_ = _wfopen(path.c_str(), L"wb");
    return file_ != nullptr;
}

void Trace::Close() {
    if (file_ != nullptr) std::fclose(file_);
    file_ = nullptr;
}

// A trace that failed to open or was closed drops events without a sign.
void Trace::Write(Event& event) {
    if (file_ == nullptr) return;
    std::fputs(event.Json().c_str(), file_);
    std::fputc('\n', file_);
    std::fflush(file_);
}

Trace::~Trace() { Close(); }
