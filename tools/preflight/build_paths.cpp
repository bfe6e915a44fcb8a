// The folders and files the build's options name, resolved and checked.
#include "tools/preflight/build_paths.h"

#include <cstdint>
#include <vector>

#include "namelist/payload_record.h"
#include "text/utf8.h"
#include "tools/preflight/authenticode.h"
#include "tools/preflight/messages.h"
#include "tools/preflight/tree_io.h"

#ifndef PREFLIGHT_BUILT_UPDATER
#define PREFLIGHT_BUILT_UPDATER ""
#endif

namespace preflight {

namespace {

constexpr std::size_t kPeHeaderBytes = 4096;  // the headers the PE32 check reads

// Empty when the file at path is a 32-bit Windows GUI program (PE32, i386), else what it is not,
// the file called shown.
std::string CheckPe32(const std::string& path, const std::string& shown) {
    treeio::File in;
    if (!in.OpenForReading(path)) return Message(Msg::kBuildUpdaterUnreadable, shown);
    std::string head(kPeHeaderBytes, '\0');
    const long long n = in.Read(&head[0], head.size());
    head.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    if (head.size() < 0x40 || head.compare(0, 2, "MZ") != 0) return Message(Msg::kBuildUpdaterNotProgram, shown);
    const uint32_t pe = authenticode::LittleEndian(head, 0x3C, 4);
    const std::size_t optional = pe + 24;
    if (optional + 70 > head.size() || head.compare(pe, 4, std::string("PE\0\0", 4)) != 0) {
        return Message(Msg::kBuildUpdaterNotProgram, shown);
    }
    if (authenticode::LittleEndian(head, pe + 4, 2) != 0x14C || authenticode::LittleEndian(head, optional, 2) != 0x10B) {
        return Message(Msg::kBuildUpdaterNot32Bit, shown);
    }
    if (authenticode::LittleEndian(head, optional + 68, 2) != 2) return Message(Msg::kBuildUpdaterNotGui, shown);
    return std::string();
}

// The updater to ship: --updater, else update.exe beside this program, in the build tree above
// it, or where the build put it.
std::string FindUpdater(const Options& o, std::string* why) {
    std::vector<std::string> candidates;
    if (!o.updater.empty()) {
        candidates.push_back(o.updater);
    } else {
        const std::string here = treeio::ProgramFolder();
        if (!here.empty()) {
            candidates.push_back(treeio::Join(here, "update.exe"));
            candidates.push_back(treeio::Join(treeio::Join(treeio::Join(here, ".."), ".."), "update.exe"));
        }
        if (PREFLIGHT_BUILT_UPDATER[0] != '\0') candidates.push_back(PREFLIGHT_BUILT_UPDATER);
    }
    for (const std::string& candidate : candidates) {
        const std::string absolute = treeio::AbsolutePath(candidate);
        if (absolute.empty()) continue;
        *why = CheckPe32(absolute, candidate);
        return absolute;
    }
    *why = o.updater.empty() ? Message(Msg::kBuildUpdaterNotFound) : Message(Msg::kBuildUpdaterNoSuchFile, o.updater);
    return std::string();
}

// Why the folder at out, named shown, is no earlier build's (empty: it is one): what a build writes
// at its top is info.txt, update.exe, update.record, the players' page and one payload folder.
std::string EarlierBuildProblem(const std::string& out, const std::string& shown) {
    std::vector<treeio::Entry> entries;
    if (!treeio::ListFolder(out, &entries)) return Message(Msg::kBuildReplaceUnlisted, shown);
    bool info = false;
    bool updater = false;
    std::size_t folders = 0;
    for (const treeio::Entry& e : entries) {
        if (e.kind == treeio::Kind::Folder && ++folders == 1) continue;
        if (e.kind == treeio::Kind::File && (e.name == "info.txt" || e.name == "update.exe" ||
                                              e.name == kPayloadRecordName || e.name == kPlayersPageName)) {
            info = info || e.name == "info.txt";
            updater = updater || e.name == "update.exe";
            continue;
        }
        return Message(Msg::kBuildReplaceForeign, shown, e.name);
    }
    if (!info || !updater) return Message(Msg::kBuildReplaceIncomplete, shown);
    return std::string();
}

// Whether path holds a zip archive (its first bytes a local header or an empty archive's end).
bool LooksLikeZip(const std::string& path) {
    treeio::File file;
    char head[4] = {};
    if (!file.OpenForReading(path) || file.Read(head, sizeof head) != static_cast<long long>(sizeof head)) return false;
    return head[0] == 'P' && head[1] == 'K' && ((head[2] == 3 && head[3] == 4) || (head[2] == 5 && head[3] == 6));
}

}  // namespace

std::string ResolvePaths(const Options& o, BuildPaths* p) {
    p->oldRoot = treeio::AbsolutePath(o.oldFolder);
    p->newRoot = treeio::AbsolutePath(o.newFolder);
    p->out = treeio::AbsoluteTarget(o.outFolder);
    std::vector<treeio::Entry> probe;
    if (p->oldRoot.empty() || !treeio::ListFolder(p->oldRoot, &probe)) {
        return Message(Msg::kBuildOldNoFolder, o.oldFolder);
    }
    if (p->newRoot.empty() || !treeio::ListFolder(p->newRoot, &probe)) {
        return Message(Msg::kBuildNewNoFolder, o.newFolder);
    }
    if (p->out.empty()) return Message(Msg::kBuildOutNoParent, o.outFolder);
    if (treeio::IsWithin(p->out, p->oldRoot) || treeio::IsWithin(p->out, p->newRoot)) {
        return Message(Msg::kBuildOutInside, o.outFolder);
    }
    if (!o.zip.empty()) {
        p->zip = treeio::AbsoluteTarget(o.zip);
        if (p->zip.empty()) return Message(Msg::kBuildZipNoFolder, o.zip);
        if (treeio::IsWithin(p->zip, p->oldRoot) || treeio::IsWithin(p->zip, p->newRoot) ||
            treeio::IsWithin(p->zip, p->out)) {
            return Message(Msg::kBuildZipInside, o.zip);
        }
        p->zipWritten = p->zip;
    }
    // Both outputs of an earlier build named at once; written over only when asked, and only
    // when they are an earlier build's.
    const bool outTaken = treeio::StateOf(p->out) == treeio::PathState::Taken;
    const bool zipTaken = !p->zip.empty() && treeio::StateOf(p->zip) != treeio::PathState::Missing;
    if ((outTaken || zipTaken) && !o.replace) {
        if (!zipTaken) return Message(Msg::kBuildOutTaken, o.outFolder);
        return outTaken ? Message(Msg::kBuildBothTaken, o.outFolder, o.zip) : Message(Msg::kBuildZipTaken, o.zip);
    }
    if (outTaken) {
        const std::string why = EarlierBuildProblem(p->out, o.outFolder);
        if (!why.empty()) return why;
        p->outReplaced = true;
    }
    if (zipTaken) {
        if (!LooksLikeZip(p->zip)) return Message(Msg::kBuildReplaceNoZip, o.zip);
        p->zipWritten = p->zip + ".partial";
        treeio::RemoveFile(p->zipWritten);
    }
    // The check runs the updater's logic with OLD's path for the game folder, in the updater's form.
    std::string oldBytes;
    if (!text::ProgramFromUtf8(p->oldRoot, &oldBytes)) {
        return Message(Msg::kBuildOldNotUtf8, p->oldRoot);
    }
    std::string updaterProblem;
    p->updater = FindUpdater(o, &updaterProblem);
    return updaterProblem;
}

}  // namespace preflight
