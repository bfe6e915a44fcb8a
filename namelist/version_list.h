// Which of a game's two version lists the version gate reads. The updater's gate, the order of its
// copy and every command of the publisher's tool ask here, so that they never disagree about the
// list that stands for a game's version (both link the updater's logic, where this lives).
#pragma once

#include <cstddef>

enum class VersionList {
    kPlain,         // "init\<name>.xtx"
    kComplemented,  // "init2\<name>.fxf", every byte inverted
};

// The name the gate looks up ("game").
constexpr char kGameListName[] = "game";

// The complemented list when an entry "init2" exists and that list can be read; else the plain one.
VersionList ChooseVersionList(bool init2Exists, bool complementedReadable);
// The list the gate reads of a game whose lists are under folder ("": the working folder), from the facts the gate's own
// choice rests on, asked as it asks them: an entry "init2" of any kind, and a complemented list
// "game" that opens for reading (one that exists but does not open leaves the gate on the plain
// list). complementedShipped: the update brings that list, so it opens once the update is in place.
VersionList GateListIn(const char* folder, bool complementedShipped = false);
// "init\<name>.xtx" or "init2\<name>.fxf" into out (cut to outSize).
void VersionListPath(VersionList list, const char* name, char* out, std::size_t outSize);
// The relative path of the list "game": "init\game.xtx" or "init2\game.fxf".
const char* GameListPath(VersionList list);

// Whether an update can replace the game's lists so that the gate reads the old version until its
// last step: readBefore is the list the gate reads before the update, readAfter the one it reads
// once the update is in place. Only an update that makes the gate change lists (it adds
// init2\game.fxf) and also ships the list read before cannot: whichever goes first, the gate then
// reads a new version while the other list is still old.
bool CanOrderVersionLists(VersionList readBefore, VersionList readAfter, bool shipsPlain, bool shipsComplemented);
