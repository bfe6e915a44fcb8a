#include "namelist/version_list.h"

#include "platform/format.h"

VersionList ChooseVersionList(bool init2Exists, bool complementedReadable) {
    return init2Exists && complementedReadable ? VersionList::kComplemented : VersionList::kPlain;
}

void VersionListPath(VersionList list, const char* name, char* out, std::size_t outSize) {
    FormatText(out, outSize, list == VersionList::kComplemented ? "init2\\%s.fxf" : "init\\%s.xtx", name);
}

const char* GameListPath(VersionList list) {
    return list == VersionList::kComplemented ? "init2\\game.fxf" : "init\\game.xtx";
}

bool CanOrderVersionLists(VersionList readBefore, VersionList readAfter, bool shipsPlain, bool shipsComplemented) {
    if (readBefore == readAfter) return true;
    return !(shipsPlain && shipsComplemented);
}
