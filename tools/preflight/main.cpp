// preflight: makes an update folder from two versions of a game, and shows a publisher what an
// update folder will do on a player's machine, with the updater's own code, before it ships.
// Exit codes: 0 nothing would fail, 1 it would, 2 bad usage.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "settings/settings.h"
#include "tools/preflight/dryrun/dry_run.h"
#include "tools/preflight/archive_check.h"
#include "tools/preflight/build.h"
#include "tools/preflight/check.h"
#include "tools/preflight/convert.h"
#include "tools/preflight/messages.h"
#include "tools/preflight/pack.h"
#include "tools/preflight/report.h"
#include "tools/preflight/tree_io.h"
#include "text/text.h"
#include "tools/preflight/usage.h"
#include "license.h"
#include "version.h"

namespace {

using preflight::kExitClean;
using preflight::kExitUsage;
using preflight::Message;
using preflight::Msg;
using preflight::Usage;

// The help, one part per command: preflight --help prints every part, preflight COMMAND --help
// that command's usage line, its part and the exit codes.
// The command lines of the usage block: the same in every language.
const char kUsageLines[] =
    "  preflight build OLD NEW OUT --reg NAME [--company NAME] [--current-user]\n"
    "                  [--gamename NAME] [--mutex NAME] [--dir NAME] [--ask-protected]\n"
    "                  [--result] [--version-range LOW HIGH] [--updater PATH]\n"
    "                  [--sign-cert FILE --sign-key FILE | --sign-pkcs12 FILE]\n"
    "                  [--sign-pass FILE] [--force] [--zip FILE] [--players-page]\n"
    "                  [--no-record] [--replace]\n"
    "  preflight pack UPDATE_FOLDER ZIP [--release]\n"
    "  preflight check UPDATE_FOLDER|ZIP [--install GAME_COPY] [--code-page N]\n"
    "                  [--byte-string-install] [--json] [--strict]\n"
    "                  [--accept-unflagged-names]\n"
    "  preflight encode FILE [-o OUTPUT]\n"
    "  preflight decode FILE [-o OUTPUT]\n"
    "  preflight --help\n"
    "  preflight --version\n"
    "  preflight COMMAND ... [--lang ja|en]\n";

// The title, the usage heading and then kUsageLines unchanged, so the command lines read the same
// in every language.
std::string HelpUsage() {
    return Message(Msg::kHelpTitle) + "\n\n" + Message(Msg::kHelpUsageHeading) + "\n" + kUsageLines;
}

// A system code page of Windows this system can convert with (as the player's system would),
// else 0.
unsigned CodePageArgument(const char* text) {
    // Only a whole decimal number from 1 to 65535 counts. "932x" stops at 'x' and is refused by
    // the end check, while "0" or "70000" fall outside the range. A number that passes still gives
    // 0 unless text::IsKnownCodePage accepts it.
    char* end = nullptr;
    const unsigned long number = std::strtoul(text, &end, 10);
    if (end == text || *end != '\0' || number == 0 || number > 65535) return 0;
    const unsigned codePage = static_cast<unsigned>(number);
    return text::IsKnownCodePage(codePage) ? codePage : 0;
}

// argv[1] is "check", so options start at 2 and may stand in any order around the one positional
// argument. Each bad option returns a usage error at once, before anything is read.
int Check(int argc, char** argv) {
    preflight::Report report;
    bool json = false;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--json") {
            json = true;
        } else if (arg == "--strict") {
            report.strict = true;
        } else if (arg == "--accept-unflagged-names") {
            report.acceptUnflaggedNames = true;
        } else if (arg == "--install") {
            if (i + 1 >= argc) return Usage(Message(Msg::kUsageInstallNeedsFolder));
            report.installFolder = argv[++i];
        } else if (arg == "--code-page") {
            if (i + 1 >= argc) return Usage(Message(Msg::kUsageCodePageNeedsNumber));
            // 0 means refused here, and in the report a playerCodePage of 0 also means none was
            // given; TextHeader relies on that.
            report.playerCodePage = CodePageArgument(argv[++i]);
            if (report.playerCodePage == 0) {
                return Usage(Message(Msg::kUsageCodePageUnknown, argv[i]));
            }
        } else if (arg == "--byte-string-install") {
            report.byteStringInstall = true;
        } else if (arg.compare(0, 1, "-") == 0) {
            return Usage(Message(Msg::kUsageUnknownOption, arg));
        } else if (report.updateFolder.empty()) {
            report.updateFolder = arg;
        } else {
            return Usage(Message(Msg::kUsageOneUpdateFolder));
        }
    }
    if (report.updateFolder.empty()) return Usage(Message(Msg::kUsageCheckNeedsFolder));
    // The install is assumed only when no --install was given and the system has no registry. On
    // Windows HasRegistry is always true.
    report.installAssumed = report.installFolder.empty() && !dryrun::HasRegistry();
    if (!report.installFolder.empty()) {
        // The updater gets an absolute folder from the registry; the check runs elsewhere.
        const std::string absolute = dryrun::AbsoluteFolder(report.installFolder);
        if (absolute.empty()) return Usage(Message(Msg::kUsageInstallNotFolder, report.installFolder));
        report.installFolder = absolute;
    }

    // An archive goes its own way: it is not entered as a folder, and CheckArchive gives the exit
    // code and writes its own output.
    if (preflight::LooksLikeArchive(report.updateFolder)) {
        return preflight::CheckArchive(&report, report.updateFolder, json);
    }
    std::string error;
    // RunCheck runs with the update folder as the current directory. The previous directory is
    // restored before the report is written.
    if (!dryrun::EnterUpdateFolder(report.updateFolder, &error)) return Usage(error);
    preflight::RunCheck(&report);
    dryrun::LeaveUpdateFolder();
    dryrun::WriteOutput(json ? preflight::RenderJson(report) : preflight::RenderText(report));
    return report.exitCode;
}

// The part of the help for command; false for none.
bool HelpOf(const std::string& command, Msg* help) {
    if (command == "build") {
        *help = Msg::kHelpBuild;
    } else if (command == "pack") {
        *help = Msg::kHelpPack;
    } else if (command == "check") {
        *help = Msg::kHelpCheck;
    } else if (command == "encode" || command == "decode") {
        *help = Msg::kHelpConvert;
    } else {
        return false;
    }
    return true;
}

// The usage block's lines for command: its own line and the lines that go on from it.
std::string UsageLinesOf(const std::string& command) {
    std::string lines = Message(Msg::kHelpUsageHeading) + "\n";
    const std::string usage = kUsageLines;
    // kCount serves as the no-match value. Run calls this only after HelpOf has accepted the
    // command, so wanted always names a real part.
    Msg wanted = Msg::kCount;
    HelpOf(command, &wanted);
    bool within = false;
    for (std::size_t at = 0; at < usage.size();) {
        std::size_t end = usage.find('\n', at);
        if (end == std::string::npos) end = usage.size();
        const std::string line = usage.substr(at, end - at);
        // Steps past the line feed. After the last line, at passes the string's end and the loop
        // stops.
        at = end + 1;
        if (line.compare(0, 12, "  preflight ") == 0) {
            Msg named = Msg::kCount;
            // The command word runs from column 12 to the next space. For "  preflight --help"
            // there is none, npos - 12 takes the rest, and HelpOf refuses "--help", so within
            // becomes false. "COMMAND" is refused the same way.
            within = HelpOf(line.substr(12, line.find(' ', 12) - 12), &named) && named == wanted;
        } else if (line.compare(0, 18, std::string(18, ' ')) != 0) {
            within = false;
        }
        if (within) lines += line + "\n";
    }
    return lines;
}

// Looks for --help or -h anywhere after the command word.
bool AsksForHelp(int argc, char** argv) {
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) return true;
    }
    return false;
}

// Help words come before the commands. So "preflight build X --help" prints the build help and
// exits clean without building, while an unknown command with --help still gets the
// unknown-command usage error.
int Run(int argc, char** argv) {
    if (argc < 2) {
        // With no command at all, the full usage goes to standard error and the exit code is
        // kExitUsage.
        dryrun::WriteErrorOutput(HelpUsage() + "\n" + Message(Msg::kUsageShort) + "\n");
        return kExitUsage;
    }
    const std::string command = argv[1];
    Msg help = Msg::kCount;
    if (command == "--help" || command == "-h" || command == "help") {
        dryrun::WriteOutput(HelpUsage() + "\n" + Message(Msg::kHelpBuild) + Message(Msg::kHelpPack) +
                            Message(Msg::kHelpCheck) + Message(Msg::kHelpConvert) + Message(Msg::kHelpLanguage) +
                            Message(Msg::kHelpExitCodes));
        return kExitClean;
    }
    if (HelpOf(command, &help) && AsksForHelp(argc, argv)) {
        dryrun::WriteOutput(UsageLinesOf(command) + "\n" + Message(help) + Message(Msg::kHelpExitCodes));
        return kExitClean;
    }
    if (command == "--version") {
        dryrun::WriteOutput(std::string("preflight " UPDATER_VERSION_TEXT "\n\n") + kLicenseText);
        return kExitClean;
    }
    if (command == "check") return Check(argc, argv);
    if (command == "build") return preflight::Build(argc, argv);
    if (command == "pack") return preflight::Pack(argc, argv);
    if (command == "encode") return preflight::Convert(argc, argv, true);
    if (command == "decode") return preflight::Convert(argc, argv, false);
    return Usage(Message(Msg::kUsageUnknownCommand, command));
}

// Takes --lang out of the arguments, wherever it stands, and chooses the language: the one it
// names, else the user's. False for a --lang that names none.
bool ChooseLanguage(std::vector<std::string>* arguments) {
    preflight::UseLanguage(treeio::UserReadsJapanese() ? preflight::Language::kJapanese
                                                       : preflight::Language::kEnglish);
    for (std::size_t i = 1; i < arguments->size(); ++i) {
        if ((*arguments)[i] != "--lang") continue;
        preflight::Language language = preflight::Language::kEnglish;
        // A --lang as the final argument, or naming neither ja nor en, fails the whole run. The
        // user's language chosen above is then the one the usage message is written in.
        if (i + 1 >= arguments->size() || !preflight::ParseLanguage((*arguments)[i + 1], &language)) return false;
        preflight::UseLanguage(language);
        arguments->erase(arguments->begin() + static_cast<std::ptrdiff_t>(i),
                         arguments->begin() + static_cast<std::ptrdiff_t>(i + 2));
        // After erasing two elements the same index is checked again. For ["preflight", "check",
        // "--lang", "ja", "F"] the list becomes ["preflight", "check", "F"] and index 2 is read
        // again as "F".
        --i;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // The language is chosen before Run, so every message and every help text is written in it.
    std::vector<std::string> arguments = treeio::Arguments(argc, argv);
    if (!ChooseLanguage(&arguments)) return Usage(Message(Msg::kUsageLang));
    std::vector<char*> pointers;
    // The pointers point into arguments, which is not changed after this, so they stay valid for
    // the whole of Run. The final null ends the list as argv does.
    for (std::string& argument : arguments) pointers.push_back(&argument[0]);
    pointers.push_back(nullptr);
    return Run(static_cast<int>(arguments.size()), pointers.data());
}
