// The build's command line read into options and checked, and info.txt's settings from them.
#include "tools/preflight/build_options.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "tools/preflight/dryrun/dry_run.h"
#include "settings/info_tokens.h"
#include "settings/settings.h"
#include "text/windows_names.h"
#include "tools/preflight/compare.h"
#include "tools/preflight/messages.h"
#include "tools/preflight/tree_io.h"

namespace preflight {

namespace {

// A decimal integer as a version bound; false when it is none.
bool ReadBound(const std::string& text, int32_t* value) {
    // An empty string has to be refused here, because strtoll would read nothing from it, leave
    // end on the terminator and return 0, and so pass as the bound 0.
    if (text.empty()) return false;
    errno = 0;
    char* end = nullptr;
    const long long n = std::strtoll(text.c_str(), &end, 10);
    // errno catches a value past long long, *end catches trailing text such as "12a" or "1e3", and
    // the range keeps it within int32_t. Leading blanks and a '+' are still accepted by strtoll,
    // so " +105" gives 105.
    if (errno != 0 || *end != '\0' || n < 0 || n > INT32_MAX) return false;
    *value = static_cast<int32_t>(n);
    return true;
}

// The settings the options give, before they are checked and written as info.txt's.
struct GivenSettings {
    // Raw option values; low and high are the two words after --version-range, kept as text until
    // ParseOptions reads them with ReadBound.
    std::string reg, company, gamename, mutex, low, high;
    bool currentUser = false;
    bool result = false;
};

// The command line's words into options, settings and the three folders: the usage problem, or
// an empty string.
std::string ReadArguments(int argc, char** argv, Options* o, GivenSettings* g) {
    // Words that match no option; exactly three must remain, read as OLD, NEW and OUT in that
    // order.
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
    // Starts at 2 because argv[1] is the "build" subcommand.
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        std::vector<std::string*> into;
        for (const auto& option : valued) {
            if (arg == option.first) into.push_back(option.second);
        }
        // The only option with two values; the two targets in into also pick the two-numbers
        // message if the line ends early.
        if (arg == "--version-range") {
            into = {&g->low, &g->high};
            o->versionRange = true;
        }
        bool known = !into.empty();
        for (const auto& option : switches) {
            // The chained assignment sets both the switch and known to true.
            if (arg == option.first) *option.second = known = true;
        }
        // A lone "-" is not an option, since size must exceed 1, so it is counted as a folder.
        if (!known && arg.size() > 1 && arg[0] == '-') return Message(Msg::kUsageUnknownOption, arg);
        if (!known) positional.push_back(argv[i]);
        // Each target takes the next word whatever it is, so "--reg --force" stores "--force" as
        // reg. A repeated option keeps its last value.
        for (std::string* value : into) {
            if (i + 1 >= argc) {
                // For "--version-range 5" at the end, low takes "5", then high finds no word and
                // the two-numbers message is returned.
                return Message(into.size() == 2 ? Msg::kBuildNeedsTwoNumbers : Msg::kBuildNeedsValue, arg);
            }
            *value = argv[++i];
        }
    }
    // Scans every word again, so it is true whenever any word is exactly "--dir", including one
    // taken as another option's value.
    for (int i = 2; i < argc; ++i) o->dirGiven = o->dirGiven || std::string(argv[i]) == "--dir";
    if (positional.size() != 3) return Message(Msg::kBuildNeedsFolders);
    o->oldFolder = positional[0];
    o->newFolder = positional[1];
    o->outFolder = positional[2];
    // reg is checked only after the folder count, so a missing folder is reported first.
    if (g->reg.empty()) return Message(Msg::kBuildNeedsReg);
    return std::string();
}

// The update tree is one folder beside info.txt and update.exe, walked as "dir".
std::string DirProblem(const std::string& dir) {
    // Compared after both sides are folded by the same function, so the reserved names below match
    // however the fold maps them.
    const std::string folded = text::FoldedUtf8Name(dir);
    // Windows' own rule for a name (no CON, no "data.", none of \ / : * ? " < > |), as the
    // comparison applies it to the game's names.
    if (dir.empty() || dir[0] == '.' || builder::WindowsRefuses(dir)) return Message(Msg::kBuildDirName);
    // The names a build writes beside the payload folder, and the list folders the version gate
    // reads beside info.txt.
    for (const char* taken : {"info.txt", "update.exe", "init", "init2"}) {
        if (folded == text::FoldedUtf8Name(taken)) return Message(Msg::kBuildDirTaken, dir, taken);
    }
    return std::string();
}

std::string SigningProblem(const Options& o) {
    // A PKCS#12 file and a cert/key pair exclude each other.
    if (!o.signPkcs12.empty() && (!o.signCert.empty() || !o.signKey.empty())) {
        return Message(Msg::kBuildSignBoth);
    }
    // The cert and key must come together; one without the other is refused.
    if (o.signCert.empty() != o.signKey.empty()) return Message(Msg::kBuildSignPair);
    // A password needs something to unlock; a key alone is already refused above.
    if (!o.signPass.empty() && o.signCert.empty() && o.signPkcs12.empty()) return Message(Msg::kBuildSignPass);
    // The password is a file path too; an empty AbsolutePath means the file was not found.
    for (const std::string* file : {&o.signCert, &o.signKey, &o.signPkcs12, &o.signPass}) {
        if (!file->empty() && treeio::AbsolutePath(*file).empty()) return Message(Msg::kBuildNoSuchFile, *file);
    }
    return std::string();
}

// info.txt's settings in the order it lists them.
void SetSettings(const GivenSettings& g, int32_t lowBound, int32_t highBound, Options* o) {
    SetSetting(o, "reg", g.reg);
    if (!g.company.empty()) SetSetting(o, "companyName", g.company);
    if (g.currentUser) SetSetting(o, "currentUser", "1");
    if (!g.gamename.empty()) SetSetting(o, "gamename", g.gamename);
    if (!g.mutex.empty()) SetSetting(o, "mutex", g.mutex);
    // Always written, kDefaultDir when --dir was not given.
    SetSetting(o, "dir", o->dir);
    SetSetting(o, "copyNumber", "0");  // the count is known after the comparison
    if (o->askProtected) SetSetting(o, "readonly", "1");
    if (g.result) SetSetting(o, "result", "on");
    // Kept as decimal text in Options, since the self-check reads the bounds back with stoi.
    if (o->versionRange) {
        SetSetting(o, "versionCheck", "1");
        o->lowVersion = std::to_string(lowBound);
        o->highVersion = std::to_string(highBound);
        SetSetting(o, "lowVersion", o->lowVersion);
        SetSetting(o, "highVersion", o->highVersion);
    }
}

}  // namespace

std::string ParseOptions(int argc, char** argv, Options* o) {
    GivenSettings given;
    std::string problem = ReadArguments(argc, argv, o, &given);
    // The folder name is checked only when the arguments parsed, so a usage error is reported
    // first.
    if (problem.empty()) problem = DirProblem(o->dir);
    if (!problem.empty()) return problem;
    if (o->playersPage && o->versionRange) return Message(Msg::kBuildPlayersPageGated);
    int32_t lowBound = 0;
    int32_t highBound = 0;
    if (o->versionRange) {
        if (!ReadBound(given.low, &lowBound) || !ReadBound(given.high, &highBound)) {
            return Message(Msg::kBuildRangeNumbers);
        }
        // Equal bounds are allowed, as in "5 5", which admits one version.
        if (lowBound > highBound) return Message(Msg::kBuildRangeReversed);
    }
    problem = SigningProblem(*o);
    if (!problem.empty()) return problem;
    // Settings are written only after every check passes, so on error o->settings is left
    // unchanged.
    SetSettings(given, lowBound, highBound, o);
    return std::string();
}

void SetSetting(Options* o, const char* key, const std::string& value) {
    for (auto& setting : o->settings) {
        if (setting.first == key) {
            setting.second = value;
            return;
        }
    }
    // A new key is appended, so the order of first calls sets info.txt's order; a later call keeps
    // the key's place.
    o->settings.emplace_back(key, value);
}

// info.txt has no quoting, cuts values, and its reader stops at 0x1A.
std::vector<std::string> CheckSettings(const Options& o, std::string* infoText) {
    std::vector<std::string> errors;
    for (const auto& setting : o.settings) {
        const std::string& key = setting.first;
        const std::string& value = setting.second;
        std::string bytes;
        // Values are checked as the CP932 bytes info.txt holds; a value that cannot be converted
        // is left out of infoText.
        if (!dryrun::Utf8ToCp932(value, &bytes)) {
            errors.push_back(Message(Msg::kBuildSettingNotCp932, key, value));
            continue;
        }
        bool blank = false;
        // Any whitespace byte splits the value into two tokens for the reader.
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

}  // namespace preflight
