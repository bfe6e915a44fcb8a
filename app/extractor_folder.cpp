#include "app/extractor_folder.h"

#include <cstddef>
#include <cstring>

#include <string>

#include "text/windows_names.h"
#include "text/text.h"

namespace {

bool StartsWithIgnoringAsciiCase(const char* text, std::size_t length, const char* prefix) {
    const std::size_t prefixLength = std::strlen(prefix);
    if (length < prefixLength) return false;
    for (std::size_t i = 0; i < prefixLength; ++i) {
        if (text::FoldAsciiCase(text[i]) != text::FoldAsciiCase(prefix[i])) return false;
    }
    return true;
}

// One folder name: Explorer's "Temp<digits>_<archive name>" (the archive's name ends in ".zip"
// and more), 7-Zip's "7zO<...>" (opened) and "7zE<...>" (extracted for a drag), WinRAR's
// "Rar$EX<...>" and "Rar$DI<...>".
bool IsExtractorFolderName(const char* name, std::size_t length) {
    if (StartsWithIgnoringAsciiCase(name, length, "Temp")) {
        std::size_t i = 4;
        const std::size_t digitsFrom = i;
        while (i < length && name[i] >= '0' && name[i] <= '9') ++i;
        return i > digitsFrom && i + 1 < length && name[i] == '_';
    }
    return (StartsWithIgnoringAsciiCase(name, length, "7zO") || StartsWithIgnoringAsciiCase(name, length, "7zE") ||
            StartsWithIgnoringAsciiCase(name, length, "Rar$EX") || StartsWithIgnoringAsciiCase(name, length, "Rar$DI")) &&
           length > 3;
}

std::size_t WithoutTrailingBackslash(const char* path) {
    std::size_t length = std::strlen(path);
    while (length > 0 && path[length - 1] == '\\') --length;
    return length;
}

}  // namespace

bool IsExtractorTemporaryFolder(const char* working, const char* temporary) {
    const std::size_t temporaryLength = WithoutTrailingBackslash(temporary);
    const std::size_t workingLength = WithoutTrailingBackslash(working);
    if (temporaryLength == 0 || workingLength <= temporaryLength + 1) return false;
    // The temporary folder's path is compared as Windows compares names (a drive letter's or a
    // user name's case may differ), character by character: folding bytes would take the trail
    // byte of a double-byte character for a letter.
    if (working[temporaryLength] != '\\' ||
        text::FoldedProgramName(std::string(working, temporaryLength)) !=
            text::FoldedProgramName(std::string(temporary, temporaryLength))) {
        return false;
    }
    const char* name = working + temporaryLength + 1;
    const char* end = std::strchr(name, '\\');
    const std::size_t nameLength = end != nullptr && end < working + workingLength
                                       ? static_cast<std::size_t>(end - name)
                                       : static_cast<std::size_t>(working + workingLength - name);
    return IsExtractorFolderName(name, nameLength);
}
