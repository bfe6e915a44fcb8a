#include "install/byte_string_forms.h"

#include <cstring>

#include "platform/format.h"
#include "text/text.h"
#include "text/windows_names.h"

namespace {

// The system code page does not change while a process runs: asked once, so that the copy makes
// no call of its own per file where the forms coincide.
unsigned g_systemCodePage = 0;


long ReadValue(platform::Hive hive, const char* subkey, const char* valueName, unsigned char* data, uint32_t* size) {
    platform::RegistryKey key = nullptr;
    const long opened = platform::OpenRegistryKeyForRead(hive, subkey, &key);
    if (opened != platform::kErrorSuccess) return opened;
    const long status = platform::QueryRegistryValue(key, valueName, data, size);
    platform::CloseRegistryKey(key);
    return status;
}

bool Exists(const char* folder, const char* name) {
    char path[text::kTextBufferSize];
    if (std::strlen(folder) + 1 + std::strlen(name) >= sizeof path) return false;
    FormatText(path, sizeof path, "%s\\%s", folder, name);
    return platform::GetFileAttributeBits(path) != platform::kInvalidAttributes;
}

// What a destination folder holds, as hashes of its names made as the file system compares
// names, so that each name is looked up without asking the disk: a missing name asked for on
// the disk made Wine read the whole folder to match it without regard to case, each time. A
// folder that could not be listed whole is asked about on the disk, name by name. A few folders
// at once: the walk comes back to a folder after each of its subfolders.
constexpr std::size_t kHashSlots = 4096;                // a power of two
constexpr std::size_t kMaxHeldNames = kHashSlots / 2;  // more, and the disk is asked each time
constexpr std::size_t kFolderSlots = 4;

struct FolderNames {
    bool inUse;
    bool whole;  // every name the folder holds is in hashes
    char folder[text::kTextBufferSize];
    uint32_t lastUse;
    std::size_t count;
    uint64_t hashes[kHashSlots];  // 0: a free slot
};
FolderNames g_folders[kFolderSlots];
uint32_t g_folderClock = 0;

uint64_t SlotHash(uint64_t hash) { return hash == 0 ? 1 : hash; }

// Where hash is in names, or the free slot where it would go: at most half the slots are taken,
// so the probe ends.
std::size_t SlotOf(const FolderNames& names, uint64_t hash) {
    std::size_t i = hash & (kHashSlots - 1);
    while (names.hashes[i] != 0 && names.hashes[i] != hash) i = (i + 1) & (kHashSlots - 1);
    return i;
}

void AddName(void* context, uint64_t hash) {
    FolderNames* names = static_cast<FolderNames*>(context);
    if (!names->whole) return;
    hash = SlotHash(hash);
    const std::size_t slot = SlotOf(*names, hash);
    if (names->hashes[slot] == hash) return;
    if (names->count == kMaxHeldNames) {
        names->whole = false;
        return;
    }
    names->hashes[slot] = hash;
    ++names->count;
}

// The names folder holds, listed when it is first asked about; null when the folder's path is
// too long to keep.
FolderNames* NamesOf(const char* folder) {
    if (std::strlen(folder) >= text::kTextBufferSize) return nullptr;
    FolderNames* chosen = &g_folders[0];
    for (FolderNames& names : g_folders) {
        if (names.inUse && std::strcmp(names.folder, folder) == 0) {
            names.lastUse = ++g_folderClock;
            return &names;
        }
        if (!names.inUse || (chosen->inUse && names.lastUse < chosen->lastUse)) chosen = &names;
    }
    chosen->inUse = true;
    chosen->whole = true;
    std::strcpy(chosen->folder, folder);
    chosen->lastUse = ++g_folderClock;
    chosen->count = 0;
    std::memset(chosen->hashes, 0, sizeof chosen->hashes);
    if (!platform::HashFolderNames(folder, AddName, chosen)) chosen->whole = false;
    return chosen;
}

bool Holds(const FolderNames& names, uint64_t hash) { return names.hashes[SlotOf(names, SlotHash(hash))] != 0; }

// Whether folder holds name, from its listing where it was listed whole, else from the disk.
bool FolderHolds(const FolderNames* names, const char* folder, const char* name, uint64_t hash) {
    return names != nullptr && names->whole ? Holds(*names, hash) : Exists(folder, name);
}

bool CopyName(const char* name, char* out, std::size_t outSize) {
    const std::size_t length = std::strlen(name);
    if (length >= outSize) return false;
    std::memcpy(out, name, length + 1);
    return true;
}

}  // namespace

long ReadInstallValue(platform::Hive hive, const char* subkey, const char* valueName, unsigned char* data,
                      uint32_t* size, InstallForm* form) {
    *form = InstallForm::kTrueNames;
    const uint32_t room = *size;
    const long status = ReadValue(hive, subkey, valueName, data, size);
    // Only a missing key or value sends the lookup on: a value that is there but unreadable (too
    // long, say) is the answer.
    if (status != platform::kErrorFileNotFound) return status;
    char systemForm[text::kTextBufferSize];
    if (!SystemForm(subkey, systemForm)) return status;
    *size = room;
    const long systemStatus = ReadValue(hive, systemForm, valueName, data, size);
    if (systemStatus == platform::kErrorSuccess) *form = InstallForm::kSystemCodePage;
    return systemStatus;
}

SystemNameForm NameSystemForm(const char* name, char (&out)[text::kTextBufferSize]) {
    if (!SystemForm(name, out)) return SystemNameForm::kNone;
    char16_t wide[text::kWideBufferSize];
    const std::size_t units = text::ToWide(out, wide, text::kWideBufferSize);
    return text::WindowsRefusesName(wide, units) ? SystemNameForm::kRefused : SystemNameForm::kUsable;
}

bool DestinationName(const char* folder, const char* name, InstallForm install, char* out, std::size_t outSize) {
    char systemForm[text::kTextBufferSize];
    // A name without a system form the system takes is written as it is, as one the code page
    // cannot carry (é, 한): no byte-string game on this system can have a file of that name.
    if (NameSystemForm(name, systemForm) != SystemNameForm::kUsable) return CopyName(name, out, outSize);
    FolderNames* names = NamesOf(folder);
    const uint64_t trueHash = platform::FileNameHash(name);
    const uint64_t systemHash = platform::FileNameHash(systemForm);
    // The form the folder holds; where it holds both (a copy an earlier updater or the player
    // made) or neither, the form of the game's own names: the game reads that one, not its twin.
    const bool holdsTrue = FolderHolds(names, folder, name, trueHash);
    const bool holdsSystem = FolderHolds(names, folder, systemForm, systemHash);
    const bool bySystemForm = holdsTrue == holdsSystem ? install == InstallForm::kSystemCodePage : holdsSystem;
    // The copy is about to make that name: the names asked about later in this walk see it.
    if (names != nullptr) AddName(names, bySystemForm ? systemHash : trueHash);
    return CopyName(bySystemForm ? systemForm : name, out, outSize);
}

void ForgetDestinationFolders() {
    for (FolderNames& names : g_folders) names.inUse = false;
}

bool SystemForm(const char* text, char (&out)[text::kTextBufferSize]) {
    if (g_systemCodePage == 0) g_systemCodePage = platform::SystemCodePage();
    return text::SystemCodePageForm(text, g_systemCodePage, out, sizeof out);
}

void ResetByteStringForms() {
    g_systemCodePage = 0;
    ForgetDestinationFolders();
}
