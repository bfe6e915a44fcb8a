// The update folder packed into the archive, and the pack command.
#include "tools/preflight/pack.h"

#include <vector>

#include "tools/preflight/dryrun/dry_run.h"
#include "tools/preflight/compare.h"
#include "tools/preflight/messages.h"
#include "tools/preflight/tree_io.h"
#include "tools/preflight/update_folder.h"
#include "tools/preflight/usage.h"
#include "tools/preflight/zip.h"

namespace preflight {

namespace {

// Each line goes to standard output with its own line feed.
void Say(const std::string& text) { dryrun::WriteOutput(text + "\n"); }

// Trailing slashes or backslashes are dropped, but never the last character. "C:/game/upd/" gives
// "upd", and "/" stays "/".
std::string NameOf(const std::string& path) {
    std::string trimmed = path;
    while (trimmed.size() > 1 && (trimmed.back() == '/' || trimmed.back() == '\\')) trimmed.pop_back();
    const std::size_t cut = trimmed.find_last_of("/\\");
    return cut == std::string::npos ? trimmed : trimmed.substr(cut + 1);
}

// shownPath: the archive's name in the report, which a build that writes beside it and then moves
// its archive in place gives as the final one.
bool Packed(const std::string& folder, const std::string& prefix, const std::string& zipPath,
            const std::string& shownPath, ziparchive::Modes modes) {
    ziparchive::Written written;
    // An empty reason means the archive was written. Any other text is the failure, shown as it
    // is.
    const std::string why = ziparchive::WriteArchive(folder, prefix, zipPath, &written, modes);
    if (!why.empty()) {
        Say(Message(Msg::kArchivePackError, why));
        return false;
    }
    // The three counts are files, folders and bytes, in that order.
    Say(Message(Msg::kArchiveWritten, written.files, written.folders, written.bytes));
    Say("  SHA-256 " + written.sha256 + "  " + NameOf(shownPath));
    return true;
}

}  // namespace

// When IsGated reports the folder, its files go at the archive's root with no prefix; otherwise
// they go under name/, so a folder "upd" gives entries "upd/...". Both cases use DOS modes.
bool PackUpdate(const std::string& folder, const std::string& name, const std::string& zipPath,
                const std::string& shownPath) {
    const bool gated = IsGated(folder);
    const std::string prefix = gated ? std::string() : name + "/";
    Say(gated ? Message(Msg::kArchiveLayoutGated) : Message(Msg::kArchiveLayoutFolder, prefix));
    return Packed(folder, prefix, zipPath, shownPath, ziparchive::Modes::kDos);
}

// Checks run in this order before anything is written: options, exactly two paths, a folder that
// can be listed, and, unless --release, info.txt and update.exe. Then come a resolvable archive
// path, no file already there, an archive not inside the folder, and a folder name Windows
// accepts.
int Pack(int argc, char** argv) {
    std::vector<std::string> positional;
    bool release = false;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--release") {
            release = true;
            continue;
        }
        // A lone "-" is not an option here and counts as a path.
        if (arg.size() > 1 && arg[0] == '-') return Usage(Message(Msg::kUsageUnknownOption, arg));
        positional.push_back(argv[i]);
    }
    if (positional.size() != 2) return Usage(Message(Msg::kArchivePackNeedsTwo));
    const std::string folder = treeio::AbsolutePath(positional[0]);
    std::vector<treeio::Entry> probe;
    if (folder.empty() || !treeio::ListFolder(folder, &probe)) {
        return Usage(Message(Msg::kArchiveFolderNotFolder, positional[0]));
    }
    if (!release && (!HasFile(folder, "info.txt") || !HasFile(folder, "update.exe"))) {
        return Usage(Message(Msg::kArchiveFolderNotUpdate, positional[0]));
    }
    const std::string zip = treeio::AbsoluteTarget(positional[1]);
    if (zip.empty()) return Usage(Message(Msg::kArchiveZipNoFolder, positional[1]));
    if (treeio::StateOf(zip) != treeio::PathState::Missing) {
        return Usage(Message(Msg::kArchiveZipExists, positional[1]));
    }
    if (treeio::IsWithin(zip, folder)) return Usage(Message(Msg::kArchiveZipInsideFolder, positional[1]));
    const std::string name = NameOf(folder);
    if (builder::WindowsRefuses(name)) return Usage(Message(Msg::kArchiveFolderNameRefused, name));
    Say(Message(Msg::kArchivePackTitle, positional[0], positional[1]));
    if (release) Say(Message(Msg::kArchiveLayoutRelease, name));
    const bool packed =
        release ? Packed(folder, name + "/", zip, zip, ziparchive::Modes::kUnix) : PackUpdate(folder, name, zip, zip);
    if (!packed) {
        Say("\n" + Message(Msg::kArchiveResultNothing));
        // kExitWouldFail when the archive could not be written.
        return kExitWouldFail;
    }
    Say("\n" + Message(Msg::kArchiveResultReady, positional[1]));
    return kExitClean;
}

}  // namespace preflight
