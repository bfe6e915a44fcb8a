/*
 * Loads a file or a byte block into a list of strings kept kEntryWidth bytes apart in one zeroed
 * block, splitting on commas and blanks, and looks entries up. LoadFile and LoadBytes copy the
 * bytes into a 64-byte-aligned scratch block and hand it to Tokenize, which may invert every byte,
 * appends each token after the entries already held, grows storage by kGrowthStep when full and
 * frees the block. LoadByName chooses between the complemented list and the plain one, probing for
 * "init2" once into the shared g_init2Probe until ResetNameListProbe clears it. Find walks entries
 * with a stride, so key,value pairs are searched by key.
 */
#include "namelist/name_list.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "namelist/version_list.h"
#include "platform/format.h"
#include "platform/platform.h"
#include "resources/messages.h"
#include "text/text.h"

Init2Probe g_init2Probe = Init2Probe::NotProbed;

namespace {

constexpr std::size_t kScratchSlack = 1042;  // room for the 64-byte alignment and two zero bytes
constexpr std::size_t kSizeErrorBufferSize = 260;

bool IsBlankOrLineEnd(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Always returns 1, so LoadByName can return its result directly.
int NoteLoadedFrom(const char* path, char* loadedFrom, std::size_t loadedFromSize) {
    if (loadedFrom != nullptr && loadedFromSize > 0) FormatText(loadedFrom, loadedFromSize, "%s", path);
    return 1;
}

}  // namespace

// If this first allocation fails, capacity stays 0 and Tokenize adds nothing.
CNameList::CNameList() : capacity(0), count(0), entries(nullptr), flags(0) { Expand(kInitialCapacity); }

CNameList::~CNameList() { Release(); }

void CNameList::Release() {
    if (entries == nullptr) return;
    std::free(entries);
    entries = nullptr;
    capacity = 0;
    count = 0;
}

// Each growth allocates capacity + n zeroed entries and copies the whole old storage over. Returns
// 0, leaving the list unchanged, for a non-positive n, a capacity past INT32_MAX, or a failed
// allocation.
int CNameList::Expand(int32_t n) {
    if (n <= 0) return 0;
    const int64_t newCapacity = int64_t{capacity} + n;
    if (newCapacity > INT32_MAX) return 0;
    void* storage = std::calloc(static_cast<std::size_t>(newCapacity), kEntryWidth);
    if (storage == nullptr) return 0;
    if (entries != nullptr) {
        std::memcpy(storage, entries, static_cast<std::size_t>(capacity) * kEntryWidth);
        std::free(entries);
    }
    entries = static_cast<char*>(storage);
    capacity = static_cast<int32_t>(newCapacity);
    return 1;
}

const char* CNameList::GetItem(int32_t index) const {
    if (index < 0 || index >= count) return nullptr;
    return entries + static_cast<std::size_t>(index) * kEntryWidth;
}

// Example: stride 2, start 0, a match at entry 6 returns 3, the pair whose value is entry 7. Empty
// entries never match; i is 64-bit so i + stride cannot overflow.
int32_t CNameList::Find(const char* key, int32_t stride, int ignoreCase, int32_t start) const {
    if (stride < 1 || start < 0) return -1;
    for (int64_t i = start; i < count; i += stride) {
        const char* item = entries + static_cast<std::size_t>(i) * kEntryWidth;
        if (item[0] == '\0') continue;
        const bool equal = ignoreCase != 0 ? text::EqualsIgnoringAsciiCase(key, item) : std::strcmp(key, item) == 0;
        if (equal) return static_cast<int32_t>(i / stride);
    }
    return -1;
}

int32_t CNameList::TokenLength(const unsigned char* p) {
    int32_t length = 0;
    while (p[length] != '\0' && p[length] != ',' && !IsBlankOrLineEnd(p[length])) ++length;
    return length;
}

// At most one comma, then any run of blanks: "a,,b" yields three entries "a", "", "b", since the
// second comma leaves a zero-length token, so pairs stay aligned.
int32_t CNameList::SeparatorLength(const unsigned char* p) {
    int32_t length = p[0] == ',' ? 1 : 0;
    while (IsBlankOrLineEnd(p[length])) ++length;
    return length;
}

// Returns 0 when the file cannot be opened (a box unless quiet), its size cannot be read (always a
// box), or memory runs out; an empty file returns 1 and leaves the list as it was.
int CNameList::LoadFile(const char* path, int complemented, int quiet) {
    const platform::ReadHandle file = platform::OpenForReading(path);
    if (file == nullptr) {
        if (quiet == 0) platform::ShowMessageBox(path, CAPTION_FILE_NOT_FOUND, platform::kMbOk);
        return 0;
    }
    int error = 0;
    const long size = platform::LengthForReading(file, &error);
    if (size < 0) {
        char text[kSizeErrorBufferSize];
        FormatText(text, sizeof text, MSG_NAMELIST_SIZE_ERROR, error, path, static_cast<int32_t>(size));
        platform::ShowMessageBox(text, CAPTION_NAMELIST_SIZE_ERROR, platform::kMbOk);
        platform::CloseForReading(file);
        return 0;
    }
    if (size == 0) {
        platform::CloseForReading(file);
        return 1;
    }
    const std::size_t fileSize = static_cast<std::size_t>(size);
    // Refuses a size whose addition of the slack would overflow size_t.
    void* block = fileSize <= SIZE_MAX - kScratchSlack ? std::malloc(fileSize + kScratchSlack) : nullptr;
    if (block == nullptr) {
        platform::CloseForReading(file);
        platform::ShowMessageBox(MSG_NAMELIST_NO_MEMORY, CAPTION_ERROR_UPPER, platform::kMbOk);
        return 0;
    }
    const uintptr_t address = reinterpret_cast<uintptr_t>(block);
    // Rounds up to the next multiple of 64: an address 16 past one moves 48 bytes; an aligned
    // address moves 0.
    unsigned char* data = static_cast<unsigned char*>(block) + ((64 - address % 64) % 64);
    // length may be shorter than fileSize; Tokenize ends at what was actually read.
    const std::size_t length = platform::ReadPart(file, data, fileSize);
    platform::CloseForReading(file);

    return Tokenize(block, data, length, complemented);
}

// Works on a copy, so inverting and terminating never touch the caller's bytes; length 0 still
// reaches Tokenize, which frees the block and returns 1.
int CNameList::LoadBytes(const char* bytes, std::size_t length, int complemented) {
    void* block = length <= SIZE_MAX - kScratchSlack ? std::malloc(length + kScratchSlack) : nullptr;
    if (block == nullptr) {
        platform::ShowMessageBox(MSG_NAMELIST_NO_MEMORY, CAPTION_ERROR_UPPER, platform::kMbOk);
        return 0;
    }
    const uintptr_t address = reinterpret_cast<uintptr_t>(block);
    unsigned char* data = static_cast<unsigned char*>(block) + ((64 - address % 64) % 64);
    if (length > 0) std::memcpy(data, bytes, length);
    return Tokenize(block, data, length, complemented);
}

int CNameList::Tokenize(void* block, unsigned char* data, std::size_t length, int complemented) {
    // Each byte is inverted, e.g. 0x9E becomes 0x61 ('a').
    if (complemented != 0) {
        for (std::size_t i = 0; i < length; ++i) data[i] = static_cast<unsigned char>(~data[i]);
    }
    // The zeros stop TokenLength and SeparatorLength at the end of the data; both lie within the
    // slack.
    data[length] = '\0';
    data[length + 1] = '\0';

    std::size_t position = 0;
    while (position < length) {
        position += static_cast<std::size_t>(SeparatorLength(data + position));
        if (position >= length) break;
        if (data[position] == '\0') {
            // A zero byte is neither separator nor token: pass over it, adding nothing.
            ++position;
            continue;
        }
        // Without a free entry (storage could not grow) the load ends: never write past capacity.
        if (count >= capacity) break;
        const int32_t tokenLength = TokenLength(data + position);
        // A too-long token ends the load with a box, yet the entries taken so far stay and 1 is
        // still returned.
        if (tokenLength > kLongestToken) {
            platform::ShowMessageBox(MSG_NAMELIST_TOKEN_TOO_LONG, CAPTION_ERROR_UPPER, platform::kMbOk);
            break;
        }
        char* entry = entries + static_cast<std::size_t>(count) * kEntryWidth;
        std::memcpy(entry, data + position, static_cast<std::size_t>(tokenLength));
        entry[tokenLength] = '\0';
        position += static_cast<std::size_t>(tokenLength);
        ++count;
        // If Expand fails, the next token meets the full-capacity check and the load stops.
        if (count == capacity) Expand(kGrowthStep);
    }
    // Unused entries get a zero first byte so they read as empty strings.
    for (int32_t i = count; i < capacity; ++i) entries[static_cast<std::size_t>(i) * kEntryWidth] = '\0';

    std::free(block);
    flags = 0;
    return 1;
}

// The complemented list is tried, quietly, only when init2 was found; ChooseVersionList decides
// whether the plain list is loaded instead, with boxes shown. path always ends up holding the path
// last loaded, which becomes loadedFrom.
int CNameList::LoadByName(const char* name, char* loadedFrom, std::size_t loadedFromSize) {
    if (g_init2Probe == Init2Probe::NotProbed) {
        platform::ListingEntry entry{};
        platform::ListingFailure failure = platform::ListingFailure::kNone;
        const platform::Listing listing = platform::FindFirstEntry("init2", &entry, &failure);
        g_init2Probe = listing != nullptr ? Init2Probe::Present : Init2Probe::Absent;
        if (listing != nullptr) platform::CloseListing(listing);
    }
    const bool init2 = g_init2Probe == Init2Probe::Present;
    char path[text::kTextBufferSize];
    VersionListPath(VersionList::kComplemented, name, path, sizeof path);
    const bool complementedLoaded = init2 && LoadFile(path, 1, 1) == 1;
    if (ChooseVersionList(init2, complementedLoaded) == VersionList::kPlain) {
        VersionListPath(VersionList::kPlain, name, path, sizeof path);
        if (LoadFile(path, 0, 0) != 1) return 0;
    }
    return NoteLoadedFrom(path, loadedFrom, loadedFromSize);
}

// The next LoadByName probes for init2 again.
void ResetNameListProbe() { g_init2Probe = Init2Probe::NotProbed; }
