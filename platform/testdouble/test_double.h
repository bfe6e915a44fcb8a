// The scriptable stand-in for Windows that the host build links. Tests set its state (registry,
// answers to message boxes, existing mutexes, short names, attribute bits, injected failures)
// and read back what the program did. Files and folders are real, in the test's working folder;
// backslashes in paths are read as slashes, and a listing is given in byte order of the names.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace testdouble {

struct MessageBoxRecord {
    std::string text;     // the bytes passed
    std::string caption;  // the bytes passed
    unsigned style;
};

struct State {
    // Message boxes, in order, and the answers to give. With no answer queued a box is answered
    // kIdOk, so an unexpected question is a visible failure of the test (OK is neither Yes nor
    // an answer that a Yes/No box can give).
    std::vector<MessageBoxRecord> boxes;
    std::deque<int> answers;
    // Called as each box is shown, before it is answered: what the player or another program does
    // while it waits.
    std::function<void(const MessageBoxRecord&)> onBox;

    // Everything with an order worth checking: "box <caption>", "registry open <hive> <subkey>",
    // "mutex create <name>", "mutex exists <name>", "mutex denied <name>", "mutex release <name>",
    // "dialog create <id>",
    // "dialog show", "dialog destroy", "draft <src> -> <draft>", "move <from> -> <to>",
    // "set attributes <path> <bits>", "remove <path>".
    std::vector<std::string> events;

    // Registry: keys as "HKCU\<subkey>" or "HKLM\<subkey>", compared without regard to case.
    std::map<std::string, std::map<std::string, std::string>> registry;

    std::map<std::string, std::string> shortPaths;  // path -> short form; others fail
    // The working folder and the user's temporary folder as the system gives them; empty: the
    // call fails.
    std::string workingFolder;
    std::string temporaryFolder;
    // The system's code page for byte strings (GetACP): 932 is a Japanese system.
    unsigned systemCodePage = 932;
    // Mutex names: existing ones, and ones whose holder keeps this process out (an elevated
    // game's): creating those fails with ERROR_ACCESS_DENIED.
    std::set<std::string> existingMutexes;
    std::set<std::string> deniedMutexes;
    // Every creation fails otherwise (ERROR_INVALID_HANDLE: the name is another kind of object).
    bool mutexCreationFails = false;
    std::set<std::string> ownedMutexes;  // names this process owns now

    // Attribute bits of files and folders, by path with slashes; a file not named here has
    // FILE_ATTRIBUTE_ARCHIVE (0x20), a folder FILE_ATTRIBUTE_DIRECTORY.
    std::map<std::string, uint32_t> attributes;
    std::size_t attributeReads = 0;  // GetFileAttributeBits calls, for what a rule costs
    // Destinations whose next copies fail (count of failures still to give), as a file held
    // open by another process makes them fail (platform::CopyFailure::kInUse).
    std::map<std::string, int> heldDestinations;
    // Sources, by path with slashes, that another program holds without sharing: copies from
    // them fail (platform::CopyFailure::kInUse) and they cannot be opened for reading.
    std::set<std::string> heldSources;
    // Files, by path with slashes, that carry the mark of the web: a move takes it with the file,
    // as on NTFS; a draft, written anew, carries none.
    std::set<std::string> marked;
    // Destinations, by path with slashes, whose every copy fails for the cause given.
    std::map<std::string, platform::CopyFailure> failingDestinations;
    // Folders, by path with slashes, where a probe's new file is refused for the cause given.
    std::map<std::string, platform::CopyFailure> refusedFolders;
    // The rights the run's token has, and what starting itself again for more gives: the start's
    // end, the other run's exit code, the system's error code of a failed start. relaunchedFolder:
    // the folder the last start handed over (the working folder as the first run resolved it).
    platform::Rights rights = platform::Rights::kUnknown;
    platform::Relaunch relaunch = platform::Relaunch::kFailed;
    int relaunchExitCode = 0;
    uint32_t relaunchError = 0;
    // What the last start was handed: the program and the folder.
    std::string relaunchedProgram;
    std::string relaunchedFolder;
    // This program's path, and the paths another logon session would see: each drive letter's
    // kind (by its letter, upper case; others are the machine's own), the final path of a path
    // (others have none), a network drive path's network path (others have none).
    std::string programPath = "C:\\update\\update.exe";
    std::map<char, platform::DriveKind> driveKinds;
    std::map<std::string, std::string> finalPaths;
    std::map<std::string, std::string> networkPaths;
    // This run as one started for the rights: its command line's handed folder (a host path),
    // entered before anything is read, as the process starts wherever the system put it
    // (System32, say); the folder is refused when handedFolderRefused.
    bool relaunched = false;
    std::string handedFolder;
    bool handedFolderRefused = false;
    // The accounts: this run's token's user, and the one the first run handed over (empty: none).
    std::string thisAccount = "S-1-5-21-1000-2000-3000-1001";
    std::string handedAccount;
    // Files, by path with slashes, whose removal is refused (another program holds them).
    std::set<std::string> refusedRemovals;
    // Sources, by path with slashes, that are reparse points (a symbolic link, a junction): listed
    // by FindFirstFileW with FILE_ATTRIBUTE_REPARSE_POINT, and opened with
    // FILE_FLAG_OPEN_REPARSE_POINT as the link itself, not its target, as Windows documents. Wine
    // 8.0 can show neither: its mklink /j and /d make nothing, and it lists a Unix symbolic link
    // as the file or folder it points to.
    std::set<std::string> reparsePoints;
    // Called after each draft is written, with the draft's path as given: what another program
    // does meanwhile.
    std::function<void(const std::string&)> afterDraft;
    int draftsWritten = 0;
    // A draft fails with a full disk once it would hold more than this many bytes; 0: never.
    uint64_t draftWriteLimit = 0;
    // Every write operation on a file is counted (created, a part written, flushed, moved, its
    // attributes written, deleted); at number cutAtWrite (from 1; 0: never) the run ends before it
    // takes effect: ProcessEnded is thrown through the program, which catches nothing, as the
    // process would end there. cutLosesUnflushed: as at a power cut, each file written and not
    // flushed since then reads as zeros.
    int writeOperations = 0;
    int cutAtWrite = 0;
    bool cutLosesUnflushed = false;
    std::set<std::string> unflushed;  // by path with slashes
    uint32_t waitedMs = 0;            // WaitMs, in all
    // The volume every path lies on, and its free bytes.
    std::string volumeRoot = "C:\\";
    uint64_t volumeFreeBytes = uint64_t{1} << 40;
    uint32_t volumeClusterBytes = 4096;
    bool volumeUnreadable = false;

    // The program's payload commitment block (namelist/payload_record.h); empty: it carries none.
    std::string commitmentBlock;

    // The clock (TickCountMs), and what a copy costs on it: each part of 64 KiB of a file (at
    // least one part, an empty file included) takes copyPartMs, after which the copy's progress
    // routine runs, as CopyFileExW calls it.
    uint32_t clockMs = 0;
    uint32_t copyPartMs = 0;
    uint32_t moveMs = 0;  // what a rename (MoveFileReplacing) costs on the clock
    // The clock at each retrieval of messages (DispatchMessagesDroppingInput).
    std::vector<uint32_t> messageChecks;
    // Messages waiting for the thread: the next retrieval drops keyboard and mouse input
    // (0x100-0x109, 0x200-0x20E) and hands every other one to the dialog's procedure.
    struct Pending {
        Pending(unsigned m, uintptr_t w = 0) : message(m), wParam(w) {}  // NOLINT: a bare message reads as one
        unsigned message;
        uintptr_t wParam;
    };
    std::deque<Pending> pendingMessages;
    struct Delivered {
        unsigned message;
        intptr_t returned;  // the procedure's result
        intptr_t answer;    // what it set with SetDialogAnswer, -1 when it set nothing
    };
    std::vector<Delivered> delivered;
    std::size_t droppedInput = 0;
    // The reason given to the system while the session end is held; empty when it is not.
    std::string sessionEndBlock;
    std::vector<std::string> sessionEndBlocks;  // every reason given, in order
    std::vector<int> unthemedControls;          // control ids drawn without the theme; 0: the dialog
    // Names the listing gives as lost: the ANSI code page cannot hold the file's real name.
    std::set<std::string> lostNames;
    // Folders, by path with slashes, whose listing fails although they exist: removed or made
    // unreadable after their parent's listing gave them.
    std::set<std::string> unlistableFolders;
    std::set<std::string> unreadableFiles;  // paths OpenForReading refuses, as given
    // Folders whose listing breaks off after giving this many entries ("." and ".." included),
    // as when the update's medium is removed during the walk.
    std::map<std::string, std::size_t> listingBreaksAfter;
    bool attributeReadFails = false;
    // What flushing a file being written gives.
    platform::Flush flush = platform::Flush::kDone;
    bool attributeWriteFails = false;
    int openListings = 0;
    int maxOpenListings = 0;

    // The progress window.
    bool dialogCreationFails = false;
    intptr_t dialogInitParam = 0;  // what the last dialog was created with
    int32_t screenWidth = 1024;
    int32_t screenHeight = 768;
    platform::Rect windowRect{0, 0, 320, 225};
    bool windowMoved = false;
    platform::Rect movedTo{};
    std::vector<int> itemRequests;              // control ids, in the order asked for
    std::vector<std::string> labelTexts;        // every text set on control 1003
    std::map<int, std::vector<int32_t>> barPositions;  // control id -> positions sent
    int labelRepaints = 0;
    bool windowVisible = false;  // shown and not yet destroyed
    // Closes (WM_CLOSE, WM_SYSCOMMAND SC_CLOSE) the procedure left to the system's default
    // handling: the way a window was taken off the screen while the copy went on.
    int closesLeftToSystem = 0;
};

// Thrown where a test ends the run at a write operation (State::cutAtWrite).
struct ProcessEnded {};

State& Double();
// Back to an empty registry, no boxes, no answers and so on.
void ResetDouble();

void SetRegistryString(const std::string& hiveAndKey, const std::string& valueName, const std::string& text);
void SetRegistryBytes(const std::string& hiveAndKey, const std::string& valueName, const std::string& bytes);

// The window handle of the progress window when one exists, for driving its procedure.
platform::Window DialogWindow();
platform::Window ControlHandle(int id);

}  // namespace testdouble
