#include "install/instance_lock.h"

#include "install/byte_string_forms.h"
#include "platform/platform.h"
#include "text/text.h"

namespace {

struct Lock {
    platform::Mutex handle;
    bool owned;
};
// The true name's, and the system code page form's.
Lock g_lock[2] = {};

}  // namespace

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

void ResetInstanceLock() {
    g_lock[0] = Lock{};
    g_lock[1] = Lock{};
}
