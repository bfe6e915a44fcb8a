// The archive unpacked as an extractor on a player's machine would, and checked.
#include "tools/preflight/archive_check.h"

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "tools/preflight/dryrun/dry_run.h"
#include "text/text.h"
#include "text/utf8.h"
#include "text/windows_names.h"
#include "tools/preflight/check.h"
#include "tools/preflight/compare.h"
#include "tools/preflight/messages.h"
#include "tools/preflight/tree_io.h"
#include "tools/preflight/update_folder.h"
#include "tools/preflight/usage.h"
#include "tools/preflight/zip.h"

namespace preflight {

namespace {

constexpr std::size_t kCopyChunk = treeio::kPartBytes;
constexpr std::size_t kMaxListed = 20;  // names listed under one warning
// What check unpacks at most: more than any update, and a bound on what a small hostile archive
// can make it write.
constexpr uint64_t kMaxUnpacked = 32ull * 1024 * 1024 * 1024;

// A line on standard error, behind the tool's name.
void Complain(const std::string& text) { dryrun::WriteErrorOutput("preflight: " + text + "\n"); }

bool CopyFileTo(const std::string& from, const std::string& to) {
    treeio::File in;
    treeio::File out;
    if (!in.OpenForReading(from) || !out.CreateNew(to)) return false;
    std::unique_ptr<char[]> chunk(new char[kCopyChunk]);
    for (long long n = in.Read(chunk.get(), kCopyChunk); n != 0; n = in.Read(chunk.get(), kCopyChunk)) {
        if (n < 0 || !out.Write(chunk.get(), static_cast<std::size_t>(n))) return false;
    }
    return out.Close() && treeio::CarryAttributes(from, to);
}

// Copies the tree from over the tree to, replacing files, as an extractor unpacks over a folder.
bool CopyOver(const std::string& from, const std::string& to) {
    std::vector<treeio::Entry> entries;
    if (!treeio::ListFolder(from, &entries)) return false;
    for (const treeio::Entry& e : entries) {
        const std::string source = treeio::Join(from, e.name);
        const std::string target = treeio::Join(to, e.name);
        if (e.kind == treeio::Kind::Folder) {
            if (treeio::StateOf(target) == treeio::PathState::Missing && !treeio::MakeFolder(target)) return false;
            if (!CopyOver(source, target)) return false;
        } else if (e.kind == treeio::Kind::File) {
            if (treeio::StateOf(target) != treeio::PathState::Missing && !treeio::RemoveTree(target)) return false;
            if (!CopyFileTo(source, target)) return false;
        }
    }
    return true;
}

// The folded names of every file and folder under root, and for a byte-string install on a
// system of codePage (not 932) the folded form that code page gives each.
void CollectNames(const std::string& root, unsigned codePage, std::set<std::string>* names) {
    std::vector<treeio::Entry> entries;
    if (!treeio::ListFolder(root, &entries)) return;
    for (const treeio::Entry& e : entries) {
        names->insert(text::FoldedUtf8Name(e.name));
        std::string program;
        char form[text::kTextBufferSize];
        if (codePage != 0 && text::ProgramFromUtf8(e.name, &program) &&
            text::SystemCodePageForm(program.c_str(), codePage, form, sizeof form)) {
            names->insert(text::FoldedUtf8Name(text::Utf8FromProgram(form)));
        }
        if (e.kind == treeio::Kind::Folder) CollectNames(treeio::Join(root, e.name), codePage, names);
    }
}

// The game as the forecast needs it, a fraction of its size: every folder, the version lists
// whole (the gate reads them), and for each file whose name the update also holds (in any form)
// an empty stand-in with its attributes: the copy asks only whether a destination is there and
// what its bits are. relative: "" or "sub/" under the game.
bool LayGameForForecast(const std::string& game, const std::string& to, const std::set<std::string>& names,
                        const std::string& relative = std::string()) {
    std::vector<treeio::Entry> entries;
    if (!treeio::ListFolder(game, &entries)) return false;
    for (const treeio::Entry& e : entries) {
        const std::string source = treeio::Join(game, e.name);
        const std::string target = treeio::Join(to, e.name);
        const std::string path = text::FoldedUtf8Name(relative + e.name);
        if (e.kind == treeio::Kind::Folder) {
            if (!treeio::MakeFolder(target) || !LayGameForForecast(source, target, names, relative + e.name + "/")) {
                return false;
            }
        } else if (e.kind == treeio::Kind::File) {
            if (path == text::FoldedUtf8Name("init/game.xtx") || path == text::FoldedUtf8Name("init2/game.fxf")) {
                if (!CopyFileTo(source, target)) return false;
            } else if (names.count(text::FoldedUtf8Name(e.name)) != 0) {
                treeio::File standIn;
                if (!standIn.CreateNew(target) || !standIn.Close() || !treeio::CarryAttributes(source, target)) return false;
            }
        }
    }
    return true;
}

// Removes a temporary folder when it goes.
class TempFolder {
public:
    TempFolder() : path_(treeio::MakeTempFolder()) {}
    ~TempFolder() {
        if (!path_.empty()) treeio::RemoveTree(path_);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

void Add(Report* report, Severity severity, const std::string& text) {
    report->problems.push_back({severity, "archive", text});
}

std::string Listed(const std::vector<std::string>& names) {
    std::string out;
    for (std::size_t i = 0; i < names.size() && i < kMaxListed; ++i) out += "\n      " + names[i];
    if (names.size() > kMaxListed) out += "\n      " + Message(Msg::kArchiveListedMore, names.size() - kMaxListed);
    return out;
}

// The parts of a name, or false when an extractor would refuse it or write outside its folder.
bool SafeParts(const std::string& name, std::vector<std::string>* parts) {
    std::string body = name;
    if (!body.empty() && body.back() == '/') body.pop_back();
    if (body.empty() || body[0] == '/') return false;
    std::size_t start = 0;
    while (start <= body.size()) {
        const std::size_t slash = body.find('/', start);
        const std::string part = body.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (part.empty() || part == "." || part == "..") return false;
        // Windows takes a backslash as a separator too: "..\\x" climbs out there.
        for (std::size_t b = 0; b <= part.size();) {
            const std::size_t cut = part.find('\\', b);
            const std::string piece = part.substr(b, cut == std::string::npos ? std::string::npos : cut - b);
            if (piece == "." || piece == "..") return false;
            if (cut == std::string::npos) break;
            b = cut + 1;
        }
        parts->push_back(part);
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    // A drive ("C:") would place the first part elsewhere on Windows.
    return !(parts->front().size() >= 2 && parts->front()[1] == ':');
}

// An entry as the updater will find it on a player's disk.
struct Unpacked {
    const ziparchive::Entry* entry;
    std::string path;  // relative, '/' separated, UTF-8
};

// Names: what an extractor on a player's machine makes of each, and the entries to unpack.
std::vector<Unpacked> ReadNames(const ziparchive::Reader& reader, Report* report) {
    std::vector<Unpacked> kept;
    std::vector<std::string> unflagged, refused, unsafe, twice, notUtf8;
    std::map<std::string, std::string> seen;  // folded path -> path
    for (const ziparchive::Entry& e : reader.entries()) {
        std::string name = e.name;
        if (e.NameIsUtf8()) {
            std::u16string wide;
            if (!text::WideFromUtf8(name, &wide)) {
                notUtf8.push_back(dryrun::Cp932ToUtf8(name));
                continue;
            }
        } else if (!text::IsAscii(name)) {
            // As an extractor on a Japanese system reads it; elsewhere it reads otherwise.
            name = dryrun::Cp932ToUtf8(name);
        }
        // Without the flag a non-ASCII name is unflagged whatever a Unicode Path field says: the
        // extractors measured take that field, but Windows' own is not known to.
        if ((e.flags & ziparchive::kFlagUtf8) == 0 && !text::IsAscii(name)) unflagged.push_back(name);
        std::vector<std::string> parts;
        if (!SafeParts(name, &parts)) {
            unsafe.push_back(name);
            continue;
        }
        bool windowsRefuses = false;
        for (const std::string& part : parts) windowsRefuses = windowsRefuses || builder::WindowsRefuses(part);
        if (windowsRefuses) {
            // Not unpacked: on Windows "a:b" would make a stream of the file a, "a\\b" a folder.
            refused.push_back(name);
            continue;
        }
        std::string path;
        for (const std::string& part : parts) path += (path.empty() ? "" : "/") + part;
        const auto earlier = seen.find(text::FoldedUtf8Name(path));
        if (earlier != seen.end()) {
            // A folder named again by a file entry's path is the same folder.
            if (!e.IsFolder()) twice.push_back(name);
            continue;
        }
        seen[text::FoldedUtf8Name(path)] = path;
        kept.push_back({&e, path});
    }
    // On every system but a Japanese one unflagged names make the update report success and
    // leave the game old.
    const Severity unflaggedSeverity = report->acceptUnflaggedNames ? Severity::Warning : Severity::Error;
    const struct {
        const std::vector<std::string>& names;
        Severity severity;
        Msg text;
    } findings[] = {{unflagged, unflaggedSeverity, Msg::kArchiveUnflaggedNames},
                    {notUtf8, Severity::Error, Msg::kArchiveFalseUtf8Names},
                    {unsafe, Severity::Error, Msg::kArchiveUnsafeNames},
                    {refused, Severity::Error, Msg::kArchiveRefusedNames},
                    {twice, Severity::Error, Msg::kArchiveNamesTwice}};
    for (const auto& f : findings) {
        if (!f.names.empty()) Add(report, f.severity, Message(f.text, f.names.size(), Listed(f.names)));
    }
    return kept;
}

// Unpacks the entries under root, each with its attributes and time; empty when done.
std::string Unpack(ziparchive::Reader* reader, std::vector<Unpacked> kept, const std::string& root) {
    std::sort(kept.begin(), kept.end(), [](const Unpacked& a, const Unpacked& b) { return a.path < b.path; });
    std::set<std::string> made;
    const auto makeFolders = [&](const std::string& path, bool whole) {
        std::size_t at = 0;
        while (true) {
            const std::size_t slash = path.find('/', at);
            if (slash == std::string::npos && !whole) return true;
            const std::string folder = path.substr(0, slash);
            if (made.insert(folder).second && !treeio::MakeFolder(treeio::Join(root, folder))) return false;
            if (slash == std::string::npos) return true;
            at = slash + 1;
        }
    };
    for (const Unpacked& u : kept) {
        if (!makeFolders(u.path, u.entry->IsFolder())) return Message(Msg::kArchiveFileInTheWay, u.path);
        if (u.entry->IsFolder()) continue;
        const std::string target = treeio::Join(root, u.path);
        const std::string why = reader->Extract(*u.entry, target);
        if (!why.empty()) return why;
        if (!treeio::SetFileState(target, u.entry->DosAttributes(), u.entry->Time())) {
            return Message(Msg::kArchiveCannotSetAttributes, target);
        }
    }
    // Folders last: unpacking into a folder changes its time.
    for (auto u = kept.rbegin(); u != kept.rend(); ++u) {
        if (u->entry->IsFolder()) treeio::SetFileState(treeio::Join(root, u->path), 0, u->entry->Time());
    }
    return std::string();
}

// The archive opened, within bounds, and unpacked into temp's "archive" folder with the names as
// an extractor would write them (*kept): false, once said why on standard error, when not.
bool OpenAndUnpack(Report* report, const std::string& zipPath, const TempFolder& temp, ziparchive::Reader* reader,
                   std::vector<Unpacked>* kept) {
    const std::string unreadable = reader->Open(zipPath);
    if (!unreadable.empty()) {
        Complain(zipPath + ": " + unreadable);
        return false;
    }
    if (reader->TotalSize() > kMaxUnpacked) {
        Complain(Message(Msg::kArchiveTooLarge, zipPath, reader->TotalSize(), kMaxUnpacked));
        return false;
    }
    if (temp.path().empty()) {
        Complain(Message(Msg::kArchiveNoTemporaryFolder));
        return false;
    }
    uint64_t room = 0;
    if (treeio::FreeSpace(temp.path(), &room) && reader->TotalSize() > room) {
        Complain(Message(Msg::kArchiveNoRoom, zipPath, reader->TotalSize(), temp.path(), room));
        return false;
    }
    report->archive = zipPath;
    // Only the check's own copy: hidden and system bits it cannot keep are noted below.
    treeio::AllowLostHiddenAndSystem();
    std::size_t flagged = 0;
    for (const ziparchive::Entry& e : reader->entries()) flagged += e.NameIsUtf8() ? 1 : 0;
    report->archiveLines.push_back(Message(Msg::kArchiveEntries, reader->entries().size(), flagged));
    *kept = ReadNames(*reader, report);
    const std::string unpacked = treeio::Join(temp.path(), "archive");
    const std::string why =
        treeio::MakeFolder(unpacked) ? Unpack(reader, *kept, unpacked) : Message(Msg::kArchiveCannotMake, unpacked);
    if (!why.empty()) {
        Complain(zipPath + ": " + why);
        return false;
    }
    if (treeio::HiddenAndSystemLost()) Add(report, Severity::Note, Message(Msg::kArchiveAttributesNotKept));
    return true;
}

// Where info.txt stands in the unpacked archive: "" for its root, or the one folder that holds
// everything; a missing info.txt or update.exe is an error.
std::string FindUpdateFolder(Report* report, const std::string& unpacked, const std::vector<Unpacked>& kept) {
    std::set<std::string> tops;
    for (const Unpacked& u : kept) tops.insert(u.path.substr(0, u.path.find('/')));
    std::string top;
    if (!HasFile(unpacked, "info.txt") && tops.size() == 1 && HasFile(treeio::Join(unpacked, *tops.begin()), "info.txt")) {
        top = *tops.begin();
    }
    const std::string root = top.empty() ? unpacked : treeio::Join(unpacked, top);
    if (!HasFile(root, "info.txt")) {
        Add(report, Severity::Error, Message(Msg::kArchiveNoInfo));
    } else if (!HasFile(root, "update.exe")) {
        Add(report, Severity::Error, Message(Msg::kArchiveNoUpdater));
    }
    report->archiveLines.push_back(top.empty() ? Message(Msg::kArchiveFolderAtRoot)
                                               : Message(Msg::kArchiveFolderInside, top));
    return top;
}

// A gated update as the player unpacks it: over (a stand-in of) the game folder, in temp's "game",
// which it then runs in. The root's entries that would replace or mix with the game's are named.
// false, once said why on standard error, when the stand-in cannot be made.
bool LayOverGame(Report* report, const std::string& unpacked, const TempFolder& temp) {
    const std::string game = treeio::Join(temp.path(), "game");
    std::vector<treeio::Entry> entries;
    treeio::ListFolder(unpacked, &entries);
    for (const treeio::Entry& e : entries) {
        if (treeio::StateOf(treeio::Join(report->installFolder, e.name)) == treeio::PathState::Missing) continue;
        if (e.kind == treeio::Kind::File) {
            Add(report, Severity::Error, Message(Msg::kArchiveReplacesGameFile, e.name));
        } else if (const std::string folded = text::FoldedUtf8Name(e.name);
                   folded != text::FoldedUtf8Name("init") && folded != text::FoldedUtf8Name("init2")) {
            Add(report, Severity::Warning, Message(Msg::kArchiveMixesWithGameFolder, e.name));
        }
    }
    std::set<std::string> names;
    CollectNames(unpacked, report->byteStringInstall ? report->playerCodePage : 0, &names);
    if (!treeio::MakeFolder(game) || !LayGameForForecast(report->installFolder, game, names) ||
        !CopyOver(unpacked, game)) {
        Complain(Message(Msg::kArchiveCannotLayOver, report->installFolder));
        return false;
    }
    report->archiveLines.push_back(Message(Msg::kArchiveUnpackedOverGame, report->installFolder));
    report->updateFolder = game;
    report->installFolder = dryrun::AbsoluteFolder(game);
    return true;
}

}  // namespace

bool LooksLikeArchive(const std::string& path) {
    treeio::File file;
    std::vector<treeio::Entry> entries;
    return !treeio::ListFolder(path, &entries) && file.OpenForReading(path);
}

int CheckArchive(Report* report, const std::string& zipPath, bool json) {
    ziparchive::Reader reader;
    TempFolder temp;
    std::vector<Unpacked> kept;
    if (!OpenAndUnpack(report, zipPath, temp, &reader, &kept)) return kExitWouldFail;
    const std::string unpacked = treeio::Join(temp.path(), "archive");
    const std::string top = FindUpdateFolder(report, unpacked, kept);
    const std::string root = top.empty() ? unpacked : treeio::Join(unpacked, top);
    report->updateFolder = root;
    const bool gated = HasFile(root, "info.txt") && IsGated(root);
    if (gated && !top.empty()) {
        Add(report, Severity::Error, Message(Msg::kArchiveGatedInFolder, top));
    } else if (gated && report->installFolder.empty()) {
        Add(report, Severity::Note, Message(Msg::kArchiveGatedNeedsInstall));
    } else if (gated && !LayOverGame(report, unpacked, temp)) {
        return kExitWouldFail;
    }

    std::string why;
    if (!dryrun::EnterUpdateFolder(report->updateFolder, &why)) {
        Complain(why);
        return kExitWouldFail;
    }
    RunCheck(report);
    dryrun::LeaveUpdateFolder();
    SettleExitCode(report);
    dryrun::WriteOutput(json ? RenderJson(*report) : RenderText(*report));
    return report->exitCode;
}

}  // namespace preflight
