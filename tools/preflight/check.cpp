// The check: each section reads the update folder with the updater's own code, in the
// updater's order, and the forecast runs the updater's own run sequence in the dry-run world.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>

#include "app/run_sequence.h"
#include "install/byte_string_forms.h"
#include "install/install_directory.h"
#include "install/version_gate.h"
#include "namelist/name_list.h"
#include "namelist/version_list.h"
#include "platform/dryrun/dry_run.h"
#include "platform/format.h"
#include "platform/platform.h"
#include "settings/info_tokens.h"
#include "settings/settings.h"
#include "tools/preflight/report.h"
#include "tools/preflight/tree_io.h"
#include "namelist/payload_record.h"
#include "update/commit_journal.h"
#include "update/payload_check.h"
#include "update/tree_copy.h"
#include "update/update_walk.h"
#include "text/text.h"

namespace preflight {

namespace {


std::string Quote(const std::string& bytes) { return "\"" + dryrun::Cp932ToUtf8(bytes) + "\""; }

std::string Line(int line) { return "line " + std::to_string(line) + ": "; }

void Add(Report* report, Severity severity, const char* section, const std::string& text) {
    report->problems.push_back({severity, section, text});
}

// Starts from the state of a fresh process with info.txt read, as every stage after the first
// of the run sees it.
void FreshProcessWithSettings() {
    ResetProcessState();
    dryrun::ClearRecords();
    ResolveSettingSlots();
    ReadInfoFile();
}


// What the real registry holds for the updater's key and value, looked up as the updater looks it
// up (the stand-in set aside): 0 with data, or the error status. *systemForm: found only under
// the name a byte-string installer of this system made.
long ReadRegistryString(bool currentUser, const std::string& subkey, const std::string& name, std::string* data,
                        bool* systemForm) {
    *systemForm = false;
    if (!dryrun::HasRegistry()) return platform::kErrorFileNotFound;
    dryrun::World& w = dryrun::State();
    const std::string override = w.installOverride;
    const bool assumed = w.installAssumed;
    w.installOverride.clear();
    w.installAssumed = false;
    unsigned char buffer[4096] = {};  // enough to show what the key holds
    uint32_t size = sizeof buffer - 1;
    InstallForm form = InstallForm::kTrueNames;
    const long status = ReadInstallValue(currentUser ? platform::Hive::CurrentUser : platform::Hive::LocalMachine,
                                         subkey.c_str(), name.c_str(), buffer, &size, &form);
    w.installOverride = override;
    w.installAssumed = assumed;
    if (status == platform::kErrorSuccess) data->assign(reinterpret_cast<const char*>(buffer), size);
    *systemForm = form == InstallForm::kSystemCodePage;
    return status;
}

// The commitment block of the update folder's update.exe, which stands for the updater a player
// would run: empty when it carries none.
std::vector<unsigned char> CommitmentBlockOfUpdater() {
    std::string bytes;
    std::size_t digestAt = 0;
    if (!platform::ReadWholeFile("update.exe", &bytes, SIZE_MAX) || !FindCommitment(bytes, &digestAt)) return {};
    const auto* first = reinterpret_cast<const unsigned char*>(bytes.data()) + digestAt - kCommitmentTagSize;
    return std::vector<unsigned char>(first, first + kCommitmentBlockSize);
}

// Reads info.txt with the updater's token reader and gives every token its line: the reader
// takes each token's bytes whole, so the line is found by walking the same bytes beside it.
void ReadTokens(Report* report) {
    std::string raw;
    platform::ReadWholeFile("info.txt", &raw, SIZE_MAX);
    const std::size_t end = raw.find('\x1A');  // the end of the file for the text-mode rules
    if (end != std::string::npos) raw.resize(end);

    const platform::ReadHandle file = platform::OpenForReading("info.txt");
    if (file == nullptr) return;
    InfoTokenReader reader(file);
    InfoToken token;
    std::size_t position = 0;
    int line = 1;
    while (reader.Read(&token)) {
        while (position < raw.size() && IsInfoWhitespace(static_cast<unsigned char>(raw[position]))) {
            if (raw[position] == '\n') ++line;
            ++position;
        }
        position += token.bytes;
        report->tokens.push_back({line, token.text, token.bytes, token.overLong, "", ""});
    }
    platform::CloseForReading(file);
}

bool LooksOff(const std::string& value) {
    for (const char* word : {"0", "off", "no", "false"}) {
        if (text::EqualsIgnoringAsciiCase(value.c_str(), word)) return true;
    }
    return false;
}

bool StartsWithNumber(const std::string& value) {
    std::size_t i = 0;
    while (i < value.size() && IsInfoWhitespace(static_cast<unsigned char>(value[i]))) ++i;
    if (i < value.size() && (value[i] == '+' || value[i] == '-')) ++i;
    return i < value.size() && std::isdigit(static_cast<unsigned char>(value[i])) != 0;
}

// A key of info.txt and its value: what the updater makes of them, and what is worth a word.
void ClassifySetting(Report* report, Token& key, Token& value, int slot, bool inComment,
                     std::map<int, int>* setAtLine) {
    key.role = "key";
    value.role = "value";
    value.key = kSettingKeyNames[slot];
    const std::string name = kSettingKeyNames[slot];
    if (inComment) {
        Add(report, Severity::Warning, "info.txt",
            Line(key.line) + "a word of the comment, " + Quote(key.text) + ", is read as a key: " + name +
                " = " + Quote(value.text));
    }
    if (value.text.compare(0, 2, "//") == 0) {
        Add(report, Severity::Warning, "info.txt",
            Line(value.line) + Quote(value.text) + " is read as the value of " + name + ", not as a comment");
    }
    if (value.overLong) {
        Add(report, Severity::Warning, "info.txt",
            Line(value.line) + "the value of " + name +
                " is 256 bytes or longer: it is read as empty, and its bytes after the 256th as the next token");
    } else if (value.text.size() > kMaxSettingValueLength) {
        Add(report, Severity::Warning, "info.txt",
            Line(value.line) + "the value of " + name + " is " + std::to_string(value.text.size()) +
                " bytes: it is cut to " + std::to_string(kMaxSettingValueLength));
    } else if (value.text.size() < value.bytes) {
        Add(report, Severity::Warning, "info.txt",
            Line(value.line) + "the value of " + name + " holds a zero byte: it ends there");
    }
    const auto earlier = setAtLine->find(slot);
    if (earlier != setAtLine->end()) {
        Add(report, Severity::Warning, "info.txt",
            Line(key.line) + name + " is given again: this value replaces the one of line " +
                std::to_string(earlier->second));
    }
    (*setAtLine)[slot] = value.line;
    if (slot == 0 || name == "middleVersion" || name == "systemfile" || name == "hiddenfile") {
        Add(report, Severity::Note, "info.txt", Line(key.line) + name + " has no effect on the updater");
    }
}

// A comment's first token, and whether the words after it on its line pair up.
void ClassifyComment(Report* report, const std::vector<Token>& tokens, std::size_t i) {
    const Token& key = tokens[i];
    int words = 0;
    for (std::size_t j = i + 1; j < tokens.size() && tokens[j].line == key.line; ++j) ++words;
    if (words % 2 != 0) {
        Add(report, Severity::Warning, "info.txt",
            Line(key.line) + "the comment has an odd number of words after " + Quote(key.text) + " (" +
                std::to_string(words) +
                "): only that first token is a comment, so every key and value after it pairs wrongly");
    }
}

// The roles of the tokens, paired as the reader pairs them, and what a publisher should hear.
void ClassifyTokens(Report* report) {
    std::vector<Token>& tokens = report->tokens;
    std::map<int, int> setAtLine;  // slot -> line of the value that set it
    std::map<int, bool> commentLines;
    for (std::size_t i = 0; i < tokens.size();) {
        Token& key = tokens[i];
        InfoToken probe{};
        std::snprintf(probe.text, sizeof probe.text, "%s", key.text.c_str());
        if (IsCommentToken(probe)) {
            key.role = "comment";
            commentLines[key.line] = true;
            ClassifyComment(report, tokens, i);
            ++i;
            continue;
        }
        if (i + 1 >= tokens.size()) {
            key.role = "dangling key";
            Add(report, Severity::Warning, "info.txt",
                Line(key.line) + Quote(key.text) + " is the last token and has no value: it is dropped");
            break;
        }
        Token& value = tokens[i + 1];
        const int slot = FindKeySlot(key.text.c_str());
        const bool inComment = commentLines.count(key.line) != 0;
        if (key.overLong) {
            Add(report, Severity::Warning, "info.txt",
                Line(key.line) + "a word of 256 bytes or more stands where a key is expected: it reads as an empty key, "
                                 "and the next token (" + Quote(value.text) + ") is dropped as its value");
        }
        if (slot < 0 && inComment && value.line == key.line) {
            // Two words of a comment line that pair up harmlessly.
            key.role = "comment word";
            value.role = "comment word";
        } else if (slot < 0) {
            key.role = "unknown key";
            value.role = "dropped value";
            value.key = key.text;
            if (!inComment && !key.overLong) {
                Add(report, Severity::Warning, "info.txt",
                    Line(key.line) + Quote(key.text) + " is no key of info.txt: it and the value " +
                        Quote(value.text) + " are dropped");
            }
        } else {
            ClassifySetting(report, key, value, slot, inComment, &setAtLine);
        }
        i += 2;
    }
}

const char* UseOf(int slot) {
    if (slot == g_slotReadOnly || slot == g_slotCurrentUser) return "present";
    if (slot == g_slotVersionCheck || slot == g_slotLowVersion || slot == g_slotHighVersion ||
        slot == g_slotCopyNumber) {
        return "number";
    }
    if (slot == g_slotResult) return "on or not";
    if (slot == g_slotReg || slot == g_slotMutex || slot == g_slotDir || slot == g_slotGameName ||
        slot == g_slotCompanyName) {
        return "value";
    }
    return "no effect";
}

void ReadSettings(Report* report) {
    FreshProcessWithSettings();
    for (int slot = 0; slot < kSettingSlotCount; ++slot) {
        report->settings.push_back(
            {slot, kSettingKeyNames[slot], IsSettingPresent(slot), SettingValue(slot), UseOf(slot)});
    }
    // The pairing above mirrors the updater's reader; the table is the reader's own.
    for (const Token& token : report->tokens) {
        if (token.role != "value") continue;
        const int slot = FindKeySlot(token.key.c_str());
        if (slot >= 0 && !IsSettingPresent(slot)) {
            Add(report, Severity::Error, "info.txt", "internal: the token pairing disagrees with the reader");
        }
    }

    auto value = [](int slot) { return std::string(SettingValue(slot)); };
    if (!IsSettingPresent(g_slotReg)) {
        Add(report, Severity::Error, "info.txt", "reg is missing: the updater stops with exit code 2");
    }
    for (int slot : {g_slotReadOnly, g_slotCurrentUser}) {
        if (IsSettingPresent(slot) && LooksOff(value(slot))) {
            Add(report, Severity::Warning, "info.txt",
                std::string(kSettingKeyNames[slot]) + " " + Quote(value(slot)) +
                    " turns it ON: only its presence counts, never its value");
        }
    }
    for (int slot : {g_slotVersionCheck, g_slotLowVersion, g_slotHighVersion, g_slotCopyNumber}) {
        if (IsSettingPresent(slot) && !StartsWithNumber(value(slot))) {
            Add(report, Severity::Warning, "info.txt",
                std::string(kSettingKeyNames[slot]) + " " + Quote(value(slot)) + " is no number: it reads as 0");
        }
    }
    if (IsSettingPresent(g_slotResult) && !text::EqualsIgnoringAsciiCase(value(g_slotResult).c_str(), "on")) {
        Add(report, Severity::Note, "info.txt",
            "result " + Quote(value(g_slotResult)) + " is not \"on\": the final report gives no file count");
    }
    if (!IsSettingPresent(g_slotDir)) {
        Add(report, Severity::Warning, "info.txt", "dir is missing: the update copies nothing");
    }
    if (!IsSettingPresent(g_slotMutex)) {
        Add(report, Severity::Note, "info.txt", "mutex is missing: the update may run while the game runs");
    }
    if (!IsSettingPresent(g_slotGameName)) {
        Add(report, Severity::Note, "info.txt",
            "gamename is missing: a player without the game reads "
            "\"「ゲーム」がインストールされていません\", not the game's name");
    }
}

void LookAtRegistry(Report* report) {
    FreshProcessWithSettings();
    Registry& r = report->registry;
    r.systemHasRegistry = dryrun::HasRegistry();
    if (!IsSettingPresent(g_slotReg)) return;
    char subkey[text::kTextBufferSize];
    ComposeRegistrySubkey(subkey, sizeof subkey);
    r.composed = true;
    r.subkey = subkey;
    const bool currentUser = IsSettingPresent(g_slotCurrentUser);
    r.hive = currentUser ? "HKEY_CURRENT_USER" : "HKEY_LOCAL_MACHINE";
    if (r.systemHasRegistry) {
        r.status = ReadRegistryString(currentUser, r.subkey, "installdirectory", &r.data, &r.underSystemForm);
    }
    r.data = r.data.substr(0, r.data.find('\0'));  // as stored, with its terminator
    if (!currentUser && dryrun::KeyOnlyIn64BitView(subkey)) {
        Add(report, Severity::Warning, "registry",
            "HKEY_LOCAL_MACHINE\\" + dryrun::Cp932ToUtf8(subkey) +
                " is only in the registry's 64-bit view: update.exe, a 32-bit program, reads the 32-bit view "
                "(Software\\WOW6432Node on 64-bit Windows), so every player would get \"not installed\" (exit code "
                "3). Have the installer write the key in the 32-bit view (Inno Setup: HKLM32; NSIS: SetRegView 32; "
                "WiX: a 32-bit component)");
    }
    if (!report->installFolder.empty()) r.standIn = dryrun::UpdaterForm(report->installFolder);
    if (report->installAssumed) r.standIn = dryrun::kAssumedInstall;
    if (report->byteStringInstall) {
        // A byte-string installer on the player's system named the key through its code page: the
        // stand-in holds it only there, so that the forecast finds it, and names the files, as the
        // updater will on that system.
        char systemForm[text::kTextBufferSize];
        if (text::SystemCodePageForm(subkey, platform::SystemCodePage(), systemForm, sizeof systemForm)) {
            r.standInSubkey = systemForm;
            dryrun::State().standInSubkey = systemForm;
        } else {
            Add(report, Severity::Note, "registry",
                "code page " + std::to_string(platform::SystemCodePage()) +
                    " gives the key no other name: a byte-string installer names it, and the game's files, as a "
                    "wide one does");
        }
    }
    if (std::strchr(subkey, ' ') != nullptr) {
        Add(report, Severity::Note, "registry", "each '?' of companyName and reg became a space in the key's name");
    }
}

bool CanOpen(const char* path) {
    const platform::ReadHandle file = platform::OpenForReading(path);
    if (file == nullptr) return false;
    platform::CloseForReading(file);
    return true;
}

// A complemented list holds mostly bytes of 0x80 and above; a plain one mostly text.
bool LooksPlain(const char* path) {
    std::string bytes;
    if (!platform::ReadWholeFile(path, &bytes, SIZE_MAX) || bytes.empty()) return false;
    std::size_t text = 0;
    for (unsigned char c : bytes) text += (c >= 0x20 && c < 0x7F) || c == '\n' || c == '\r' || c == '\t' ? 1 : 0;
    return text * 2 > bytes.size();
}

void LookAtVersionGate(Report* report) {
    FreshProcessWithSettings();
    VersionGate& g = report->gate;
    const bool given = IsSettingPresent(g_slotVersionCheck);
    g.on = given && ReadNumber(SettingValue(g_slotVersionCheck)) != 0;
    g.why = !given ? "versionCheck is absent" : g.on ? "versionCheck is nonzero" : "versionCheck reads as 0";
    platform::ListingEntry entry{};
    platform::ListingFailure failure = platform::ListingFailure::kNone;
    const platform::Listing probe = platform::FindFirstEntry("init2", &entry, &failure);
    g.init2Present = probe != nullptr;
    if (probe != nullptr) platform::CloseListing(probe);
    g.list = GateListIn("");
    g.listFile = GameListPath(g.list);
    if (!g.on) return;

    const GateResult gate = CheckVersionGate();
    g.lower = gate.lowerBound;
    g.upper = gate.upperBound;
    g.loaded = gate.verdict != kVerdictUnreadable;
    g.installed = gate.installed;
    if (gate.verdict == kVerdictUnreadable) {
        g.verdict = "unreadable";
        ShowVersionUnreadableMessage();
    } else if (gate.verdict < 0) {
        g.verdict = "too old";
        ShowTooOldMessage(gate);
    } else if (gate.verdict > 0) {
        g.verdict = "newer";
        ShowNewerMessage(gate);
    } else {
        g.verdict = "accepted";
    }
    g.boxes = dryrun::State().boxes;

    if (g.init2Present && g.list != VersionList::kComplemented) {
        Add(report, Severity::Warning, "version gate",
            "the folder init2 exists but holds no game.fxf: the updater falls back to init\\game.xtx");
    }
    if (!dryrun::ResolveExisting("init2\\game.xtx").empty()) {
        Add(report, Severity::Warning, "version gate",
            "init2\\game.xtx is never read: under init2 the list must be complemented, as init2\\game.fxf "
            "(preflight encode)");
    }
    if (!dryrun::ResolveExisting("init\\game.fxf").empty()) {
        Add(report, Severity::Warning, "version gate",
            "init\\game.fxf is never read: under init the list must be plain, as init\\game.xtx (preflight decode)");
    }
    if (g.list == VersionList::kComplemented && LooksPlain(GameListPath(g.list))) {
        Add(report, Severity::Warning, "version gate",
            "init2\\game.fxf looks like a plain list: it is read complemented, so its keys are not found "
            "(make it with preflight encode)");
    }
    if (g.lower > g.upper) {
        Add(report, Severity::Warning, "version gate", "lowVersion is above highVersion: every version is refused");
    }
    // Only an update run in the game folder reads the player's own list: one run from its own
    // folder reads what it carries, which passes whatever version the player has.
    const std::string updateFolder = dryrun::AbsoluteFolder(dryrun::ResolveExisting("."));
    if (g.loaded && (updateFolder.empty() || updateFolder != dryrun::AbsoluteFolder(report->installFolder))) {
        Add(report, Severity::Warning, "version gate",
            g.listFile + " is in the update folder: the gate reads this update's own list, not the player's. "
                         "Ship a gated update without a list at its root, to be unpacked over the game folder "
                         "and run there");
    }
}

// The last part of a path as the updater forms it (a name, no '\').
std::string LastPart(const std::string& path) {
    const std::string folder = dryrun::FolderOf(path);
    return folder == "." ? path : path.substr(folder.size() + 1);
}

// What the names of the copy become on the player's system: a name whose form there Windows
// refuses is written under its true name, which a byte-string game cannot open; and a game folder
// that holds a name in both forms gets the form of the game's own names, the twin staying old.
void LookAtNameForms(Report* report) {
    const CopyPlan& c = report->copy;
    std::set<std::string> seen;
    for (const dryrun::Copy& copy : dryrun::State().copies) {
        std::string source = copy.source;
        std::string destination = copy.destination;
        while (source.size() > c.source.size() && seen.insert(source).second) {
            const std::string name = LastPart(source);
            const std::string chosen = LastPart(destination);
            const std::string folder = dryrun::FolderOf(destination);
            char form[text::kTextBufferSize];
            const SystemNameForm kind = NameSystemForm(name.c_str(), form);
            if (kind == SystemNameForm::kRefused) {
                Add(report, Severity::Warning, "copy",
                    Quote(source) + ": under code page " + std::to_string(platform::SystemCodePage()) +
                        " its name reads " + Quote(form) +
                        ", which Windows refuses as a name: the updater writes it under its true name, where a game "
                        "installed by a byte-string installer on such a system cannot open it");
            } else if (kind == SystemNameForm::kUsable && c.destinationKnown) {
                const std::string twin = folder + "\\" + (chosen == name ? std::string(form) : name);
                if (dryrun::ReadAttributes(twin) != platform::kInvalidAttributes) {
                    Add(report, Severity::Warning, "copy",
                        Quote(destination) + " and " + Quote(twin) +
                            " are one name in two forms: the updater replaces the first, the form the game's names "
                            "have, and leaves the other as it is");
                }
            }
            source = dryrun::FolderOf(source);
            destination = folder;
        }
    }
}

// The updater's walk of the update, planned: the files it would copy (in the dry run's records),
// and what it leaves out or cannot walk.
void WalkTheCopy(Report* report, const ShellFiles& shellFiles) {
    CopyPlan& c = report->copy;
    InstallDirectory game;
    c.destinationKnown = LookUpInstallDirectory(&game) && !report->installAssumed;
    c.destination = report->installAssumed ? dryrun::kAssumedInstall : game.shortForm;
    dryrun::State().mode = dryrun::CopyMode::Plan;
    dryrun::ClearRecords();
    // Walked as a hand-made update is (sizes only, no digests), leaving out what the record does.
    CommittedRecord walked;
    walked.shellFiles = shellFiles;
    c.walkCompleted = CopyTree(c.source.c_str(), game.shortForm, game.form, &c.listsUnordered, walked).complete;
    if (c.listsUnordered) Add(report, Severity::Warning, "version gate", Message(Msg::kCheckUnorderedLists));
    dryrun::State().mode = dryrun::CopyMode::Forecast;
    c.skipped = dryrun::State().skipped;
    for (const std::string& lost : dryrun::State().lostNames) {
        Add(report, Severity::Error, "copy",
            Quote(lost) + ": this name is no UTF-8, so Windows would show it under another name: the copy "
                          "stops there with exit code 4");
    }
    if (!c.walkCompleted && dryrun::State().lostNames.empty() && c.sourceFound) {
        Add(report, Severity::Error, "copy",
            "a path of the update is too long for the updater (260 bytes for a folder's listing, 1024 for a file), "
            "or one of its folders cannot be listed: the copy fails with exit code 4");
    }
    for (const dryrun::Skipped& s : c.skipped) {
        Add(report, Severity::Warning, "copy",
            Quote(s.path) + (s.folder ? " (a folder) and everything in it are" : " is") +
                " not copied: the name begins with a dot");
    }
}

// One file of the copy against the player's game folder: what happens to its destination; the
// destinations the updater refuses are added as problems, and a missing folder counted; "not
// checked" where the destination is not known.
CopyItem ClassifyDestination(Report* report, const dryrun::Copy& copy, std::map<std::string, int>* missingFolders) {
    const CopyPlan& c = report->copy;
    CopyItem item{copy.source, copy.destination, "not checked", 0};
    if (!c.destinationKnown) return item;
    const uint32_t folderBits = dryrun::ReadAttributes(dryrun::FolderOf(copy.destination));
    const uint32_t bits = dryrun::ReadAttributes(copy.destination);
    item.attributes = bits == platform::kInvalidAttributes ? 0 : bits;
    if (folderBits == platform::kInvalidAttributes || (folderBits & platform::kAttributeDirectory) == 0) {
        item.state = "missing folder";
        ++(*missingFolders)[dryrun::FolderOf(copy.destination)];
    } else if (bits == platform::kInvalidAttributes) {
        item.state = "add";
    } else if ((bits & platform::kAttributeDirectory) != 0) {
        item.state = "folder in the way";
        Add(report, Severity::Error, "copy",
            Quote(copy.destination) + " is a folder: the file cannot replace it (exit code 4)");
    } else if (const uint32_t protection = ProtectionThatRefuses(bits, copy.source.c_str())) {
        // By the updater's own rule: hidden and system count only where the update's file lacks them.
        item.state = "protected";
        std::string which;
        if (protection & platform::kAttributeReadOnly) which += "read-only ";
        if (protection & platform::kAttributeHidden) which += "hidden ";
        if (protection & platform::kAttributeSystem) which += "system ";
        which.pop_back();
        if (c.readonlyPresent) {
            Add(report, Severity::Warning, "copy",
                Quote(copy.destination) + " is " + which +
                    ": the player is asked before it is replaced (readonly is present); No ends the update "
                    "with exit code 4, the game left as it was");
        } else {
            Add(report, Severity::Error, "copy",
                Quote(copy.destination) + " is " + which +
                    ": without readonly in info.txt the updater refuses the update before its first write and "
                    "ends with exit code 4, the game left as it was");
        }
    } else {
        item.state = "replace";
    }
    return item;
}

// copyNumber against the files the walk copies: the overall progress bar's total.
void CheckCopyNumber(Report* report) {
    const CopyPlan& c = report->copy;
    const int32_t files = static_cast<int32_t>(c.items.size());
    if (!c.copyNumberPresent) {
        Add(report, Severity::Note, "copy",
            "copyNumber is absent: the overall progress bar stays still (the walk copies " + std::to_string(files) +
                " files)");
    } else if (c.copyNumber != files) {
        Add(report, Severity::Warning, "copy",
            "copyNumber is " + std::to_string(c.copyNumber) + " but the walk copies " + std::to_string(files) +
                " files: the overall progress bar will be wrong (set copyNumber " + std::to_string(files) + ")");
    }
}

void PlanCopy(Report* report, const ShellFiles& shellFiles) {
    FreshProcessWithSettings();
    CopyPlan& c = report->copy;
    c.present = IsSettingPresent(g_slotDir);
    c.readonlyPresent = IsSettingPresent(g_slotReadOnly);
    c.copyNumberPresent = IsSettingPresent(g_slotCopyNumber);
    if (c.copyNumberPresent) c.copyNumber = ReadNumber(SettingValue(g_slotCopyNumber));
    if (!c.present) return;
    c.source = SettingValue(g_slotDir);
    if (c.source.empty()) {
        Add(report, Severity::Error, "copy", "dir is empty: the updater refuses to copy and ends with exit code 4");
        return;
    }
    const uint32_t sourceBits = dryrun::ReadAttributes(c.source);
    c.sourceFound = sourceBits != platform::kInvalidAttributes && (sourceBits & platform::kAttributeDirectory) != 0;
    if (sourceBits == platform::kInvalidAttributes) {
        Add(report, Severity::Warning, "copy",
            "dir " + Quote(c.source) +
                " does not exist in the update folder: nothing is copied, and the update still reports success");
    } else if (!c.sourceFound) {
        Add(report, Severity::Error, "copy",
            "dir " + Quote(c.source) + " is a file, not a folder: the updater cannot list it and ends with exit code 4");
    }

    WalkTheCopy(report, shellFiles);
    std::map<std::string, int> missingFolders;
    for (const dryrun::Copy& copy : dryrun::State().copies) {
        c.items.push_back(ClassifyDestination(report, copy, &missingFolders));
    }
    LookAtNameForms(report);
    for (const auto& folder : missingFolders) {
        Add(report, Severity::Error, "copy",
            "the folder " + Quote(folder.first) + " does not exist in the install folder: " +
                std::to_string(folder.second) +
                " file(s) cannot go there, the walk creates no folders (exit code 4)");
    }
    CheckCopyNumber(report);
}

// Whether update.exe commits to a payload record; the forecast then runs the updater's own check
// of every file against it.
void LookAtPayloadRecord(Report* report, const ShellFiles& shellFiles) {
    if (dryrun::ResolveExisting("update.exe").empty()) return;
    unsigned char block[kCommitmentBlockSize];
    unsigned char digest[kDigestSize];
    if (!platform::ReadCommitmentBlock(block, sizeof block) || !CommitmentDigest(block, sizeof block, digest)) {
        Add(report, Severity::Note, "forecast",
            "update.exe commits to no payload record (an update made by hand, or built with --no-record): players' "
            "updaters copy whatever the update folder holds");
        return;
    }
    Add(report, Severity::Note, "forecast",
        "update.exe commits to update.record: the updater checks info.txt and every file of the payload against it "
        "before it copies, as the forecast does here");
    // The updater's own walk says which files it leaves out.
    class LeftOutFiles : public UpdateVisitor {
    public:
        bool File(const char*, const char*, const char*, uint64_t) override { return true; }
        void LeftOut(const char* sourcePath) override { paths.emplace_back(sourcePath); }
        std::vector<std::string> paths;
    } leftOut;
    if (!IsSettingPresent(g_slotDir) || SettingValue(g_slotDir)[0] == '\0') return;
    WalkUpdate(SettingValue(g_slotDir), nullptr, InstallForm::kTrueNames, shellFiles, &leftOut);
    for (const std::string& path : leftOut.paths) {
        Add(report, Severity::Note, "forecast",
            Quote(path) + " is not in update.record: Windows' shell writes such files into a folder by itself, so "
                          "the updater neither checks nor copies it");
    }
}

void RunForecast(Report* report) {
    ResetProcessState();
    dryrun::ClearRecords();
    dryrun::State().mode = dryrun::CopyMode::Forecast;
    Forecast& f = report->forecast;
    f.exitCode = RunUpdate(nullptr);
    f.boxes = dryrun::State().boxes;
    f.copies = dryrun::State().copies;
    f.events = dryrun::State().events;
    if (f.exitCode != kExitSuccess) {
        // The updater tries every write before the first, and drafts every file before it puts
        // any in place: a refusal found before the commit changes nothing of the game.
        bool putInPlace = false;
        for (const dryrun::Copy& copy : f.copies) putInPlace = putInPlace || copy.succeeds;
        std::string when;
        if (f.exitCode == kExitCopyFailed && !putInPlace) {
            when = f.copies.empty() ? ", found before the first write: the game would be left as it was"
                                    : ", found before any file was put in place: the game would be left as it was";
        }
        Add(report, Severity::Error, "forecast",
            "the update would end with exit code " + std::to_string(f.exitCode) + ": " + DescribeExitCode(f.exitCode) +
                when);
    }
}

}  // namespace

std::string DescribeExitCode(int code) {
    switch (code) {
        case kExitSuccess: return Message(Msg::kExitMeaning0);
        case kExitNoInfoFile: return Message(Msg::kExitMeaning1);
        case kExitNoRegSetting: return Message(Msg::kExitMeaning2);
        case kExitNotInstalled: return Message(Msg::kExitMeaning3);
        case kExitCopyFailed: return Message(Msg::kExitMeaning4);
        case kExitVersionUnreadable: return Message(Msg::kExitMeaning5);
        case kExitVersionTooOld: return Message(Msg::kExitMeaning6);
        case kExitVersionNewer: return Message(Msg::kExitMeaning7);
        case kExitAlreadyRunning: return Message(Msg::kExitMeaning8);
        case kExitPayloadDiffers: return Message(Msg::kExitMeaning9);
        case kExitElevatedRunStopped: return Message(Msg::kExitMeaning10);
        case kExitNotConfirmed: return Message(Msg::kExitMeaningNotConfirmed);
        default: return Message(Msg::kExitMeaningUnknown);
    }
}

void RunCheck(Report* report) {
    dryrun::World& world = dryrun::State();
    world.installOverride = report->installFolder;
    world.installAssumed = report->installAssumed;
    world.systemCodePage = report->playerCodePage;
    world.commitmentBlock = report->payloadCheck ? CommitmentBlockOfUpdater() : std::vector<unsigned char>();
    world.draftDestinationLength = DraftDestinationLength;
    world.standInSubkey.clear();
    report->effectiveCodePage = platform::SystemCodePage();

    report->infoFound = CanOpen("info.txt");
    if (report->infoFound) {
        ReadTokens(report);
        ClassifyTokens(report);
        ReadSettings(report);
        LookAtRegistry(report);
        LookAtVersionGate(report);
        // Read once: the copy's plan and the note of the files it leaves out walk by the same record.
        const CommittedRecord record = ReadCommittedRecord();
        PlanCopy(report, record.shellFiles);
        LookAtPayloadRecord(report, record.shellFiles);
    } else {
        Add(report, Severity::Error, "info.txt", "info.txt is not in the update folder");
    }
    RunForecast(report);
    SettleExitCode(report);
}

void SettleExitCode(Report* report) {
    report->exitCode = 0;
    for (const Problem& p : report->problems) {
        if (p.severity == Severity::Error || (report->strict && p.severity == Severity::Warning)) report->exitCode = 1;
    }
}

}  // namespace preflight
