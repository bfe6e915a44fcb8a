// The operating-system operations the updater's logic calls, and nothing else.
// The Windows build maps each one to a wide Win32 call or a short fixed sequence of them
// (platform/win32), converting the program's texts with code page 932 on the way (text/text.h);
// the host build links a scriptable test double (platform/testdouble), the publisher's tool a dry
// run (tools/preflight/dryrun). Where an operation is a loop over the system's answers, it is one because
// only the system can answer it cheaply: HashFolderNames (each name folded by the system's own
// case rules as the folder is listed) and HashFile (read in parts, the messages answered between
// them); each world keeps its own loop, as each has its own listing and hash. Only standard types appear here. Every text passed or
// returned is in the program's form: code page 932, with an escape for each character code page
// 932 cannot hold.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

// Opaque handles. A null handle means "none" (for a listing: nothing found).
struct InstanceTag;
struct WindowTag;
struct RegistryKeyTag;
struct ListingTag;
struct MutexTag;
using Instance = InstanceTag*;
using Window = WindowTag*;
using RegistryKey = RegistryKeyTag*;
using Listing = ListingTag*;
using Mutex = MutexTag*;

// ---- Message boxes (no owner window) ----
constexpr unsigned kMbOk = 0x0;
constexpr unsigned kMbOkCancel = 0x1;
constexpr unsigned kMbYesNo = 0x4;
constexpr unsigned kMbIconWarning = 0x30;
constexpr int kIdOk = 1;
constexpr int kIdCancel = 2;
constexpr int kIdYes = 6;
constexpr int kIdNo = 7;

// The answer (kIdOk, kIdCancel, kIdYes, kIdNo), or 0 when the box could not be shown. Keyboard
// and mouse input queued before the box appears (typed while the copy ran) is dropped first: only
// what the player does while the box is on screen answers it.
int ShowMessageBox(const char* text, const char* caption, unsigned style);

// ---- The system ----
// The system's code page for byte strings (GetACP): the code page through which programs working
// in byte strings name what they create.
unsigned SystemCodePage();

// The working folder, and the user's temporary folder (GetTempPath), each in its long form: the
// temporary folder is often given in its 8.3 form. false when it cannot be had or does not fit.
bool GetWorkingFolder(char* out, std::size_t size);
bool GetTemporaryFolder(char* out, std::size_t size);

// ---- Registry (read only) ----
enum class Hive { CurrentUser, LocalMachine, Users };  // Users: HKEY_USERS, a subkey starting with an account's SID
constexpr long kErrorSuccess = 0;
constexpr long kErrorFileNotFound = 2;
constexpr long kErrorMoreData = 234;

// Opens with KEY_READ and nothing else, so a 32-bit build sees the 32-bit view. 0 = success.
long OpenRegistryKeyForRead(Hive hive, const char* subkey, RegistryKey* key);
// On entry *size is the buffer's size; 0 = success, kErrorMoreData when the data does not fit.
long QueryRegistryValue(RegistryKey key, const char* name, unsigned char* data, uint32_t* size);
void CloseRegistryKey(RegistryKey key);

// ---- Paths and files ----
// The short (8.3) form of path in out; returns its length, 0 on failure. A result of outSize or
// more is the size the caller would have needed: out was not written.
uint32_t GetShortPathForm(const char* path, char* out, uint32_t outSize);

constexpr std::size_t kMaxPath = 260;
// A Windows name has at most 255 UTF-16 units: 1020 bytes when every one is escaped.
constexpr std::size_t kMaxNameBytes = 1024;
constexpr uint32_t kAttributeReadOnly = 0x1;
constexpr uint32_t kAttributeHidden = 0x2;
constexpr uint32_t kAttributeSystem = 0x4;
// The bits that make a file one the update asks about (or refuses) before replacing it.
constexpr uint32_t kProtectedAttributes = kAttributeReadOnly | kAttributeHidden | kAttributeSystem;
constexpr uint32_t kAttributeDirectory = 0x10;
constexpr uint32_t kAttributeReparsePoint = 0x400;  // a symbolic link or a junction
constexpr uint32_t kInvalidAttributes = 0xFFFFFFFFu;

struct ListingEntry {
    uint32_t attributes;
    char name[kMaxNameBytes];  // the long name in the program's form, zero-terminated
    bool nameLost;             // name is not the file's real name: it could not be converted
    uint64_t size;             // a file's size in bytes
};

enum class ListingFailure {
    kNone,
    kNotFound,    // no such file or folder (ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND)
    kUnlistable,  // any other failure: no folder, no access, a device gone
};
// Opens a listing for a pattern ("folder\*", or a plain name) and gives its first entry;
// null when nothing is found or the listing fails, *failure saying which.
Listing FindFirstEntry(const char* pattern, ListingEntry* entry, ListingFailure* failure);
enum class NextEntry {
    kFound,   // *entry holds the next entry
    kEnd,     // the listing gave every entry
    kFailed,  // the listing broke off (the medium removed, a network share dropped, no access)
};
NextEntry FindNextEntry(Listing listing, ListingEntry* entry);
void CloseListing(Listing listing);
// Closes a listing on every way out of the walk that opened it.
class ListingCloser {
public:
    explicit ListingCloser(Listing listing) : listing_(listing) {}
    ~ListingCloser() { CloseListing(listing_); }
    ListingCloser(const ListingCloser&) = delete;
    ListingCloser& operator=(const ListingCloser&) = delete;

private:
    Listing listing_;
};

// A hash of a name (the program's form, no folder): equal for two names exactly when this
// world's file system takes them for one (as Windows compares names, without regard to case),
// but for a collision of 64-bit hashes.
uint64_t FileNameHash(const char* name);
// Gives add the FileNameHash of every name folder holds ("." and ".." aside). true when it gave
// them all; a folder that does not exist holds none. false when some could not be had (the
// listing failed or broke off, or a name could not be read as it is).
bool HashFolderNames(const char* folder, void (*add)(void* context, uint64_t hash), void* context);

// Why a copy failed, as far as the player can act on it.
enum class CopyFailure {
    kNone,
    kAccessDenied,  // the system refuses the write (no rights on the file or on its folder)
    kInUse,         // another program holds the file open (a sharing or lock violation)
    kDiskFull,      // the destination's volume has no room left
    kPathTooLong,   // the path is longer than the system takes
    kNoFolder,      // the file's folder does not exist (the copy creates none)
    kFolderInPlace, // a folder stands where the file goes
    kOther,
};
// Called between the parts of one long file operation (a draft or a hash), so that the caller's
// window keeps answering.
using BetweenParts = void (*)();
// What writing a draft gave: the bytes written, as hashed while they were written.
struct Draft {
    bool written = false;
    CopyFailure failure = CopyFailure::kNone;  // not written: why
    bool sourceRefused = false;                // not written: the update's own file was the one refused
    uint64_t size = 0;
    unsigned char digest[32] = {};             // SHA-256 of the bytes written
};
// Reads source once, from one handle that others may read but not change, and writes its bytes to
// draft (created anew; a file of that name is replaced), hashing them as they are written. The
// draft takes the source's last-write time and attributes, as a copy does, and its content is on
// the disk (FlushFileBuffers) before it is closed. A source that is a reparse point (a symbolic
// link, a junction) is refused as unreadable. A draft that fails is removed. betweenParts (may be
// null) runs between parts.
Draft WriteDraft(const char* source, const char* draft, BetweenParts betweenParts);
// true when the file can be opened for reading as a copy opens its source (others may read it
// too): false when another program holds it without sharing, or no rights or no file.
bool CanOpenForReading(const char* path);
// A file's attribute bits and size in one look (GetFileAttributesEx). false when there is no such
// file or it cannot be read.
bool ReadFileFacts(const char* path, uint32_t* attributes, uint64_t* size);

// ---- Writes tried before they are made ----
// true when the system takes path as it is: fewer than 260 UTF-16 units (without the long-path
// prefix, a longer one names no file it can reach).
bool IsWithinPathLimit(const char* path);
// The same for the full path a relative path names from the working folder (GetFullPathName):
// the system reaches a file by that, so a long working folder can put a short name out of reach.
bool IsFullPathWithinLimit(const char* path);
// How a probe opens a file: as the copy does, sharing nothing, so that a program holding the file
// is found (kNone); or sharing everything, so that a program that opens the file meanwhile (the
// game, before the lock is taken) is never refused it, asking only whether this run may write
// (kAll).
enum class Sharing { kNone, kAll };
// Opens an existing file for writing, and closes it again: nothing of it changes. kNone = the copy
// may write it; otherwise why not.
CopyFailure TryOpenForWriting(const char* path, Sharing sharing);
// Creates a file in folder that the system deletes when it is closed, and closes it: whether the
// copy may add files there. kNoFolder when the folder does not exist.
CopyFailure TryCreateIn(const char* folder);

// ---- An administrator's rights ----
enum class Rights {
    kFull,     // an elevated token
    kAskable,  // not elevated, on a system that elevates on request (Windows Vista and later)
    kUnknown,  // the system does not tell (before Vista)
};
// What this run's token has; a command line can add nothing to it.
Rights CurrentRights();
// true in the run this program started for the rights (its command line says so): such a run
// never starts another, whatever its token has.
bool IsRelaunched();
// In that run, before anything is read: enters the folder the first run worked in, as it handed
// it over (the run's own start folder may be any other: System32, say). false when it cannot be
// entered; folder then holds it in the program's form, for the box.
bool EnterHandedFolder(char* folder, std::size_t size);
enum class Relaunch {
    kEnded,     // the run with the rights ended; *exitCode is its exit code
    kDeclined,  // the player refused the system's consent
    kFailed,    // no run with the rights could be started; *error is the system's error code
};
// Starts program again with an administrator's rights (ShellExecuteEx, verb "runas", without a
// second check of the download mark), handing it folder to work in and this run's account, and
// waits for it to end. Both paths must be ones the other logon session reaches.
Relaunch RelaunchWithRights(const char* program, const char* folder, int* exitCode, uint32_t* error);
// This program's own full path; false when it does not fit.
bool GetProgramPath(char* out, std::size_t size);
// The drive a path lies on, as this logon session maps its letter: a drive of the machine's own
// (or no drive letter), a network drive, or a substituted one (SUBST, a folder under a letter).
// Another logon session has letters of its own: neither of the last two need be there.
enum class DriveKind { kOwn, kNetwork, kSubstituted };
DriveKind DriveKindOf(const char* path);
// The final path of an existing file or folder (GetFinalPathNameByHandle): substituted and mapped
// drives resolved, a network path as "\\server\share\…"; false when the system gives none.
bool FinalPathOf(const char* path, char* out, std::size_t size);
// A path on a network drive as its network path (WNetGetUniversalName); false when the network
// gives none.
bool NetworkPathOf(const char* path, char* out, std::size_t size);
// This run's account (its token's user) as a SID string ("S-1-5-21-…"); false when it cannot be
// read.
bool ThisAccount(char* sid, std::size_t size);
// In the run started for the rights: the account of the run that started it, as that run handed
// it over; false when none was handed over.
bool HandedAccount(char* sid, std::size_t size);
// The system's description of error, in the program's form (empty when there is none).
void DescribeSystemError(uint32_t error, char* text, std::size_t size);
// The root of the volume that holds path ("C:\", say) in root, the bytes free for this user in
// path's folder, and the volume's cluster (the unit a file's room is taken in). false when any
// cannot be had.
bool GetVolumeFreeSpace(const char* path, char* root, std::size_t rootSize, uint64_t* freeBytes,
                        uint32_t* clusterBytes);
// Moves source over destination in one step on the same volume (the old file, if any, is
// replaced), not returning before the move is on the disk. true = moved; else *failure (when not
// null) says why.
bool MoveFileReplacing(const char* source, const char* destination, CopyFailure* failure = nullptr);
enum class Flush {
    kDone,
    kUnsupported,  // the volume has no way to flush (some network shares): nothing to wait for
    kFailed,       // the file could not be opened for writing, or its content not written
};
// true = deleted. A read-only file is not deleted.
bool RemoveFile(const char* path);
// The attribute bits, or kInvalidAttributes when they cannot be read.
uint32_t GetFileAttributeBits(const char* path);
// true = written.
bool SetFileAttributeBits(const char* path, uint32_t attributes);

// ---- Reading a file whole ----
// The logic reads info.txt, the name lists and the payload record only through these, in binary
// mode as the C runtime reads a file opened "rb", so that the test double can refuse a read and
// the dry run serve it from the update folder.
struct ReadFileTag;
using ReadHandle = ReadFileTag*;
ReadHandle OpenForReading(const char* path);  // null when it cannot be opened
// Up to size bytes into into; 0 at the end or on an error (ReadBrokeOff says which).
std::size_t ReadPart(ReadHandle file, void* into, std::size_t size);
bool ReadBrokeOff(ReadHandle file);
// The file's length, the position back at its start; -1 with *error (the C runtime's errno) when
// the C runtime cannot tell it.
long LengthForReading(ReadHandle file, int* error);
void CloseForReading(ReadHandle file);
// The C runtime's open of a path of this system, for each world's OpenForReading.
ReadHandle OpenFileForReading(const char* hostPath);
// The file at path whole, through the calls above; the reading stops once more than limit bytes
// are in *bytes (the caller sees the size). false when it cannot be opened or a read broke off.
bool ReadWholeFile(const char* path, std::string* bytes, std::size_t limit);

// ---- The update's own integrity ----
// The 64 bytes this program carries for its payload commitment (a tag, then a digest: see
// namelist/payload_record.h), into block. false when it carries no such block.
bool ReadCommitmentBlock(unsigned char* block, std::size_t size);
// SHA-256 of bytes, into digest (32 bytes). false when the system cannot hash.
bool HashBytes(const void* bytes, std::size_t size, unsigned char* digest);
// SHA-256 of a file's content, read in parts, and its size; betweenParts (may be null) runs between
// parts. false when the file cannot be opened or read to its end.
bool HashFile(const char* path, unsigned char* digest, uint64_t* size, BetweenParts betweenParts);

// ---- A file written in parts (the commit's journal) ----
struct WriteFileTag;
using WriteHandle = WriteFileTag*;
// Creates path, which must not exist, open to this process alone until it is closed. Null when it
// cannot be; *failure says why (kInUse: a file of that name exists).
WriteHandle CreateNewFile(const char* path, CopyFailure* failure);
// Appends size bytes. false when they could not all be written.
bool AppendToFile(WriteHandle file, const void* bytes, std::size_t size);
// Writes what the system still holds of the file to the disk (FlushFileBuffers).
Flush FlushOpenFile(WriteHandle file);
void CloseWrittenFile(WriteHandle file);
// Waits ms milliseconds (Sleep): between two tries of a write another program holds off.
void WaitMs(uint32_t ms);

// ---- Single-instance lock ----
constexpr uint32_t kErrorAccessDenied = 5;
constexpr uint32_t kErrorAlreadyExists = 183;

// The lock's security (SDDL): every process of a logged-on account may open it with all access,
// and its integrity label is medium with no write up. A lock taken by a run with an
// administrator's rights would otherwise carry that run's high label and its DACL, and a game the
// player starts normally would be refused it (ERROR_ACCESS_DENIED) instead of finding it taken
// (ERROR_ALREADY_EXISTS), which a single-instance check reads as "not running".
constexpr char kLockSecurity[] = "D:(A;;GA;;;SY)(A;;GA;;;BA)(A;;GA;;;AU)S:(ML;;NW;;;ME)";
// Creates a named mutex, initially owned, with kLockSecurity (default security where the system
// takes no such descriptor). *lastError is the thread's last error read right after the creation:
// kErrorAlreadyExists when the name existed (the handle then owns nothing). Null when the
// creation failed.
Mutex CreateOwnedMutex(const char* name, uint32_t* lastError);
void ReleaseOwnedMutex(Mutex mutex);

// ---- Answering the desktop while the copy runs ----
// Milliseconds since the system started (GetTickCount); it wraps after 49.7 days, so only
// differences of two readings mean anything.
uint32_t TickCountMs();
// Retrieves every message waiting for this thread: messages sent to its windows are handled in
// the retrieval, posted ones (paint, system) are dispatched, keyboard and mouse input is dropped,
// so that nothing the player does to the window stops the copy. Retrieving is what tells the
// system the window is alive.
void DispatchMessagesDroppingInput();
// Tells the system why the session should not end now (ShutdownBlockReasonCreate, looked up at
// run time: older systems lack it), or takes that reason back. Results are not examined.
void SetSessionEndBlock(Window window, const char* reason);
void ClearSessionEndBlock(Window window);

// ---- The progress dialog ----
constexpr unsigned kWmClose = 0x10;
constexpr unsigned kWmQueryEndSession = 0x11;
constexpr unsigned kWmInitDialog = 0x110;
constexpr unsigned kWmSysCommand = 0x112;
constexpr uintptr_t kSysCommandMask = 0xFFF0;  // the low four bits are the system's own
constexpr uintptr_t kScClose = 0xF060;

using DialogProcedure = intptr_t (*)(Window window, unsigned message, uintptr_t wParam, intptr_t lParam);

struct Rect {
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
};

void InitCommonControlClasses();
// A modeless dialog from the program's own resource templateId, no owner; its procedure receives
// initParam with WM_INITDIALOG. Null when it could not be created.
Window CreateModelessDialog(Instance instance, int templateId, DialogProcedure procedure, intptr_t initParam);
void ShowWindowNow(Window window);  // SW_SHOW
void DestroyWindowNow(Window window);
Window GetDialogItemHandle(Window dialog, int id);
void GetWindowRectangle(Window window, Rect* rect);
// The screen's size in pixels, read from the desktop window's device context (HORZRES, VERTRES).
void GetScreenSize(int32_t* width, int32_t* height);
void MoveWindowTo(Window window, int32_t x, int32_t y, int32_t width, int32_t height);  // repaint
void SetWindowTextBytes(Window window, const char* text);
void RepaintNow(Window window);  // UpdateWindow
void SetProgressPosition(Window bar, int32_t position);  // PBM_SETPOS
// Draws the control without the visual theme (SetWindowTheme(control, L"", L""), looked up at run
// time): the classic look Windows gives a program without a visual-styles manifest.
void DrawWithoutTheme(Window control);
// The answer a dialog procedure gives to a message whose result is a value (DWLP_MSGRESULT); the
// procedure then returns 1.
void SetDialogAnswer(Window dialog, intptr_t answer);

}  // namespace platform
