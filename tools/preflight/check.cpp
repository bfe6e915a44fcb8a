// The check: each section reads the update folder with the updater's own code, in the
// updater's order, and the forecast runs the updater's own run sequence in the dry-run world.
#include "tools/preflight/check.h"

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
#include "tools/preflight/dryrun/dry_run.h"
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

// A path of the game folder in quotes, as ShownGamePath shows it.
std::string QuoteGamePath(const Report& report, const std::string& updaterPath) {
    return "\"" + ShownGamePath(report, updaterPath) + "\"";
}

void Add(Report* report, Severity severity, const char* section, const std::string& text) {
    report->problems.push_back({severity, section, text});
}

// Starts from the state of a fresh process with info.txt read, as every stage after the first
// of the run sees it.
void FreshProcessWithSettings() {
    ResetProcessState();
    dryrun::ClearRecords();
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
            Message(Msg::kCheckCommentWordIsKey, key.line, Quote(key.text), name, Quote(value.text)));
    }
    if (value.text.compare(0, 2, "//") == 0) {
        Add(report, Severity::Warning, "info.txt",
            Message(Msg::kCheckValueLooksComment, value.line, Quote(value.text), name));
    }
    if (value.overLong) {
        Add(report, Severity::Warning, "info.txt", Message(Msg::kCheckValueOverLong, value.line, name));
    } else if (value.text.size() > kMaxSettingValueLength) {
        Add(report, Severity::Warning, "info.txt",
            Message(Msg::kCheckValueCut, value.line, name, value.text.size(), kMaxSettingValueLength));
    } else if (value.text.size() < value.bytes) {
        Add(report, Severity::Warning, "info.txt", Message(Msg::kCheckValueZeroByte, value.line, name));
    }
    const auto earlier = setAtLine->find(slot);
    if (earlier != setAtLine->end()) {
        Add(report, Severity::Warning, "info.txt", Message(Msg::kCheckGivenAgain, key.line, name, earlier->second));
    }
    (*setAtLine)[slot] = value.line;
    if (slot == 0 || name == "middleVersion" || name == "systemfile" || name == "hiddenfile") {
        Add(report, Severity::Note, "info.txt", Message(Msg::kCheckNoEffect, key.line, name));
    }
}

// A comment's first token, and whether the words after it on its line pair up.
void ClassifyComment(Report* report, const std::vector<Token>& tokens, std::size_t i) {
    const Token& key = tokens[i];
    int words = 0;
    for (std::size_t j = i + 1; j < tokens.size() && tokens[j].line == key.line; ++j) ++words;
    if (words % 2 != 0) {
        Add(report, Severity::Warning, "info.txt", Message(Msg::kCheckOddComment, key.line, Quote(key.text), words));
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
            Add(report, Severity::Warning, "info.txt", Message(Msg::kCheckDanglingKey, key.line, Quote(key.text)));
            break;
        }
        Token& value = tokens[i + 1];
        const int slot = FindKeySlot(key.text.c_str());
        const bool inComment = commentLines.count(key.line) != 0;
        if (key.overLong) {
            Add(report, Severity::Warning, "info.txt", Message(Msg::kCheckOverLongKey, key.line, Quote(value.text)));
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
                    Message(Msg::kCheckUnknownKey, key.line, Quote(key.text), Quote(value.text)));
            }
        } else {
            ClassifySetting(report, key, value, slot, inComment, &setAtLine);
        }
        i += 2;
    }
}

const char* UseOf(int slot) {
    if (slot == kSlotReadOnly || slot == kSlotCurrentUser) return "present";
    if (slot == kSlotVersionCheck || slot == kSlotLowVersion || slot == kSlotHighVersion ||
        slot == kSlotCopyNumber) {
        return "number";
    }
    if (slot == kSlotResult) return "on or not";
    if (slot == kSlotReg || slot == kSlotMutex || slot == kSlotDir || slot == kSlotGameName ||
        slot == kSlotCompanyName) {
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
            Add(report, Severity::Error, "info.txt", Message(Msg::kCheckPairingDisagrees));
        }
    }

    auto value = [](int slot) { return std::string(SettingValue(slot)); };
    if (!IsSettingPresent(kSlotReg)) {
        Add(report, Severity::Error, "info.txt", Message(Msg::kCheckRegMissing));
    }
    for (int slot : {kSlotReadOnly, kSlotCurrentUser}) {
        if (IsSettingPresent(slot) && LooksOff(value(slot))) {
            Add(report, Severity::Warning, "info.txt",
                Message(Msg::kCheckPresenceTurnsOn, kSettingKeyNames[slot], Quote(value(slot))));
        }
    }
    for (int slot : {kSlotVersionCheck, kSlotLowVersion, kSlotHighVersion, kSlotCopyNumber}) {
        if (IsSettingPresent(slot) && !StartsWithNumber(value(slot))) {
            Add(report, Severity::Warning, "info.txt",
                Message(Msg::kCheckNotNumber, kSettingKeyNames[slot], Quote(value(slot))));
        }
    }
    if (IsSettingPresent(kSlotResult) && !text::EqualsIgnoringAsciiCase(value(kSlotResult).c_str(), "on")) {
        Add(report, Severity::Note, "info.txt", Message(Msg::kCheckResultNotOn, Quote(value(kSlotResult))));
    }
    if (!IsSettingPresent(kSlotDir)) {
        Add(report, Severity::Warning, "info.txt", Message(Msg::kCheckDirMissing));
    }
    if (!IsSettingPresent(kSlotMutex)) {
        Add(report, Severity::Note, "info.txt", Message(Msg::kCheckMutexMissing));
    }
    if (!IsSettingPresent(kSlotGameName)) {
        Add(report, Severity::Note, "info.txt", Message(Msg::kCheckGameNameMissing));
    }
}

void LookAtRegistry(Report* report) {
    FreshProcessWithSettings();
    Registry& r = report->registry;
    r.systemHasRegistry = dryrun::HasRegistry();
    if (!IsSettingPresent(kSlotReg)) return;
    char subkey[text::kTextBufferSize];
    ComposeRegistrySubkey(subkey, sizeof subkey);
    r.composed = true;
    r.subkey = subkey;
    const bool currentUser = IsSettingPresent(kSlotCurrentUser);
    r.hive = currentUser ? "HKEY_CURRENT_USER" : "HKEY_LOCAL_MACHINE";
    if (r.systemHasRegistry) {
        r.status = ReadRegistryString(currentUser, r.subkey, "installdirectory", &r.data, &r.underSystemForm);
    }
    r.data = r.data.substr(0, r.data.find('\0'));  // as stored, with its terminator
    if (!currentUser && dryrun::KeyOnlyIn64BitView(subkey)) {
        Add(report, Severity::Warning, "registry", Message(Msg::kCheckKeyOnly64Bit, dryrun::Cp932ToUtf8(subkey)));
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
            Add(report, Severity::Note, "registry", Message(Msg::kCheckNoOtherKeyName, platform::SystemCodePage()));
        }
    }
    if (std::strchr(subkey, ' ') != nullptr) {
        Add(report, Severity::Note, "registry", Message(Msg::kCheckQuestionMarks));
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
    const bool given = IsSettingPresent(kSlotVersionCheck);
    g.on = given && ReadNumber(SettingValue(kSlotVersionCheck)) != 0;
    g.why = Message(!given ? Msg::kCheckGateAbsent : g.on ? Msg::kCheckGateNonzero : Msg::kCheckGateZero);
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
    g.verdict = gate.verdict == kVerdictUnreadable ? "unreadable"
                : gate.verdict < 0                   ? "too old"
                : gate.verdict > 0                   ? "newer"
                                                     : "accepted";
    ShowVerdictMessage(gate);
    g.boxes = dryrun::State().boxes;

    if (g.init2Present && g.list != VersionList::kComplemented) {
        Add(report, Severity::Warning, "version gate", Message(Msg::kCheckInit2WithoutList));
    }
    if (!dryrun::ResolveExisting("init2\\game.xtx").empty()) {
        Add(report, Severity::Warning, "version gate", Message(Msg::kCheckPlainInInit2));
    }
    if (!dryrun::ResolveExisting("init\\game.fxf").empty()) {
        Add(report, Severity::Warning, "version gate", Message(Msg::kCheckComplementedInInit));
    }
    if (g.list == VersionList::kComplemented && LooksPlain(GameListPath(g.list))) {
        Add(report, Severity::Warning, "version gate", Message(Msg::kCheckFxfLooksPlain));
    }
    if (g.lower > g.upper) {
        Add(report, Severity::Warning, "version gate", Message(Msg::kCheckLowAboveHigh));
    }
    // Only an update run in the game folder reads the player's own list: one run from its own
    // folder reads what it carries, which passes whatever version the player has.
    const std::string updateFolder = dryrun::AbsoluteFolder(dryrun::ResolveExisting("."));
    if (g.loaded && (updateFolder.empty() || updateFolder != dryrun::AbsoluteFolder(report->installFolder))) {
        Add(report, Severity::Warning, "version gate", Message(Msg::kCheckOwnList, g.listFile));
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
                    Message(Msg::kCheckNameRefused, Quote(source), platform::SystemCodePage(), Quote(form)));
            } else if (kind == SystemNameForm::kUsable && c.destinationKnown) {
                const std::string twin = folder + "\\" + (chosen == name ? std::string(form) : name);
                if (dryrun::ReadAttributes(twin) != platform::kInvalidAttributes) {
                    Add(report, Severity::Warning, "copy",
                        Message(Msg::kCheckNameTwins, QuoteGamePath(*report, destination),
                                QuoteGamePath(*report, twin)));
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
    dryrun::ClearRecords();
    {
        const dryrun::PlannedCopy planned;
        // Walked as a hand-made update is (sizes only, no digests), leaving out what the record does.
        CommittedRecord walked;
        walked.shellFiles = shellFiles;
        c.walkCompleted = CopyTree(c.source.c_str(), game.shortForm, game.form, &c.listsUnordered, walked).complete;
    }
    if (c.listsUnordered) Add(report, Severity::Warning, "version gate", Message(Msg::kCheckUnorderedLists));
    c.skipped = dryrun::State().skipped;
    for (const std::string& lost : dryrun::State().lostNames) {
        Add(report, Severity::Error, "copy", Message(Msg::kCheckLostName, Quote(lost)));
    }
    if (!c.walkCompleted && dryrun::State().lostNames.empty() && c.sourceFound) {
        Add(report, Severity::Error, "copy", Message(Msg::kCheckWalkIncomplete));
    }
    for (const dryrun::Skipped& s : c.skipped) {
        Add(report, Severity::Warning, "copy",
            Message(s.folder ? Msg::kCheckDotFolder : Msg::kCheckDotFile, Quote(s.path)));
    }
}

// The protection bits that refuse a replacement, in words ("read-only hidden").
std::string ProtectionWords(uint32_t protection) {
    std::vector<std::string> words;
    if (protection & platform::kAttributeReadOnly) words.push_back(Message(Msg::kCheckAttributeReadOnly));
    if (protection & platform::kAttributeHidden) words.push_back(Message(Msg::kCheckAttributeHidden));
    if (protection & platform::kAttributeSystem) words.push_back(Message(Msg::kCheckAttributeSystem));
    if (words.size() == 3) return Message(Msg::kCheckAttributesThree, words[0], words[1], words[2]);
    if (words.size() == 2) return Message(Msg::kCheckAttributesTwo, words[0], words[1]);
    return words.empty() ? std::string() : words[0];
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
            Message(Msg::kCheckFolderInTheWay, QuoteGamePath(*report, copy.destination)));
    } else if (const uint32_t protection = ProtectionThatRefuses(bits, copy.source.c_str())) {
        // By the updater's own rule: hidden and system count only where the update's file lacks them.
        item.state = "protected";
        const std::string which = ProtectionWords(protection);
        if (c.readonlyPresent) {
            Add(report, Severity::Warning, "copy",
                Message(Msg::kCheckProtectedAsked, QuoteGamePath(*report, copy.destination), which));
        } else {
            Add(report, Severity::Error, "copy",
                Message(Msg::kCheckProtectedRefused, QuoteGamePath(*report, copy.destination), which));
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
        Add(report, Severity::Note, "copy", Message(Msg::kCheckCopyNumberAbsent, files));
    } else if (c.copyNumber != files) {
        Add(report, Severity::Warning, "copy", Message(Msg::kCheckCopyNumberWrong, c.copyNumber, files));
    }
}

void PlanCopy(Report* report, const ShellFiles& shellFiles) {
    FreshProcessWithSettings();
    CopyPlan& c = report->copy;
    c.present = IsSettingPresent(kSlotDir);
    c.readonlyPresent = IsSettingPresent(kSlotReadOnly);
    c.copyNumberPresent = IsSettingPresent(kSlotCopyNumber);
    if (c.copyNumberPresent) c.copyNumber = ReadNumber(SettingValue(kSlotCopyNumber));
    if (!c.present) return;
    c.source = SettingValue(kSlotDir);
    if (c.source.empty()) {
        Add(report, Severity::Error, "copy", Message(Msg::kCheckDirEmpty));
        return;
    }
    const uint32_t sourceBits = dryrun::ReadAttributes(c.source);
    c.sourceFound = sourceBits != platform::kInvalidAttributes && (sourceBits & platform::kAttributeDirectory) != 0;
    if (sourceBits == platform::kInvalidAttributes) {
        Add(report, Severity::Warning, "copy", Message(Msg::kCheckDirAbsent, Quote(c.source)));
    } else if (!c.sourceFound) {
        Add(report, Severity::Error, "copy", Message(Msg::kCheckDirIsFile, Quote(c.source)));
    }

    WalkTheCopy(report, shellFiles);
    std::map<std::string, int> missingFolders;
    for (const dryrun::Copy& copy : dryrun::State().copies) {
        c.items.push_back(ClassifyDestination(report, copy, &missingFolders));
    }
    LookAtNameForms(report);
    for (const auto& folder : missingFolders) {
        Add(report, Severity::Error, "copy",
            Message(Msg::kCheckMissingFolder, QuoteGamePath(*report, folder.first), folder.second));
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
        Add(report, Severity::Note, "forecast", Message(Msg::kCheckNoRecord));
        return;
    }
    Add(report, Severity::Note, "forecast", Message(Msg::kCheckRecord));
    // The updater's own walk says which files it leaves out.
    class LeftOutFiles : public UpdateVisitor {
    public:
        bool File(const char*, const char*, const char*, uint64_t) override { return true; }
        void LeftOut(const char* sourcePath) override { paths.emplace_back(sourcePath); }
        std::vector<std::string> paths;
    } leftOut;
    if (!IsSettingPresent(kSlotDir) || SettingValue(kSlotDir)[0] == '\0') return;
    WalkUpdate(SettingValue(kSlotDir), nullptr, InstallForm::kTrueNames, shellFiles, &leftOut);
    for (const std::string& path : leftOut.paths) {
        Add(report, Severity::Note, "forecast", Message(Msg::kCheckLeftOut, Quote(path)));
    }
}

void RunForecast(Report* report) {
    ResetProcessState();
    dryrun::ClearRecords();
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
        Msg says = Msg::kCheckForecastFails;
        if (f.exitCode == kExitCopyFailed && !putInPlace) {
            says = f.copies.empty() ? Msg::kCheckForecastFailsBeforeWrite : Msg::kCheckForecastFailsBeforePut;
        }
        Add(report, Severity::Error, "forecast", Message(says, f.exitCode, DescribeExitCode(f.exitCode)));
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
        Add(report, Severity::Error, "info.txt", Message(Msg::kCheckNoInfo));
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
