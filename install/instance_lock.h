// The lock that keeps the update from running beside the game or a second updater: the named
// mutex of info.txt's "mutex", under each name the game may create it by.
#pragma once

enum class LockResult {
    kTaken,          // this run holds the name (in every form the game may use)
    kHeldElsewhere,  // the game or another updater holds it
    kNone,           // the mutex could not be created: the run goes on without a lock
};
// Creates the named mutex, owned, under its true name and under the system code page's form (a
// byte-string game on a system of another code page creates it so: install/byte_string_forms.h).
// A name that already exists, or that exists with a security descriptor this process may not open
// (an elevated game's), is held elsewhere; a form this run created then is not left owned. The
// handles stay open until the process ends.
LockResult TakeInstanceLock(const char* name);
// Gives up the ownership TakeInstanceLock took; nothing when it took none.
void ReleaseInstanceLock();

void ResetInstanceLock();
