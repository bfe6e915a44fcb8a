#include "tools/preflight/build.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "namelist/payload_record.h"
#include "tools/preflight/dryrun/dry_run.h"
#include "tools/preflight/build_commitment.h"
#include "tools/preflight/build_game_lists.h"
#include "tools/preflight/build_options.h"
#include "tools/preflight/build_paths.h"
#include "tools/preflight/build_self_check.h"
#include "tools/preflight/compare.h"
#include "tools/preflight/messages.h"
#include "tools/preflight/pack.h"
#include "tools/preflight/report.h"
#include "tools/preflight/tree_io.h"
#include "tools/preflight/usage.h"
#include "tools/preflight/zip.h"

#include "players_page.h"

namespace preflight {

namespace {

// The page for players, with the time the build gives its own files.
bool WritePlayersPage(const std::string& path, int64_t stamp) {
    treeio::File out;
    return out.CreateNew(path) && out.Write(reinterpret_cast<const char*>(kPlayersPage), sizeof kPlayersPage) &&
           out.Close() && treeio::SetFileState(path, 0, stamp);
}

void Say(const std::string& text) { dryrun::WriteOutput(text + "\n"); }

void SayProblem(const Problem& p, bool forced) {
    const Msg label = p.severity != Severity::Error ? Msg::kBuildWarning
                      : forced                      ? Msg::kBuildErrorLeftOut
                                                    : Msg::kBuildError;
    std::string text;
    for (char c : p.text) text += c == '\n' ? std::string("\n      ") : std::string(1, c);
    Say("  " + Message(label, text));
}

// The payload folder of a gated update, which is unpacked over the game folder: named after the
// version it brings, so that one update's folder left in a game folder is never taken for the
// next one's, and never a name of the game's own.
std::string PayloadFolderName(const std::string& oldRoot, const std::string& newRoot, const Options& o) {
    int32_t version = 0;
    const std::string base = GameVersion(newRoot, &version) ? "update-" + std::to_string(version)
                                                            : "update-" + o.lowVersion + "-" + o.highVersion;
    std::string name = base;
    for (int n = 2; HasEntry(oldRoot, name) || HasEntry(newRoot, name); ++n) name = base + "-" + std::to_string(n);
    return name;
}

std::string Mib(uint64_t bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / (1024.0 * 1024.0));
    return text;
}

// Removes the folder being made unless it was put in place.
class PartialFolder {
public:
    explicit PartialFolder(std::string path) : path_(std::move(path)) {}
    ~PartialFolder() {
        if (!path_.empty()) treeio::RemoveTree(path_);
    }
    PartialFolder(const PartialFolder&) = delete;
    PartialFolder& operator=(const PartialFolder&) = delete;
    const std::string& path() const { return path_; }
    void Release() { path_.clear(); }

private:
    std::string path_;
};

// A gated update is unpacked over the game folder and run there, so that the gate reads the
// player's own version list: its root must not replace anything of the game's. Chooses the
// payload folder's name when none was given.
std::vector<std::string> DeploymentErrors(Options* o, const BuildPaths& p) {
    std::vector<std::string> errors;
    if (!o->versionRange) {
        // The default payload folder is named in players' boxes ("data\stage.dat"): not after a
        // folder of the game, which would read "data\data\stage.dat".
        if (!o->dirGiven && (HasEntry(p.oldRoot, o->dir) || HasEntry(p.newRoot, o->dir))) {
            std::string name = "update-files";
            for (int n = 2; HasEntry(p.oldRoot, name) || HasEntry(p.newRoot, name); ++n) {
                name = "update-files-" + std::to_string(n);
            }
            o->dir = name;
            SetSetting(o, "dir", o->dir);
        }
        return errors;
    }
    if (!o->dirGiven) {
        o->dir = PayloadFolderName(p.oldRoot, p.newRoot, *o);
        SetSetting(o, "dir", o->dir);
    }
    for (const auto& root : {std::make_pair("OLD", &p.oldRoot), std::make_pair("NEW", &p.newRoot)}) {
        if (HasEntry(*root.second, o->dir)) {
            errors.push_back(Message(Msg::kBuildDirInGame, o->dir, root.first));
        }
        for (const char* own : {"info.txt", "update.exe"}) {
            if (!HasEntry(*root.second, own)) continue;
            errors.push_back(Message(Msg::kBuildRootFileInGame, root.first, own));
        }
    }
    return errors;
}

// info.txt's settings, the layout a gated update needs and OLD's version list: false, once the
// reasons are said, when the build cannot go on; *infoText: the info.txt to write.
bool SettingsHold(Options* o, const BuildPaths& p, std::string* infoText) {
    const std::vector<std::string> deploymentErrors = DeploymentErrors(o, p);
    const std::vector<std::string> settingErrors = CheckSettings(*o, infoText);
    const bool noVersionList = o->versionRange && !HasVersionList(p.oldRoot);
    if (settingErrors.empty() && !noVersionList && deploymentErrors.empty()) return true;
    Say("\ninfo.txt");
    for (const std::string& e : settingErrors) Say("  " + Message(Msg::kBuildError, e));
    for (const std::string& e : deploymentErrors) Say("  " + Message(Msg::kBuildError, e));
    if (noVersionList) Say("  " + Message(Msg::kBuildError, Message(Msg::kBuildNoVersionList)));
    Say("\n" + Message(Msg::kBuildSettingsResult));
    return false;
}

// NEW compared with OLD, what the updater must deliver written into updateTree, the counts and
// problems said: false, once said why, when nothing is to be written.
bool CompareFolders(const Options& o, const BuildPaths& p, const std::string& updateTree, const std::string& dirBytes,
                    builder::Comparison* result, std::size_t* errors, std::size_t* warnings) {
    builder::CompareOptions compare;
    compare.oldRoot = p.oldRoot;
    compare.newRoot = p.newRoot;
    compare.dirSetting = dirBytes;
    compare.updateTree = updateTree;
    compare.askProtected = o.askProtected;
    compare.force = o.force;
    if (!treeio::MakeFolder(compare.updateTree) || !builder::CompareTrees(compare, result)) {
        Say(Message(Msg::kBuildError, result->failure.empty() ? Message(Msg::kBuildCannotMake, compare.updateTree)
                                                               : result->failure));
        return false;
    }
    Say("\n" + Message(Msg::kBuildComparison, result->bytesRead));
    Say("  " + Message(Msg::kBuildCounts, result->oldFiles, result->newFiles, result->unchanged, result->changed,
                       result->added, result->deleted));
    for (const Problem& problem : result->problems) {
        SayProblem(problem, o.force);
        (problem.severity == Severity::Error ? *errors : *warnings) += 1;
    }
    if (*errors > 0 && !o.force) {
        Say("\n" + Message(Msg::kBuildCannotDeliver, Message(Msg::kBuildErrors, *errors),
                           Message(Msg::kBuildWarnings, *warnings)));
        for (const std::string& fix : result->fixes) Say("  " + Message(Msg::kBuildToFix, fix));
        if (!result->leftOut.empty()) Say("  " + Message(Msg::kBuildForceWould, result->leftOut.size()));
        return false;
    }
    return true;
}

// The folder made put at OUT, and the archive at its name: an earlier build's OUT is moved aside
// first and removed once the new one is in place (moved back if it cannot be); an earlier archive
// is replaced in one step.
bool PutInPlace(const BuildPaths& p, const std::string& made) {
    std::string aside;
    if (p.outReplaced) {
        aside = treeio::MakeFolderBeside(p.out);
        if (aside.empty() || !treeio::RemoveTree(aside) || !treeio::RenameFolder(p.out, aside)) return false;
    }
    if (!treeio::RenameFolder(made, p.out)) {
        if (!aside.empty()) treeio::RenameFolder(aside, p.out);
        return false;
    }
    if (!aside.empty()) treeio::RemoveTree(aside);
    return p.zipWritten == p.zip || treeio::MoveFileOver(p.zipWritten, p.zip);
}

// info.txt with the files' count, the payload's record and update.exe committed to it (signed when
// asked) into folder: false, once said why, when the folder is not whole.
bool WriteUpdateFolder(Options* o, const BuildPaths& p, const std::string& folder, const std::string& dirBytes,
                       const builder::Comparison& result, std::string infoText, Commitment* commitment) {
    Say("\n" + Message(Msg::kBuildWriting));
    const std::string copyNumber = "copyNumber 0\r\n";
    infoText.replace(infoText.find(copyNumber), copyNumber.size(),
                     "copyNumber " + std::to_string(result.written) + "\r\n");
    SetSetting(o, "copyNumber", std::to_string(result.written));
    const bool signing = !o->signCert.empty() || !o->signPkcs12.empty();
    const std::string exe = treeio::Join(folder, "update.exe");
    const std::string unsignedExe = treeio::Join(folder, "update.unsigned.exe");
    std::string why;
    if (!treeio::WriteNewFile(treeio::Join(folder, "info.txt"), infoText)) {
        Say(Message(Msg::kBuildError, Message(Msg::kBuildCannotWriteInto, folder)));
        return false;
    }
    if (!CommitToPayload(folder, o->dir, dirBytes, result.files, p.updater, signing ? unsignedExe : exe, o->noRecord,
                         commitment, &why)) {
        Say(Message(Msg::kBuildError, why));
        return false;
    }
    Say("  info.txt      copyNumber " + std::to_string(result.written));
    Say("  " + o->dir + std::string(o->dir.size() < 12 ? 12 - o->dir.size() : 1, ' ') + "  " +
        Message(Msg::kBuildFilesWritten, result.written, Mib(result.bytesWritten)));
    if (signing && !Sign(*o, unsignedExe, exe)) {
        Say("\n" + Message(Msg::kBuildNotSigned));
        return false;
    }
    if (signing) WarnOfKeyKind(exe);
    SayUpdaterWritten(p.updater, signing, *commitment);
    return true;
}

// The players' page, the times of the files the build writes itself, and the archive: false, once
// said why, when the folder or the archive is not whole.
bool FinishFolder(const Options& o, const BuildPaths& p, const std::string& folder, const std::string& updateTree,
                  const Commitment& commitment) {
    // The files the build writes itself take the newest time of the files it delivers (the
    // updater's when it delivers none), so that the same OLD and NEW give the same archive.
    int64_t stamp = 0;
    if (!ziparchive::NewestFileTime(updateTree, &stamp)) treeio::ModificationTime(p.updater, &stamp);
    const std::string page = treeio::Join(folder, kPlayersPageName);
    if (o.playersPage && !WritePlayersPage(page, stamp)) {
        Say("\n" + Message(Msg::kBuildCannotWriteFile, kPlayersPageName));
        return false;
    }
    if (o.playersPage) Say("  " + std::string(kPlayersPageName) + " " + Message(Msg::kBuildPlayersPageWritten));
    if (!treeio::SetFileState(treeio::Join(folder, "info.txt"), 0, stamp) ||
        (commitment.recorded && !treeio::SetFileState(treeio::Join(folder, kPayloadRecordName), 0, stamp)) ||
        !treeio::SetFileState(treeio::Join(folder, "update.exe"), 0, stamp)) {
        Say("\n" + Message(Msg::kBuildCannotSetTimes));
        return false;
    }
    if (p.zip.empty()) return true;
    Say("\n" + Message(Msg::kBuildArchive, o.zip));
    std::string outName = p.out;
    while (outName.size() > 1 && (outName.back() == '/' || outName.back() == '\\')) outName.pop_back();
    outName = outName.substr(outName.find_last_of("/\\") + 1);
    if (!PackUpdate(folder, outName, p.zipWritten, p.zip)) {
        Say("\n" + Message(Msg::kBuildArchiveFailed));
        return false;
    }
    return true;
}

}  // namespace

int Build(int argc, char** argv) {
    Options o;
    const std::string usage = ParseOptions(argc, argv, &o);
    if (!usage.empty()) return Usage(usage);
    BuildPaths paths;
    const std::string pathProblem = ResolvePaths(o, &paths);
    if (!pathProblem.empty()) return Usage(pathProblem);

    Say(Message(Msg::kBuildTitle, o.oldFolder, o.newFolder, o.outFolder));
    std::string infoText;
    if (!SettingsHold(&o, paths, &infoText)) return kExitWouldFail;

    PartialFolder partial(treeio::MakeFolderBeside(paths.out));
    if (partial.path().empty()) {
        Say(Message(Msg::kBuildCannotMakeBeside, o.outFolder));
        return kExitWouldFail;
    }
    std::string dirBytes;
    dryrun::Utf8ToCp932(o.dir, &dirBytes);
    const std::string updateTree = treeio::Join(partial.path(), o.dir);
    builder::Comparison result;
    std::size_t errors = 0;
    std::size_t warnings = 0;
    if (!CompareFolders(o, paths, updateTree, dirBytes, &result, &errors, &warnings)) return kExitWouldFail;
    Commitment commitment;
    if (!WriteUpdateFolder(&o, paths, partial.path(), dirBytes, result, infoText, &commitment)) return kExitWouldFail;

    Say("\n" + Message(o.versionRange ? Msg::kBuildCheckHeadingGated : Msg::kBuildCheckHeading));
    if (!SelfCheck(partial.path(), paths.oldRoot, o, result.written)) {
        Say("\n" + Message(Msg::kBuildSelfCheckFailed));
        return kExitWouldFail;
    }
    if (!FinishFolder(o, paths, partial.path(), updateTree, commitment)) return kExitWouldFail;
    const std::string outputs = paths.zip.empty() ? o.outFolder : Message(Msg::kBuildOutAndZip, o.outFolder, o.zip);
    if (!PutInPlace(paths, partial.path())) {
        if (!paths.zip.empty()) treeio::RemoveFile(paths.zipWritten);
        Say("\n" + Message(Msg::kBuildNotPutInPlace, outputs));
        return kExitWouldFail;
    }
    partial.Release();
    Say("\n" + Message(errors > 0 ? Msg::kBuildReadyForced : Msg::kBuildReady, outputs,
                       Message(Msg::kBuildErrors, errors), Message(Msg::kBuildWarnings, warnings)));
    if (!result.leftOut.empty()) {
        // Forced: the update is not the new game; the publisher must know which files it lacks.
        Say("  " + Message(Msg::kBuildLeftOut, result.leftOut.size()));
        for (const std::string& rel : result.leftOut) Say("    " + rel);
    }
    return kExitClean;
}

}  // namespace preflight
