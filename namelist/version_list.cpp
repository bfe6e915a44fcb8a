/*
 * Decides which of a game's two version lists the gate reads and spells their relative paths.
 * GateListIn asks a folder whether an "init2" entry exists and whether the complemented "game"
 * list opens, then leaves the choice to ChooseVersionList; VersionListPath and GameListPath build
 * the same two path forms.
 */
#include "namelist/version_list.h"

#include <cstring>

#include "platform/format.h"
#include "platform/platform.h"
#include "text/text.h"

VersionList ChooseVersionList(bool init2Exists, bool complementedReadable) {
    return init2Exists && complementedReadable ? VersionList::kComplemented : VersionList::kPlain;
}

VersionList GateListIn(const char* folder, bool complementedShipped) {
    char path[text::kTextBufferSize];
    // Leaves room for the longest path built here: the folder, a backslash, "init2\game.fxf" and
    // its zero byte.
    const std::size_t room = sizeof path - std::strlen(GameListPath(VersionList::kComplemented)) - 1;
    if (std::strlen(folder) >= room) return VersionList::kPlain;  // no path of it fits: nothing is read there
    const char* separator = folder[0] == '\0' ? "" : "\\";
    FormatText(path, sizeof path, "%s%sinit2", folder, separator);
    const bool init2 = platform::GetFileAttributeBits(path) != platform::kInvalidAttributes;
    FormatText(path, sizeof path, "%s%s%s", folder, separator, GameListPath(VersionList::kComplemented));
    // Without init2 the complemented list is never opened, because the && skips the call.
    return ChooseVersionList(init2, init2 && (complementedShipped || platform::CanOpenForReading(path)));
}

void VersionListPath(VersionList list, const char* name, char* out, std::size_t outSize) {
    FormatText(out, outSize, list == VersionList::kComplemented ? "init2\\%s.fxf" : "init\\%s.xtx", name);
}

const char* GameListPath(VersionList list) {
    return list == VersionList::kComplemented ? "init2\\game.fxf" : "init\\game.xtx";
}

bool CanOrderVersionLists(VersionList readBefore, VersionList readAfter, bool shipsPlain, bool shipsComplemented) {
    // The same list before and after leaves nothing to order; otherwise only an update that ships
    // both lists is refused.
    if (readBefore == readAfter) return true;
    return !(shipsPlain && shipsComplemented);
}
