// The build's command line: its words read into options and checked before any folder is read,
// and the settings info.txt is written from.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace preflight {

// The payload folder, unless --dir names another (or the game has a folder of that name).
constexpr char kDefaultDir[] = "data";
// The page for players that --players-page writes beside update.exe.
constexpr char kPlayersPageName[] = "players.ja.txt";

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

// Parses the command line (argv[1] is "build"); an empty result, or the usage error.
std::string ParseOptions(int argc, char** argv, Options* o);

// Gives info.txt's setting key that value: in its place when it is set already, else last.
void SetSetting(Options* o, const char* key, const std::string& value);

// What info.txt cannot carry of the settings, each error a line; *infoText: info.txt's bytes.
std::vector<std::string> CheckSettings(const Options& o, std::string* infoText);

}  // namespace preflight
