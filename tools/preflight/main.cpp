// preflight: makes an update folder from two versions of a game, and shows a publisher what an
// update folder will do on a player's machine, with the updater's own code, before it ships.
// Exit codes: 0 nothing would fail, 1 it would, 2 bad usage.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "namelist/name_list.h"
#include "settings/settings.h"
#include "platform/dryrun/dry_run.h"
#include "tools/preflight/archive.h"
#include "tools/preflight/build.h"
#include "tools/preflight/report.h"
#include "tools/preflight/tree_io.h"
#include "text/text.h"
#include "tools/preflight/usage.h"
#include "license.h"
#include "version.h"

namespace {

using preflight::kExitClean;
using preflight::kExitUsage;
using preflight::kExitWouldFail;
using preflight::Usage;

// The help, one part per command: preflight --help prints every part, preflight COMMAND --help
// that command's usage line, its part and the exit codes.
const char kHelpUsage[] =
    "preflight - make an update folder, and see what it will do before you ship it\n"
    "\n"
    "Usage:\n"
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
    "  preflight --version\n";

const char kHelpBuild[] =
    "build\n"
    "  Makes the update folder OUT from OLD, the game folder as players have it, and NEW,\n"
    "  the game folder as the update should leave it. OLD and NEW are only read, each byte\n"
    "  once; OUT must not exist or be an empty folder (or, with --replace, an earlier\n"
    "  build's), and must not lie inside OLD or NEW.\n"
    "  OUT gets info.txt with the settings below and copyNumber, the folder of dir with\n"
    "  every changed and added file at its place with its attributes, and update.exe.\n"
    "  First it reports what the updater cannot deliver, as ERROR (nothing is written):\n"
    "  files added in a folder OLD does not have (the updater creates no folders), names\n"
    "  beginning with a dot, names Windows cannot hold, paths beyond the\n"
    "  updater's limits, files protected in OLD without --ask-protected, and settings\n"
    "  info.txt cannot carry (blanks, more than 254 bytes). As WARNING: files not in NEW\n"
    "  (the updater deletes no file of the game), names in another letter case, files whose\n"
    "  content is the same but whose attributes changed. Then the updater's own logic runs\n"
    "  over OUT with OLD as the player's game folder: it must copy every file and end with\n"
    "  exit code 0, or nothing is written.\n"
    "  --reg NAME          the registry key Software\\kiv\\NAME (or Software\\COMPANY\\NAME)\n"
    "                      whose value installdirectory names the game's folder; write ?\n"
    "                      for a space\n"
    "  --company NAME      companyName, the middle part of that key\n"
    "  --current-user      look under HKEY_CURRENT_USER instead of HKEY_LOCAL_MACHINE\n"
    "  --gamename NAME     the game's name in the not-installed message\n"
    "  --mutex NAME        the mutex the game holds while it runs\n"
    "  --dir NAME          the update tree's folder (default data, or update-files where the\n"
    "                      game has a data folder: players read its name in paths)\n"
    "  --ask-protected     readonly: players are asked before a read-only, hidden or\n"
    "                      system file is replaced (without it such a file stops the update)\n"
    "  --result            result on: the final message counts the copied files\n"
    "  --version-range LOW HIGH  versionCheck with lowVersion LOW and highVersion HIGH\n"
    "                      (major x 100 + minor x 10 + patch); the gate reads the\n"
    "                      player's own init\\game.xtx or init2\\game.fxf, so OUT is laid out\n"
    "                      to be unpacked over the game folder, NEW's changed list inside\n"
    "                      the payload folder, never at its root\n"
    "  --updater PATH      the update.exe to ship (default: the one built beside this tool)\n"
    "  --sign-cert FILE --sign-key FILE   sign update.exe (Authenticode, SHA-256) with\n"
    "                      osslsigncode, certificate and key in PEM\n"
    "  --sign-pkcs12 FILE  the same with a PKCS#12 file\n"
    "  --sign-pass FILE    the file holding the password of the key or the PKCS#12 file\n"
    "                      An updater already signed has its signature taken off before the\n"
    "                      record's digest goes in; without a key it is then shipped unsigned.\n"
    "                      A key that is not RSA is warned about (Smart App Control).\n"
    "  --no-record         no update.record: update.exe as given, and players' updaters copy\n"
    "                      whatever the update folder holds\n"
    "  --players-page      put players.ja.txt beside update.exe: every box players may see\n"
    "                      and what to do (not with --version-range: the root is unpacked\n"
    "                      over the game folder)\n"
    "  --force             write what can be delivered and leave the rest out (settings\n"
    "                      that info.txt cannot carry still stop the build)\n"
    "  --zip FILE          also pack OUT into FILE, the archive players download (as pack)\n"
    "  --replace           write over OUT and the --zip file of an earlier build (a folder\n"
    "                      holding anything a build does not write, or a file that is no\n"
    "                      zip archive, is kept and the build refused)\n"
    "\n";

const char kHelpPack[] =
    "pack\n"
    "  Packs an update folder into ZIP, which must not exist, in the layout its deployment\n"
    "  needs: with versionCheck on, info.txt, update.exe and the payload folder at the root,\n"
    "  to be unpacked over the game folder; otherwise everything in one folder named like\n"
    "  UPDATE_FOLDER. Names are UTF-8 and marked so (bit 11), read-only, hidden and system\n"
    "  travel in the entries' attributes, times in the DOS fields (UTC) and the extended\n"
    "  timestamp; files are deflated where that makes them smaller. The same folder gives\n"
    "  the same bytes; the SHA-256 of the archive is printed. No zip64: 4 GiB or more is\n"
    "  refused.\n"
    "  --release           pack any folder, no update needed, the way this tool's own release\n"
    "                      is packed: everything in one folder named like it, each entry\n"
    "                      with a Unix mode (rwxr-xr-x for a file executable here,\n"
    "                      rw-r--r-- else) beside its attributes\n"
    "\n";

const char kHelpCheck[] =
    "check\n"
    "  Reads UPDATE_FOLDER the way the updater reads its own folder (the folder that holds\n"
    "  info.txt and update.exe) and reports, in the updater's order:\n"
    "    1. info.txt: every word, what it became (key, value, comment, dropped), and the\n"
    "       table of the 16 settings;\n"
    "    2. the registry key the updater opens for the value installdirectory;\n"
    "    3. the version gate: on or off, the bounds, the version list read and the verdict;\n"
    "    4. the copy plan in the updater's order: files to copy, names skipped because they\n"
    "       begin with a dot, the file count against copyNumber, and with an install folder:\n"
    "       destination folders that are missing and destination files that are read-only,\n"
    "       hidden or system;\n"
    "    5. the forecast: every message box the player would see, answering OK and Yes to\n"
    "       every question, and the updater's exit code.\n"
    "  Nothing is copied or changed. Every problem is marked ERROR, WARNING or NOTE.\n"
    "  A ZIP is first read as a player's extractor reads it (local headers against the\n"
    "  central directory, the Unicode Path field, names not marked as UTF-8, names Windows\n"
    "  refuses, links, entries sharing bytes, the layout its info.txt needs), then, if it\n"
    "  unpacks to no more than 32 GiB and the temporary folder's free space, unpacked into a\n"
    "  temporary folder and checked as that folder; with versionCheck on and --install,\n"
    "  it is unpacked over a copy of the install folder and run there.\n"
    "\n"
    "  --install GAME_COPY  a copy of the installed game to check the copy against; it stands\n"
    "                    for the registry's installdirectory. Without it, on Windows the\n"
    "                    registry of this machine is read; on Linux the game is assumed\n"
    "                    installed and destinations are not checked.\n"
    "                    On Linux a file without write permission counts as read-only and\n"
    "                    the extended attribute user.DOSATTRIB gives hidden and system, as\n"
    "                    under Wine (chmod a-w FILE makes a read-only destination).\n"
    "  --code-page N     the player's system code page (default: this system's, 932 on\n"
    "                    Linux): 1252 for English and Western European Windows and for\n"
    "                    Wine in en_US, 936 Simplified Chinese, 949 Korean\n"
    "  --byte-string-install  the game was installed by a byte-string (ANSI) installer on\n"
    "                    that system, which named its key, folder and files through that\n"
    "                    code page (\"データ\" became \"ƒf[ƒ^\" under 1252): the check finds\n"
    "                    the key there and shows each name as the updater will write it\n"
    "  --json            one JSON object on standard output instead of the text report\n"
    "                    (UTF-8): \"exitCode\", \"forecast\" {\"exitCode\", \"boxes\" [{\"caption\",\n"
    "                    \"text\", ...}], \"copies\"}, \"problems\", and every section.\n"
    "  --strict          warnings count as failures (exit code 1), for build pipelines:\n"
    "                    a shifted info.txt often fails nothing and copies nothing.\n"
    "  --accept-unflagged-names  a ZIP whose non-ASCII names lack the UTF-8 flag is a\n"
    "                    WARNING, not an ERROR: only Japanese systems unpack such names right.\n"
    "\n";

const char kHelpConvert[] =
    "encode FILE / decode FILE\n"
    "  Converts a name list between its plain form (.xtx, read from init\\) and its\n"
    "  complemented form (.fxf, every byte inverted, read from init2\\). The output is written\n"
    "  next to FILE with the other extension (game.xtx <-> game.fxf) unless -o names it; an\n"
    "  existing output is replaced, FILE itself never. The list is then read as the updater\n"
    "  reads it, and its lowVersion, middleVersion and highVersion are shown as read.\n"
    "\n";

const char kHelpExitCodes[] =
    "Exit codes:\n"
    "  0  nothing would fail (build: OUT is ready)\n"
    "  1  the update would fail or refuse (the reasons are marked ERROR; with --strict also\n"
    "     WARNING), or a file could not be read or written (build: nothing written)\n"
    "  2  bad usage (build: also an OUT that is taken or lies inside OLD or NEW)\n";

// A system code page of Windows this system can convert with (as the player's system would),
// else 0.
unsigned CodePageArgument(const char* text) {
    char* end = nullptr;
    const unsigned long number = std::strtoul(text, &end, 10);
    if (end == text || *end != '\0' || number == 0 || number > 65535) return 0;
    const unsigned codePage = static_cast<unsigned>(number);
    return text::IsKnownCodePage(codePage) ? codePage : 0;
}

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
            if (i + 1 >= argc) return Usage("--install needs a folder");
            report.installFolder = argv[++i];
        } else if (arg == "--code-page") {
            if (i + 1 >= argc) return Usage("--code-page needs a number");
            report.playerCodePage = CodePageArgument(argv[++i]);
            if (report.playerCodePage == 0) {
                return Usage("--code-page: not a system code page of Windows (874, 932, 936, 949, 950, 1250 to 1258, 65001): " +
                             std::string(argv[i]));
            }
        } else if (arg == "--byte-string-install") {
            report.byteStringInstall = true;
        } else if (arg.compare(0, 1, "-") == 0) {
            return Usage("unknown option " + arg);
        } else if (report.updateFolder.empty()) {
            report.updateFolder = arg;
        } else {
            return Usage("one update folder only");
        }
    }
    if (report.updateFolder.empty()) return Usage("check needs an update folder");
    report.installAssumed = report.installFolder.empty() && !dryrun::HasRegistry();
    if (!report.installFolder.empty()) {
        // The updater gets an absolute folder from the registry; the check runs elsewhere.
        const std::string absolute = dryrun::AbsoluteFolder(report.installFolder);
        if (absolute.empty()) return Usage("--install: not a folder: " + report.installFolder);
        report.installFolder = absolute;
    }

    if (preflight::LooksLikeArchive(report.updateFolder)) {
        return preflight::CheckArchive(&report, report.updateFolder, json);
    }
    std::string error;
    if (!dryrun::EnterUpdateFolder(report.updateFolder, &error)) return Usage(error);
    preflight::RunCheck(&report);
    dryrun::LeaveUpdateFolder();
    dryrun::WriteOutput(json ? preflight::RenderJson(report) : preflight::RenderText(report));
    return report.exitCode;
}

bool EndsWith(const std::string& text, const char* tail) {
    const std::size_t n = std::strlen(tail);
    return text.size() >= n && text.compare(text.size() - n, n, tail) == 0;
}

// Inverts every byte of FILE into the output; the same operation in both directions.
int Convert(int argc, char** argv, bool encode) {
    std::string input;
    std::string output;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-o") {
            if (i + 1 >= argc) return Usage("-o needs a file");
            output = argv[++i];
        } else if (arg.compare(0, 1, "-") == 0) {
            return Usage("unknown option " + arg);
        } else if (input.empty()) {
            input = arg;
        } else {
            return Usage("one file only");
        }
    }
    if (input.empty()) return Usage(std::string(argv[1]) + " needs a file");
    const char* from = encode ? ".xtx" : ".fxf";
    const char* to = encode ? ".fxf" : ".xtx";
    if (output.empty()) {
        output = (EndsWith(input, from) ? input.substr(0, input.size() - 4) : input) + to;
    }
    if (output == input) return Usage("the output would replace the input: name another with -o");

    std::string bytes;
    if (!treeio::ReadHostFile(input, &bytes)) {
        std::fprintf(stderr, "preflight: cannot read %s\n", input.c_str());
        return kExitWouldFail;
    }
    for (char& c : bytes) c = static_cast<char>(~static_cast<unsigned char>(c));
    // Written beside the output, then moved over it: an existing output is replaced whole or kept.
    const std::string partial = output + ".partial";
    treeio::RemoveFile(partial);
    treeio::File out;
    bool written = out.CreateNew(partial);
    if (written) {
        written = out.Write(bytes.data(), bytes.size());
        written = out.Close() && written;
    }
    if (!written || !treeio::MoveFileOver(partial, output)) {
        treeio::RemoveFile(partial);
        std::fprintf(stderr, "preflight: cannot write %s\n", output.c_str());
        return kExitWouldFail;
    }

    // What the updater reads from the plain or complemented result.
    CNameList list;
    dryrun::ClearRecords();
    const int loaded = list.LoadBytes(bytes.data(), bytes.size(), encode ? 1 : 0);
    std::string report = "wrote " + std::to_string(bytes.size()) + " bytes to " + output + "\n";
    report += "read as the updater reads it: " + std::to_string(list.GetCount()) + " entries\n";
    for (const char* key : {"lowVersion", "middleVersion", "highVersion"}) {
        const int32_t pair = list.Find(key, 2, 1, 0);
        const char* value = pair < 0 ? nullptr : list.GetItem(2 * pair + 1);
        report += std::string("  ") + key + " " + (value != nullptr ? dryrun::Cp932ToUtf8(value) : "(none)") + "\n";
    }
    for (const dryrun::Box& box : dryrun::State().boxes) {
        report += "  ERROR: the updater would show [" + dryrun::Cp932ToUtf8(box.caption) + "] " +
                  dryrun::Cp932ToUtf8(box.text) + "\n";
    }
    report += std::string("the gate reads it as ") + (encode ? "init2\\game.fxf" : "init\\game.xtx") +
              " in the game folder; an update brings it inside its payload folder, never at the update's root\n";
    dryrun::WriteOutput(report);
    return loaded != 0 && dryrun::State().boxes.empty() ? kExitClean : kExitWouldFail;
}

// The part of the help for command; null for none.
const char* HelpOf(const std::string& command) {
    if (command == "build") return kHelpBuild;
    if (command == "pack") return kHelpPack;
    if (command == "check") return kHelpCheck;
    if (command == "encode" || command == "decode") return kHelpConvert;
    return nullptr;
}

// The usage block's lines for command: its own line and the lines that go on from it.
std::string UsageLinesOf(const std::string& command) {
    std::string lines = "Usage:\n";
    const std::string usage = kHelpUsage;
    bool within = false;
    for (std::size_t at = 0; at < usage.size();) {
        std::size_t end = usage.find('\n', at);
        if (end == std::string::npos) end = usage.size();
        const std::string line = usage.substr(at, end - at);
        at = end + 1;
        if (line.compare(0, 12, "  preflight ") == 0) {
            const std::string named = line.substr(12, line.find(' ', 12) - 12);
            within = named == command || (HelpOf(command) == kHelpConvert && HelpOf(named) == kHelpConvert);
        } else if (line.compare(0, 18, std::string(18, ' ')) != 0) {
            within = false;
        }
        if (within) lines += line + "\n";
    }
    return lines;
}

bool AsksForHelp(int argc, char** argv) {
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) return true;
    }
    return false;
}

int Run(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "%s\nRun preflight --help for everything, or preflight COMMAND --help for one command.\n",
                     kHelpUsage);
        return kExitUsage;
    }
    const std::string command = argv[1];
    if (command == "--help" || command == "-h" || command == "help") {
        dryrun::WriteOutput(std::string(kHelpUsage) + "\n" + kHelpBuild + kHelpPack + kHelpCheck + kHelpConvert +
                            kHelpExitCodes);
        return kExitClean;
    }
    if (HelpOf(command) != nullptr && AsksForHelp(argc, argv)) {
        dryrun::WriteOutput(UsageLinesOf(command) + "\n" + HelpOf(command) + kHelpExitCodes);
        return kExitClean;
    }
    if (command == "--version") {
        dryrun::WriteOutput(std::string("preflight " UPDATER_VERSION_TEXT "\n\n") + kLicenseText);
        return kExitClean;
    }
    if (command == "check") return Check(argc, argv);
    if (command == "build") return preflight::Build(argc, argv);
    if (command == "pack") return preflight::Pack(argc, argv);
    if (command == "encode") return Convert(argc, argv, true);
    if (command == "decode") return Convert(argc, argv, false);
    return Usage("unknown command " + command);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> arguments = treeio::Arguments(argc, argv);
    std::vector<char*> pointers;
    for (std::string& argument : arguments) pointers.push_back(&argument[0]);
    pointers.push_back(nullptr);
    return Run(static_cast<int>(arguments.size()), pointers.data());
}
