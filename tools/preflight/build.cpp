#include "tools/preflight/build.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "app/run_sequence.h"
#include "install/version_gate.h"
#include "namelist/name_list.h"
#include "namelist/version_list.h"
#include "platform/dryrun/dry_run.h"
#include "platform/sha256.h"
#include "settings/settings.h"
#include "text/windows_names.h"
#include "text/utf8.h"
#include "tools/preflight/archive.h"
#include "tools/preflight/authenticode.h"
#include "settings/info_tokens.h"
#include "tools/preflight/compare.h"
#include "tools/preflight/messages.h"
#include "tools/preflight/report.h"
#include "tools/preflight/tree_io.h"
#include "tools/preflight/usage.h"
#include "tools/preflight/zip.h"
#include "update/update_walk.h"
#include "namelist/payload_record.h"

#include "players_page.h"

#ifndef PREFLIGHT_BUILT_UPDATER
#define PREFLIGHT_BUILT_UPDATER ""
#endif

namespace preflight {

namespace {

constexpr char kDefaultDir[] = "data";
constexpr std::size_t kCopyChunk = treeio::kPartBytes;
constexpr std::size_t kPeHeaderBytes = 4096;  // the headers the PE32 check reads
// The version lists the version gate may read, and each one's folder and file name as it names
// them ("init", "game.xtx").
constexpr VersionList kVersionLists[] = {VersionList::kPlain, VersionList::kComplemented};
std::pair<std::string, std::string> FolderAndName(VersionList list) {
    const std::string path = GameListPath(list);
    return {path.substr(0, path.find('\\')), path.substr(path.find('\\') + 1)};
}

struct Options {
    std::string oldFolder;
    std::string newFolder;
    std::string outFolder;
    // info.txt's keys and values (UTF-8) in the order they are written.
    std::vector<std::pair<std::string, std::string>> settings;
    std::string dir = kDefaultDir;
    bool dirGiven = false;
    bool askProtected = false;
    bool force = false;
    bool versionRange = false;
    std::string lowVersion;
    std::string highVersion;
    std::string updater;
    std::string signCert;
    std::string signKey;
    std::string signPkcs12;
    std::string signPass;
    std::string zip;  // the archive to pack OUT into, or empty
    bool noRecord = false;  // ship the updater as it is, without update.record
    bool playersPage = false;  // players.ja.txt beside update.exe
    bool replace = false;      // OUT and the archive may be an earlier build's, written over
};

constexpr char kPlayersPageName[] = "players.ja.txt";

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


// A decimal integer as a version bound; false when it is none.
bool ReadBound(const std::string& text, int32_t* value) {
    if (text.empty()) return false;
    errno = 0;
    char* end = nullptr;
    const long long n = std::strtoll(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || n < 0 || n > INT32_MAX) return false;
    *value = static_cast<int32_t>(n);
    return true;
}

void Set(Options* o, const char* key, const std::string& value) {
    for (auto& setting : o->settings) {
        if (setting.first == key) {
            setting.second = value;
            return;
        }
    }
    o->settings.emplace_back(key, value);
}

// true when folder holds an entry of that name, as Windows matches names.
bool HasEntry(const std::string& folder, const std::string& name) {
    std::vector<treeio::Entry> entries;
    if (!treeio::ListFolder(folder, &entries)) return false;
    for (const treeio::Entry& e : entries) {
        if (text::FoldedUtf8Name(e.name) == text::FoldedUtf8Name(name)) return true;
    }
    return false;
}

// The version a game folder's list gives, read from the list the updater's gate reads there;
// false when it has none.
bool GameVersion(const std::string& root, int32_t* version) {
    CNameList names;
    const auto load = [&](VersionList list) {
        const auto [folder, name] = FolderAndName(list);
        const std::string at = treeio::Join(treeio::Join(root, folder), name);
        // Read through the tool's own file access, which reaches any path, then parsed as the gate parses it.
        std::string bytes;
        return treeio::ReadHostFile(at, &bytes) &&
               names.LoadBytes(bytes.data(), bytes.size(), list == VersionList::kComplemented ? 1 : 0) == 1;
    };
    const bool init2 = HasEntry(root, FolderAndName(VersionList::kComplemented).first);
    const bool complementedLoaded = init2 && load(VersionList::kComplemented);
    if (ChooseVersionList(init2, complementedLoaded) == VersionList::kPlain && !load(VersionList::kPlain)) return false;
    *version = VersionOfList(names);
    return true;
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

// The settings the options give, before they are checked and written as info.txt's.
struct GivenSettings {
    std::string reg, company, gamename, mutex, low, high;
    bool currentUser = false;
    bool result = false;
};

// The command line's words into options, settings and the three folders: the usage problem, or
// an empty string.
std::string ReadArguments(int argc, char** argv, Options* o, GivenSettings* g) {
    std::vector<std::string> positional;
    // Options that take one value, and switches.
    const std::pair<const char*, std::string*> valued[] = {
        {"--reg", &g->reg}, {"--company", &g->company}, {"--gamename", &g->gamename}, {"--mutex", &g->mutex},
        {"--dir", &o->dir}, {"--updater", &o->updater}, {"--sign-cert", &o->signCert}, {"--sign-key", &o->signKey},
        {"--sign-pkcs12", &o->signPkcs12}, {"--sign-pass", &o->signPass}, {"--zip", &o->zip}};
    const std::pair<const char*, bool*> switches[] = {
        {"--ask-protected", &o->askProtected}, {"--result", &g->result}, {"--current-user", &g->currentUser},
        {"--force", &o->force}, {"--players-page", &o->playersPage}, {"--no-record", &o->noRecord},
        {"--replace", &o->replace}};
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        std::vector<std::string*> into;
        for (const auto& option : valued) {
            if (arg == option.first) into.push_back(option.second);
        }
        if (arg == "--version-range") {
            into = {&g->low, &g->high};
            o->versionRange = true;
        }
        bool known = !into.empty();
        for (const auto& option : switches) {
            if (arg == option.first) *option.second = known = true;
        }
        if (!known && arg.size() > 1 && arg[0] == '-') return Message(Msg::kUsageUnknownOption, arg);
        if (!known) positional.push_back(argv[i]);
        for (std::string* value : into) {
            if (i + 1 >= argc) {
                return Message(into.size() == 2 ? Msg::kBuildNeedsTwoNumbers : Msg::kBuildNeedsValue, arg);
            }
            *value = argv[++i];
        }
    }
    for (int i = 2; i < argc; ++i) o->dirGiven = o->dirGiven || std::string(argv[i]) == "--dir";
    if (positional.size() != 3) return Message(Msg::kBuildNeedsFolders);
    o->oldFolder = positional[0];
    o->newFolder = positional[1];
    o->outFolder = positional[2];
    if (g->reg.empty()) return Message(Msg::kBuildNeedsReg);
    return std::string();
}

// The update tree is one folder beside info.txt and update.exe, walked as "dir".
std::string DirProblem(const std::string& dir) {
    const std::string folded = text::FoldedUtf8Name(dir);
    // Windows' own rule for a name (no CON, no "data.", none of \ / : * ? " < > |), as the
    // comparison applies it to the game's names.
    if (dir.empty() || dir[0] == '.' || builder::WindowsRefuses(dir)) return Message(Msg::kBuildDirName);
    for (const char* taken : {"info.txt", "update.exe", "init", "init2"}) {
        if (folded == text::FoldedUtf8Name(taken)) return Message(Msg::kBuildDirTaken, dir, taken);
    }
    return std::string();
}

std::string SigningProblem(const Options& o) {
    if (!o.signPkcs12.empty() && (!o.signCert.empty() || !o.signKey.empty())) {
        return Message(Msg::kBuildSignBoth);
    }
    if (o.signCert.empty() != o.signKey.empty()) return Message(Msg::kBuildSignPair);
    if (!o.signPass.empty() && o.signCert.empty() && o.signPkcs12.empty()) return Message(Msg::kBuildSignPass);
    for (const std::string* file : {&o.signCert, &o.signKey, &o.signPkcs12, &o.signPass}) {
        if (!file->empty() && treeio::AbsolutePath(*file).empty()) return Message(Msg::kBuildNoSuchFile, *file);
    }
    return std::string();
}

// info.txt's settings in the order it lists them.
void SetSettings(const GivenSettings& g, int32_t lowBound, int32_t highBound, Options* o) {
    Set(o, "reg", g.reg);
    if (!g.company.empty()) Set(o, "companyName", g.company);
    if (g.currentUser) Set(o, "currentUser", "1");
    if (!g.gamename.empty()) Set(o, "gamename", g.gamename);
    if (!g.mutex.empty()) Set(o, "mutex", g.mutex);
    Set(o, "dir", o->dir);
    Set(o, "copyNumber", "0");  // the count is known after the comparison
    if (o->askProtected) Set(o, "readonly", "1");
    if (g.result) Set(o, "result", "on");
    if (o->versionRange) {
        Set(o, "versionCheck", "1");
        o->lowVersion = std::to_string(lowBound);
        o->highVersion = std::to_string(highBound);
        Set(o, "lowVersion", o->lowVersion);
        Set(o, "highVersion", o->highVersion);
    }
}

// Parses the command line; an empty result, or the usage error.
std::string ParseOptions(int argc, char** argv, Options* o) {
    GivenSettings given;
    std::string problem = ReadArguments(argc, argv, o, &given);
    if (problem.empty()) problem = DirProblem(o->dir);
    if (!problem.empty()) return problem;
    if (o->playersPage && o->versionRange) return Message(Msg::kBuildPlayersPageGated);
    int32_t lowBound = 0;
    int32_t highBound = 0;
    if (o->versionRange) {
        if (!ReadBound(given.low, &lowBound) || !ReadBound(given.high, &highBound)) {
            return Message(Msg::kBuildRangeNumbers);
        }
        if (lowBound > highBound) return Message(Msg::kBuildRangeReversed);
    }
    problem = SigningProblem(*o);
    if (!problem.empty()) return problem;
    SetSettings(given, lowBound, highBound, o);
    return std::string();
}

// What info.txt cannot carry: it has no quoting, cuts values, and its reader stops at 0x1A.
std::vector<std::string> CheckSettings(const Options& o, std::string* infoText) {
    std::vector<std::string> errors;
    for (const auto& setting : o.settings) {
        const std::string& key = setting.first;
        const std::string& value = setting.second;
        std::string bytes;
        if (!dryrun::Utf8ToCp932(value, &bytes)) {
            errors.push_back(Message(Msg::kBuildSettingNotCp932, key, value));
            continue;
        }
        bool blank = false;
        for (unsigned char c : bytes) blank = blank || IsInfoWhitespace(c);
        if (blank) {
            Msg hinted = Msg::kBuildSettingBlank;
            if (key == "reg" || key == "companyName") hinted = Msg::kBuildSettingBlankQuestion;
            if (key == "gamename") hinted = Msg::kBuildSettingBlankFullWidth;
            errors.push_back(Message(hinted, key, value));
        } else if (bytes.find(static_cast<char>(kInfoEndByte)) != std::string::npos) {
            errors.push_back(Message(Msg::kBuildSettingEndByte, key, value));
        } else if (bytes.size() > kMaxSettingValueLength) {
            errors.push_back(Message(Msg::kBuildSettingTooLong, key, value, bytes.size(), kMaxSettingValueLength));
        }
        *infoText += key + " " + bytes + "\r\n";
    }
    return errors;
}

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

bool WriteTextFile(const std::string& path, const std::string& bytes) {
    treeio::File out;
    return out.CreateNew(path) && out.Write(bytes.data(), bytes.size()) && out.Close();
}

bool HashFileContent(const std::string& path, RecordEntry* entry) {
    treeio::File in;
    if (!in.OpenForReading(path)) return false;
    hashing::Sha256 hash;
    std::vector<char> chunk(kCopyChunk);
    entry->size = 0;
    for (long long n = in.Read(chunk.data(), chunk.size()); n != 0; n = in.Read(chunk.data(), chunk.size())) {
        if (n < 0) return false;
        hash.Add(chunk.data(), static_cast<std::size_t>(n));
        entry->size += static_cast<uint64_t>(n);
    }
    hash.Digest(entry->digest);
    return true;
}

using HashedFiles = std::map<std::string, const builder::Comparison::Written*>;

// The files of the payload as the updater's own walk meets them, run on the dry run over the
// update folder: the record holds exactly the files the updater checks and copies.
class RecordVisitor : public UpdateVisitor {
public:
    struct Met {
        std::string path;  // as the updater forms it
        std::string rel;   // from the payload folder, in UTF-8 with '/', as the comparison keys it
        uint64_t size;
    };
    RecordVisitor(const std::string& dirBytes, std::vector<Met>* met) : dirBytes_(dirBytes), met_(met) {}

    bool File(const char* sourcePath, const char*, const char*, uint64_t size) override {
        const std::string path(sourcePath);
        std::string rel = dryrun::Cp932ToUtf8(path.substr(dirBytes_.size() + 1));
        std::replace(rel.begin(), rel.end(), '\\', '/');
        met_->push_back({path, rel, size});
        return true;
    }

private:
    const std::string& dirBytes_;
    std::vector<Met>* met_;
};

// Records them, the payload folder being dir (UTF-8) in folder. A file the comparison hashed as it
// wrote it is not read again.
bool RecordPayload(const std::string& folder, const std::string& dir, const std::string& dirBytes,
                   const HashedFiles& hashed, std::vector<RecordEntry>* entries) {
    std::string error;
    std::vector<RecordVisitor::Met> met;
    if (!dryrun::EnterUpdateFolder(folder, &error)) return false;
    RecordVisitor record(dirBytes, &met);
    const bool whole =
        WalkUpdate(dirBytes.c_str(), nullptr, InstallForm::kTrueNames, ShellFiles(), &record).end == WalkEnd::kComplete;
    dryrun::LeaveUpdateFolder();
    if (!whole) return false;
    const std::string payload = treeio::Join(folder, dir);
    for (const RecordVisitor::Met& file : met) {
        RecordEntry entry;
        entry.path = file.path;
        const auto known = hashed.find(file.rel);
        if (known != hashed.end() && known->second->size == file.size) {
            entry.size = file.size;
            std::memcpy(entry.digest, known->second->digest, kDigestSize);
        } else if (!HashFileContent(treeio::Join(payload, file.rel), &entry)) {
            return false;
        }
        entries->push_back(std::move(entry));
    }
    return true;
}

// How update.exe was made from the updater given.
struct Commitment {
    bool recorded = false;          // update.record written, its digest in update.exe
    bool signatureRemoved = false;  // the updater was signed: its signature was taken off first
    bool keptSigned = false;        // --no-record with a signed updater: shipped as it is
};

// The payload record of the update in folder (info.txt and every file under the payload folder
// dir, whose bytes in info.txt are dirBytes), written beside info.txt, and update.exe written
// from updater with the record's SHA-256 in its commitment block: the signature that follows
// covers it. An updater already signed (the release's, a publisher's own) has its signature taken
// off first: the digest would break it, and a signed updater without a record would accept any
// payload under its signer's name. With --no-record the updater is written as it is. false with a
// reason.
bool CommitToPayload(const std::string& folder, const std::string& dir, const std::string& dirBytes,
                     const std::vector<builder::Comparison::Written>& written, const std::string& updater,
                     const std::string& exe, bool noRecord, Commitment* commitment, std::string* why) {
    std::string program;
    if (!treeio::ReadHostFile(updater, &program)) {
        *why = Message(Msg::kBuildCannotRead, updater);
        return false;
    }
    if (noRecord) {
        commitment->keptSigned = authenticode::IsSigned(program);
        if (WriteTextFile(exe, program)) return true;
        *why = Message(Msg::kBuildCannotWriteInto, folder);
        return false;
    }
    HashedFiles hashed;
    for (const builder::Comparison::Written& file : written) hashed[file.rel] = &file;
    std::vector<RecordEntry> entries(1);
    entries[0].path = "info.txt";
    if (!HashFileContent(treeio::Join(folder, "info.txt"), &entries[0]) ||
        !RecordPayload(folder, dir, dirBytes, hashed, &entries)) {
        *why = Message(Msg::kBuildCannotReadWritten);
        return false;
    }
    const std::string record = FormatPayloadRecord(entries);
    if (authenticode::IsSigned(program)) {
        const std::string removed = authenticode::RemoveSignature(&program);
        if (!removed.empty()) {
            *why = Message(Msg::kBuildSignedUpdater, updater, removed);
            return false;
        }
        commitment->signatureRemoved = true;
    }
    std::size_t digestAt = 0;
    if (!FindCommitment(program, &digestAt)) {
        *why = Message(Msg::kBuildNoDigestPlace, updater);
        return false;
    }
    hashing::Sha256 hash;
    hash.Add(record.data(), record.size());
    unsigned char digest[kDigestSize];
    hash.Digest(digest);
    program.replace(digestAt, kDigestSize, reinterpret_cast<const char*>(digest), kDigestSize);
    authenticode::UpdatePeChecksum(&program);
    if (!WriteTextFile(treeio::Join(folder, kPayloadRecordName), record) || !WriteTextFile(exe, program)) {
        *why = Message(Msg::kBuildCannotWriteInto, folder);
        return false;
    }
    commitment->recorded = true;
    return true;
}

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

// Signs with osslsigncode (Authenticode, SHA-256); the unsigned copy is removed.
bool Sign(const Options& o, const std::string& unsignedPath, const std::string& signedPath) {
    std::vector<std::string> args = {"osslsigncode", "sign", "-h", "sha256"};
    if (!o.signPkcs12.empty()) {
        args.insert(args.end(), {"-pkcs12", o.signPkcs12});
    } else {
        args.insert(args.end(), {"-certs", o.signCert, "-key", o.signKey});
    }
    if (!o.signPass.empty()) args.insert(args.end(), {"-readpass", o.signPass});
    args.insert(args.end(), {"-in", unsignedPath, "-out", signedPath});
    const int code = treeio::RunProgram(args);
    treeio::RemoveFile(unsignedPath);
    if (code == -1) Say("  " + Message(Msg::kBuildOsslsigncodeMissing, treeio::InstallOsslsigncodeHint()));
    if (code > 0) Say("  " + Message(Msg::kBuildOsslsigncodeFailed, code));
    return code == 0;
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
        return WriteTextFile(path, bytes);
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
    // The record was made from these very bytes a moment ago: reading them again proves nothing.
    report.payloadCheck = false;
    const bool ran = RunOnce(update, oldFolder, &report);
    if (!ran) return false;
    const int code = report.forecast.exitCode;
    Say("  " + Message(Msg::kBuildOutsideRange, ShownVersion(v), code, DescribeExitCode(code),
                       report.forecast.copies.size()));
    return (code == kExitVersionTooOld || code == kExitVersionNewer) && report.forecast.copies.empty();
}

// The update folder read by the updater's own logic, OLD standing for the player's game folder:
// the forecast must be a clean run that copies every file written. A gated update is read as
// it will be run, unpacked over OLD: the gate reads OLD's list, and must refuse one outside the
// range.
bool SelfCheck(const std::string& update, const std::string& oldFolder, const Options& o, std::size_t files) {
    GameListsBeside lists(update);
    if (o.versionRange && !lists.LayFrom(oldFolder)) {
        Say("  " + Message(Msg::kBuildCheckCannotLayList));
        return false;
    }
    Report report;
    // The record was made from these very bytes a moment ago: reading them again proves nothing.
    report.payloadCheck = false;
    const bool ran = RunOnce(update, oldFolder, &report);
    if (!ran) return false;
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

}  // namespace

namespace {

// The folders and files one build reads and writes, absolute.
struct BuildPaths {
    std::string oldRoot;
    std::string newRoot;
    std::string out;
    std::string zip;  // empty: no archive
    std::string updater;
    bool outReplaced = false;  // OUT is an earlier build's, written over (--replace)
    std::string zipWritten;    // where the archive is written before it is put at zip
};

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

// The folders and files the options name, checked before anything is read: the usage problem, or
// an empty string.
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
            Set(o, "dir", o->dir);
        }
        return errors;
    }
    if (!o->dirGiven) {
        o->dir = PayloadFolderName(p.oldRoot, p.newRoot, *o);
        Set(o, "dir", o->dir);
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
    bool versionList = false;
    for (const VersionList list : kVersionLists) {
        const auto [folder, name] = FolderAndName(list);
        versionList = versionList || !treeio::AbsolutePath(treeio::Join(treeio::Join(p.oldRoot, folder), name)).empty();
    }
    const bool noVersionList = o->versionRange && !versionList;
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

// A signature the publisher's key makes that Smart App Control refuses is worth a warning.
void WarnOfKeyKind(const std::string& exe) {
    std::string signedProgram;
    if (!treeio::ReadHostFile(exe, &signedProgram)) return;
    const authenticode::KeyKind kind = authenticode::SignerKeyKind(signedProgram);
    if (kind == authenticode::KeyKind::kEcdsa || kind == authenticode::KeyKind::kOther) {
        const Msg what = kind == authenticode::KeyKind::kEcdsa ? Msg::kBuildKeyEcdsa : Msg::kBuildKeyNotRsa;
        Say("  " + Message(Msg::kBuildWarning, Message(what)));
    }
}

// The lines of update.record and update.exe under "Writing": how update.exe was made from updater.
void SayUpdaterWritten(const std::string& updater, bool signing, const Commitment& commitment) {
    if (commitment.recorded) {
        Say("  " + std::string(kPayloadRecordName) + " " + Message(Msg::kBuildRecordWritten));
    } else {
        Say("  " + Message(Msg::kBuildNote, commitment.keptSigned
                                                ? Message(Msg::kBuildNoRecordKeptSigned, kPayloadRecordName, updater)
                                                : Message(Msg::kBuildNoRecord, kPayloadRecordName)));
    }
    Msg from = signing ? Msg::kBuildUpdaterFromSigned
               : commitment.keptSigned ? Msg::kBuildUpdaterFrom
                                       : Msg::kBuildUpdaterFromUnsigned;
    if (commitment.signatureRemoved) {
        from = signing ? Msg::kBuildUpdaterFromResigned : Msg::kBuildUpdaterFromSignatureOff;
    }
    Say("  update.exe    " + Message(from, updater));
    if (commitment.signatureRemoved && !signing) {
        Say("  " + Message(Msg::kBuildNote, Message(Msg::kBuildSignItYourself)));
    }
}

// info.txt with the files' count, the payload's record and update.exe committed to it (signed when
// asked) into folder: false, once said why, when the folder is not whole.
bool WriteUpdateFolder(Options* o, const BuildPaths& p, const std::string& folder, const std::string& dirBytes,
                       const builder::Comparison& result, std::string infoText, Commitment* commitment) {
    Say("\n" + Message(Msg::kBuildWriting));
    const std::string copyNumber = "copyNumber 0\r\n";
    infoText.replace(infoText.find(copyNumber), copyNumber.size(),
                     "copyNumber " + std::to_string(result.written) + "\r\n");
    Set(o, "copyNumber", std::to_string(result.written));
    const bool signing = !o->signCert.empty() || !o->signPkcs12.empty();
    const std::string exe = treeio::Join(folder, "update.exe");
    const std::string unsignedExe = treeio::Join(folder, "update.unsigned.exe");
    std::string why;
    if (!WriteTextFile(treeio::Join(folder, "info.txt"), infoText)) {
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
