// The updater's logic run over the update folder a build has made: the forecast, the settings as
// read back, and for a gated update the refusal of a game outside the range.
#include "tools/preflight/build_self_check.h"

#include <cstdint>
#include <utility>
#include <vector>

#include "app/run_sequence.h"
#include "tools/preflight/dryrun/dry_run.h"
#include "settings/settings.h"
#include "tools/preflight/build_game_lists.h"
#include "tools/preflight/check.h"
#include "tools/preflight/messages.h"
#include "tools/preflight/report.h"
#include "tools/preflight/tree_io.h"

namespace preflight {

namespace {

constexpr std::size_t kCopyChunk = treeio::kPartBytes;

void Say(const std::string& text) { dryrun::WriteOutput(text + "\n"); }

bool CopyFileTo(const std::string& from, const std::string& to) {
    treeio::File in;
    treeio::File out;
    if (!in.OpenForReading(from) || !out.CreateNew(to)) return false;
    std::vector<char> chunk(kCopyChunk);
    for (long long n = in.Read(chunk.data(), chunk.size()); n != 0; n = in.Read(chunk.data(), chunk.size())) {
        if (n < 0 || !out.Write(chunk.data(), static_cast<std::size_t>(n))) return false;
    }
    return out.Close();
}

// What unpacking a gated update over the game folder puts beside its info.txt for the gate to
// read: the game's init and init2 folders with their lists. Laid into the update folder for the
// check only, and removed before the update is put in place: the update never carries them.
class GameListsBeside {
public:
    explicit GameListsBeside(std::string update) : update_(std::move(update)) {}
    ~GameListsBeside() { Remove(); }
    GameListsBeside(const GameListsBeside&) = delete;
    GameListsBeside& operator=(const GameListsBeside&) = delete;

    bool LayFrom(const std::string& gameRoot) {
        for (const VersionList list : kVersionLists) {
            const auto [folder, name] = FolderAndName(list);
            if (!HasEntry(gameRoot, folder)) continue;
            if (!MakeListFolder(folder)) return false;
            const std::string from = treeio::Join(treeio::Join(gameRoot, folder), name);
            if (!treeio::AbsolutePath(from).empty() && !CopyFileTo(from, Path(folder, name))) return false;
        }
        return true;
    }
    bool Replace(VersionList list, const std::string& bytes) {
        const auto [folder, name] = FolderAndName(list);
        if (!MakeListFolder(folder)) return false;
        const std::string path = Path(folder, name);
        if (!treeio::AbsolutePath(path).empty() && !treeio::RemoveFile(path)) return false;
        return treeio::WriteNewFile(path, bytes);
    }
    bool Remove() {
        bool ok = true;
        for (const std::string& folder : made_) ok = treeio::RemoveTree(treeio::Join(update_, folder)) && ok;
        made_.clear();
        return ok;
    }

private:
    std::string Path(const std::string& folder, const std::string& name) const {
        return treeio::Join(treeio::Join(update_, folder), name);
    }
    bool MakeListFolder(const std::string& folder) {
        for (const std::string& made : made_) {
            if (made == folder) return true;
        }
        if (!treeio::MakeFolder(treeio::Join(update_, folder))) return false;
        made_.push_back(folder);
        return true;
    }

    std::string update_;
    std::vector<std::string> made_;
};

// One run of the updater's logic on the update folder, OLD's path standing for the game folder.
bool RunOnce(const std::string& update, const std::string& oldFolder, Report* report) {
    // The record was made from these very bytes a moment ago: reading them again proves nothing.
    report->payloadCheck = false;
    report->updateFolder = update;
    report->installFolder = dryrun::AbsoluteFolder(oldFolder);
    std::string error;
    if (report->updateFolder.empty() || report->installFolder.empty() ||
        !dryrun::EnterUpdateFolder(report->updateFolder, &error)) {
        Say("  " + Message(Msg::kBuildCheckUnreadable, error));
        return false;
    }
    RunCheck(report);
    dryrun::LeaveUpdateFolder();
    return true;
}

std::string ShownVersion(int32_t v) {
    return "Ver" + std::to_string(v / 100) + "." + std::to_string((v % 100) / 10) + std::to_string(v % 10);
}

// The gate must refuse a game outside the range: the same run over a game whose list gives the
// version just above the range (just below it when nothing lies above), with nothing copied.
bool CheckRefusal(const std::string& update, const std::string& oldFolder, const Options& o,
                  VersionList list, GameListsBeside* lists) {
    const int32_t low = std::stoi(o.lowVersion);
    const int32_t high = std::stoi(o.highVersion);
    const int32_t v = high < INT32_MAX ? high + 1 : low - 1;
    std::string text = "lowVersion " + std::to_string(v % 10) + "\r\nmiddleVersion " + std::to_string((v % 100) / 10) +
                       "\r\nhighVersion " + std::to_string(v / 100 - 1) + "\r\n";
    if (list == VersionList::kComplemented) {
        for (char& c : text) c = static_cast<char>(~static_cast<unsigned char>(c));
    }
    if (!lists->Replace(list, text)) {
        Say("  " + Message(Msg::kBuildCheckCannotWriteList));
        return false;
    }
    Report report;
    if (!RunOnce(update, oldFolder, &report)) return false;
    const int code = report.forecast.exitCode;
    Say("  " + Message(Msg::kBuildOutsideRange, ShownVersion(v), code, DescribeExitCode(code),
                       report.forecast.copies.size()));
    return (code == kExitVersionTooOld || code == kExitVersionNewer) && report.forecast.copies.empty();
}

}  // namespace

bool SelfCheck(const std::string& update, const std::string& oldFolder, const Options& o, std::size_t files) {
    GameListsBeside lists(update);
    if (o.versionRange && !lists.LayFrom(oldFolder)) {
        Say("  " + Message(Msg::kBuildCheckCannotLayList));
        return false;
    }
    Report report;
    if (!RunOnce(update, oldFolder, &report)) return false;
    if (report.copy.listsUnordered) {
        Say("  " + Message(Msg::kBuildCheckError, Message(Msg::kCheckUnorderedLists)));
        return false;
    }

    std::size_t copied = 0;
    for (const dryrun::Copy& copy : report.forecast.copies) copied += copy.succeeds ? 1 : 0;
    Say("  " + Message(Msg::kBuildForecast, report.forecast.exitCode, DescribeExitCode(report.forecast.exitCode),
                       copied, files, report.copy.copyNumber));
    bool ok = report.forecast.exitCode == kExitSuccess && copied == files && report.copy.items.size() == files &&
              report.copy.copyNumber == static_cast<int32_t>(files);
    for (const Problem& p : report.problems) {
        if (p.severity == Severity::Error) {
            Say("  " + Message(Msg::kBuildCheckError, p.text));
            ok = false;
        } else if (p.severity == Severity::Note && p.section == "info.txt") {
            // What check would say of the settings (no --mutex, no --gamename), said here too.
            Say("  " + Message(Msg::kBuildCheckNote, p.text));
        }
    }
    // Every setting as the updater's reader takes it from the file written.
    for (const auto& setting : o.settings) {
        std::string bytes;
        dryrun::Utf8ToCp932(setting.second, &bytes);
        const int slot = FindKeySlot(setting.first.c_str());
        const bool same = slot >= 0 && report.settings[static_cast<std::size_t>(slot)].present &&
                          (setting.first == "copyNumber" || report.settings[static_cast<std::size_t>(slot)].value == bytes);
        if (!same) {
            Say("  " + Message(Msg::kBuildCheckSettingDiffers, setting.first));
            ok = false;
        }
    }
    if (o.versionRange) ok = CheckRefusal(update, oldFolder, o, report.gate.list, &lists) && ok;
    if (!lists.Remove()) {
        Say("  " + Message(Msg::kBuildCheckCannotRemoveList));
        ok = false;
    }
    return ok;
}

}  // namespace preflight
