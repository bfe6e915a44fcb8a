#include "platform/byte_string_forms.h"

#include <cstring>

#include "platform/format.h"
#include "text/text.h"

InstallForm g_installForm = InstallForm::kTrueNames;

namespace {

struct Lock {
    platform::Mutex handle;
    bool owned;
};
Lock g_lock[2] = {};

// The system code page does not change while a process runs: asked once, so that the copy makes
// no call of its own per file where the forms coincide.
unsigned g_systemCodePage = 0;

// The system code page's form of text, when it has one.
bool SystemForm(const char* text, char (&out)[text::kTextBufferSize]) {
    if (g_systemCodePage == 0) g_systemCodePage = platform::SystemCodePage();
    return text::SystemCodePageForm(text, g_systemCodePage, out, sizeof out);
}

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

bool CopyName(const char* name, char* out, std::size_t outSize) {
    const std::size_t length = std::strlen(name);
    if (length >= outSize) return false;
    std::memcpy(out, name, length + 1);
    return true;
}

}  // namespace

long ReadInstallValue(platform::Hive hive, const char* subkey, const char* valueName, unsigned char* data,
                      uint32_t* size) {
    g_installForm = InstallForm::kTrueNames;
    const uint32_t room = *size;
    const long status = ReadValue(hive, subkey, valueName, data, size);
    // Only a missing key or value sends the lookup on: a value that is there but unreadable (too
    // long, say) is the answer.
    if (status != platform::kErrorFileNotFound) return status;
    char systemForm[text::kTextBufferSize];
    if (!SystemForm(subkey, systemForm)) return status;
    *size = room;
    const long systemStatus = ReadValue(hive, systemForm, valueName, data, size);
    if (systemStatus == platform::kErrorSuccess) g_installForm = InstallForm::kSystemCodePage;
    return systemStatus;
}

LockResult TakeInstanceLock(const char* name) {
    uint32_t lastError = 0;
    g_lock[0].handle = platform::CreateOwnedMutex(name, &lastError);
    g_lock[0].owned = g_lock[0].handle != nullptr && lastError == 0;
    // Access denied means the name exists and its holder (an elevated game, as a rule) keeps
    // others out: as taken as a name that exists.
    bool heldElsewhere = lastError == platform::kErrorAlreadyExists || lastError == platform::kErrorAccessDenied;

    char systemForm[text::kTextBufferSize];
    if (!heldElsewhere && SystemForm(name, systemForm)) {
        g_lock[1].handle = platform::CreateOwnedMutex(systemForm, &lastError);
        g_lock[1].owned = g_lock[1].handle != nullptr && lastError == 0;
        heldElsewhere = lastError == platform::kErrorAlreadyExists || lastError == platform::kErrorAccessDenied;
    }
    if (heldElsewhere) {
        // The form this run created must not stay owned while the holder of the other runs.
        ReleaseInstanceLock();
        return LockResult::kHeldElsewhere;
    }
    return g_lock[0].handle != nullptr || g_lock[1].handle != nullptr ? LockResult::kTaken : LockResult::kNone;
}

void ReleaseInstanceLock() {
    for (Lock& lock : g_lock) {
        if (lock.owned) platform::ReleaseOwnedMutex(lock.handle);
        lock.owned = false;
    }
}

bool DestinationName(const char* folder, const char* name, char* out, std::size_t outSize) {
    char systemForm[text::kTextBufferSize];
    if (!SystemForm(name, systemForm)) return CopyName(name, out, outSize);
    // The true name wins where both exist: it is the name a program of this system's own
    // code page, or a wide one, reads.
    if (Exists(folder, name)) return CopyName(name, out, outSize);
    if (Exists(folder, systemForm)) return CopyName(systemForm, out, outSize);
    return CopyName(g_installForm == InstallForm::kSystemCodePage ? systemForm : name, out, outSize);
}

void ResetByteStringForms() {
    g_installForm = InstallForm::kTrueNames;
    g_systemCodePage = 0;
    g_lock[0] = Lock{};
    g_lock[1] = Lock{};
}
