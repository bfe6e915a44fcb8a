// A scenario file: UTF-8 text, one instruction a line, fields separated by tabs (so that paths
// and registry keys may hold spaces). Lines starting with '#' and empty lines are ignored.
//
//   updater      <path of update.exe>
//   workdir      <working directory of the updater>
//   arguments    <text>          put after the updater's quoted name on its command line
//   token        <full|limited>  the token each updater starts with: full (the default) as a
//                                program started the usual way; limited, the full token's linked
//                                token (TokenLinkedToken, made a primary token by DuplicateTokenEx,
//                                CreateProcessAsUserW), as a standard player's run. The event
//                                "started" gives the token asked for and the updater's
//                                TokenElevationType (1 default, 2 full, 3 limited; -1 unreadable)
//   timeout_ms   <deadline for the whole run, default 20000>
//   reg          <HKCU|HKLM> <subkey> [<data of "installdirectory">]   (no data: the key alone)
//   hold_mutex   <name>          created and owned before the updater starts
//   hold_mutex_denied <name>     the same, its DACL empty: every other opener is refused (error
//                                5), as an elevated game's mutex is to a standard user
//   attrib       <path> <letters R H S, or N for none>   set before the updater starts
//   hold_file    <path>          opened without sharing before the updater starts
//   short_path   <path>          records GetShortPathNameW of the path
//   attrib_after <path>          records the attributes of the path after the updater ended
//   listing      <folder>        records the folder's listing before the updater starts: the
//                                names as the wide listing gives them, in listing order, each
//                                with its code page 932 form (bytes in hex too)
//   instances    <N>             N updaters, created suspended and resumed together (default 1)
//   box          <answer> [<action>...]   the plan for the next message box, in order; each
//                                updater follows the plan on its own boxes
//   launched_plan                the box lines after it are the plan of updaters started by
//                                the action launch
//   kill_after_ms <N>            terminates the updater (TerminateProcess, as a crash would) N ms
//                                after the first box was answered; its exit is then recorded
//   kill_at_size <path> <bytes>  terminates the updater the moment the file at path, rewritten
//                                (its size no longer the one it had at the start), reaches that
//                                size (the copy watched from outside, so that the kill lands
//                                inside a given file)
//   round                        ends this run's lines: the lines after it describe the next
//                                run, played by the same driver once this one has ended
//   watch_hung                   asks IsHungAppWindow of the first updater's progress window about
//                                every 30 ms, from its appearance until the updater ends, from
//                                its own thread: the event "hung_watch" gives the polls, the TRUE
//                                answers, the longest run of TRUE answers in ms and how long the
//                                window existed
//   send_key     <key> <when>    presses and releases one key as a keyboard does (SendInput: the
//                                input goes to the window with the focus), once the first
//                                updater's progress window has been made the foreground window;
//                                <key>: RETURN, ESCAPE, SPACE, F4 or a virtual-key number, ALT+
//                                before it to hold Alt down meanwhile (ALT+F4). Event "key_sent";
//                                several send_key lines are sent in their order, each at its time
//   end_session  <when>          starts "wineboot --end-session" (no --force: it asks every
//                                window whether the session may end, and shows its own end-task
//                                dialog for a window that does not answer within 5 s); the event
//                                "end_session" gives how long it ran, its exit code and whether a
//                                window of its own appeared. Before the updater starts, a
//                                "wineboot --help" is timed as the cost of merely starting it
//   post_close   <SC_CLOSE|WM_CLOSE> <when>   posts WM_SYSCOMMAND SC_CLOSE (what the title bar's X
//                                and Alt+F4 send) or WM_CLOSE to the first updater's progress window.
//                                Event "close_posted" (the window's visibility as posted), then
//                                "close_check" events: at="500ms", the window's visibility 500 ms
//                                after each post; at="end", once, the last look at the window
//                                before the copy was over (the window gone, the first updater's
//                                next box up, or its end), with "hidden_seen": whether any look
//                                since the first post found the window there but hidden. A hidden
//                                look right before the window went away is not counted (DestroyWindow
//                                hides a window first) but given as "hidden_as_destroyed_at"
//   rewrite      <path> <when>   opens the file for writing (all sharing, as another program
//                                might) and writes "rewritten\n" over its whole content. Event
//                                "rewrite": ok, or the Windows error code of the step that failed
//
// <when>: after_ms=<N> (N ms after the progress window appeared) or label=<text> (once the
// progress window's label holds the text); both count only while the progress window is there.
//
// Answers: OK, CANCEL, YES, NO (the button's WM_COMMAND), ESC (WM_COMMAND IDCANCEL, what the
// dialog manager sends for the Esc key), ESCKEY (WM_KEYDOWN/WM_KEYUP VK_ESCAPE posted to the
// box, so its own dialog handling turns it into IDCANCEL), CLOSE (WM_CLOSE, the title bar's X),
// NONE (leave the box up: the run then ends at the deadline, killed).
// Actions, run before the answer: release_files (closes every held file), release_named (closes
// the held files whose path the box's text shows, case ignored), probe_mutex=<name>
// (records whether the mutex exists and can be taken at once; taken means released again),
// wait_for=<path> (answers only once that file exists, e.g. after a screenshot of the box),
// wait_ms=<N> (answers N ms after the box appeared, then records in "box_alive" whether it was
// still up), key_after=<key> (presses the key, as send_key does, right after the answer: the
// player's second press as the box closes), move_to=<x>,<y> (moves the box, e.g. to show the progress window beside it), together (the
// answer waits until every updater still running shows a box held by together, then all are
// answered at once), launch (starts one more updater on the launched plan and answers this box
// only once that updater has ended), usage (records the updater's handle count and memory
// figures), hold=<path> (opens the file without sharing, released with the others),
// delete=<path> (deletes the file), rename=<from>|<to> (moves a file or folder, e.g. the whole
// update as a pulled stick would take it).
//
// Descendants: every process started by an updater, or by one of its descendants, is followed as
// the updaters are. The updaters run in one job without limits, which the processes they start
// join: a process snapshot is taken at once when the job's count of processes grows or a followed
// process ends, and every second besides (for a process outside the job, or all of them where an
// updater could not join the job: event "job_unavailable"); a process is matched by
// its parent process id (each parent's handle stays open meanwhile, so its id is not reused).
// Event "child" per descendant: its proc number (after the updaters', in the order found), parent
// and root (the updater it descends from) proc numbers, depth (1 a child, 2 a grandchild), pid,
// image name (empty when it ended before Wine knew it) and TokenElevationType; not its command
// line, which Wine 8 gives no other process (ProcessCommandLineInformation is not implemented;
// the PEB it reports for a 32-bit process is the 64-bit one, whose parameters hold an empty
// command line). Its boxes, progress window and exit are recorded under its own proc number, each
// box also with "root"; they are answered from the root updater's plan, one plan for the whole
// family in the order the boxes appear. The run ends once every updater and every descendant has
// ended; the exit code that counts is still each updater's own. Event "processes" at the end:
// job_total (every process the job counted, the updaters included, also one that started and
// ended between two looks; -1 unreadable), updaters, descendants_followed.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct RegistrySetup {
    std::string hive;  // "HKCU" or "HKLM"
    std::wstring subkey;
    bool hasValue = false;
    std::wstring data;
};

struct AttributeSetup {
    std::wstring path;
    uint32_t attributes = 0;
};

struct BoxPlan {
    std::string answer;
    bool releaseFiles = false;
    bool releaseNamed = false;
    std::vector<std::wstring> probeMutexes;
    std::wstring waitFor;
    bool move = false;
    int moveX = 0;
    int moveY = 0;
    bool together = false;
    bool launch = false;
    bool usage = false;
    std::vector<std::wstring> holdPaths;
    std::vector<std::wstring> deletePaths;
    std::vector<std::pair<std::wstring, std::wstring>> renames;
    uint32_t waitMs = 0;  // 0: answered at once
    uint16_t keyAfterVk = 0;  // 0: no key after the answer
};

// When a desktop action happens, counted from the progress window's appearance.
struct Trigger {
    bool set = false;
    uint32_t afterMs = 0;
    std::string label;  // UTF-8; empty: by time alone
};

struct KeyPlan {
    uint16_t vk = 0;
    bool alt = false;  // Alt held down around the key
    Trigger when;
};

// A close request posted to the progress window.
struct ClosePlan {
    bool sysCommand = false;  // WM_SYSCOMMAND SC_CLOSE; false: WM_CLOSE
    Trigger when;
};

// A file of the update overwritten by another program during the run.
struct RewritePlan {
    std::wstring path;
    Trigger when;
};

struct Scenario {
    std::wstring updater;
    std::wstring workdir;
    bool limitedToken = false;
    std::wstring arguments;  // after the program's name on its command line; none by default
    uint32_t timeoutMs = 20000;
    std::vector<RegistrySetup> registry;
    std::vector<std::wstring> heldMutexes;
    std::vector<std::wstring> deniedMutexes;
    std::vector<AttributeSetup> attributes;
    std::vector<std::wstring> heldFiles;
    std::vector<std::wstring> shortPaths;
    std::vector<std::wstring> attributesAfter;
    std::vector<std::wstring> listings;
    uint32_t instances = 1;
    std::vector<BoxPlan> boxes;
    std::vector<BoxPlan> launchedBoxes;  // the plan of updaters started by launch
    bool inLaunchedPlan = false;         // while reading: box lines go to launchedBoxes
    uint32_t killAfterMs = 0;            // 0: never
    std::wstring killAtSizePath;         // empty: never
    uint64_t killAtSize = 0;
    bool watchHung = false;
    // The progress window's presence only, never its texts: each read is a message the program
    // must answer, and the benchmark's copy phase then holds none of them.
    bool presenceOnly = false;
    std::vector<KeyPlan> keys;  // typed into the progress window, in order
    Trigger endSessionWhen;
    std::vector<ClosePlan> closes;      // posted to the progress window, in order
    std::vector<RewritePlan> rewrites;  // in order
};

// The runs of a scenario file, split by its "round" lines, in order. false with a reason in
// *error (UTF-8) when the file cannot be read or a line is malformed.
bool LoadRounds(const std::wstring& path, std::vector<Scenario>* rounds, std::string* error);
