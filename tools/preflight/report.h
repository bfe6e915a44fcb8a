// What a check finds, section by section in the updater's order, and its two renderings.
// Byte strings the updater sees (values, paths, box texts) are kept as it sees them (code page
// 932) and converted to UTF-8 only when written.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "namelist/version_list.h"
#include "tools/preflight/dryrun/dry_run.h"
#include "tools/preflight/messages.h"

namespace preflight {

enum class Severity { Note, Warning, Error };


struct Problem {
    Severity severity;
    std::string section;  // "info.txt", "registry", "version gate", "copy", "forecast"
    std::string text;     // UTF-8
};

struct Token {
    int line;
    std::string text;  // the bytes read (empty for an over-long token)
    std::size_t bytes;
    bool overLong;
    // "key", "value", "comment", "comment word", "unknown key", "dropped value", "dangling key"
    std::string role;
    std::string key;   // for a value: the key it belongs to
};

struct Setting {
    int slot;
    std::string key;
    bool present;
    std::string value;
    std::string use;  // how the updater reads it
};

struct Registry {
    bool composed = false;  // false when "reg" is absent
    std::string hive;       // "HKEY_LOCAL_MACHINE" or "HKEY_CURRENT_USER"
    std::string subkey;
    bool systemHasRegistry = false;
    long status = 0;     // of the real read, where there is a registry
    std::string data;    // what the real value holds
    bool underSystemForm = false;  // found only under the name a byte-string installer made
    std::string standIn;  // the folder that stands for the value (--install or assumed)
    // --byte-string-install: the stand-in holds the key only under this name, the player's
    // system code page form of subkey; empty where that code page gives no other name.
    std::string standInSubkey;
};

struct VersionGate {
    bool on = false;
    std::string why;  // why it is off, or how it was turned on
    int32_t lower = 100;
    int32_t upper = 100;
    bool init2Present = false;
    VersionList list = VersionList::kPlain;  // the list that was (or would be) read
    std::string listFile;                    // its path, as the gate names it
    bool loaded = false;
    int32_t installed = 0;
    std::string verdict;  // "accepted", "too old", "newer", "unreadable"
    std::vector<dryrun::Box> boxes;  // what the player would see from the gate
};

struct CopyItem {
    std::string source;
    std::string destination;
    std::string state;  // "replace", "add", "missing folder", "folder in the way", "protected", "not checked"
    uint32_t attributes = 0;
};

struct CopyPlan {
    bool present = false;  // "dir" given
    std::string source;
    bool sourceFound = false;
    std::string destination;
    bool destinationKnown = false;
    bool walkCompleted = true;
    // The update makes the gate change version lists and ships both: see kUnorderedListsReason.
    bool listsUnordered = false;
    std::vector<CopyItem> items;
    std::vector<dryrun::Skipped> skipped;
    bool readonlyPresent = false;
    bool copyNumberPresent = false;
    int32_t copyNumber = 0;
};

struct Forecast {
    int exitCode = 0;
    std::vector<dryrun::Box> boxes;
    std::vector<dryrun::Copy> copies;
    std::vector<std::string> events;
};

struct Report {
    std::string updateFolder;
    std::string archive;              // the archive checked, or empty for a folder
    std::vector<std::string> archiveLines;  // what the archive holds and where it was unpacked
    std::string installFolder;  // as given, or empty
    bool installAssumed = false;
    bool strict = false;  // warnings count as failures
    // Whether the updater's check of the update against its payload record is forecast: the
    // builder's own check of an update it has just recorded leaves it out, so that no byte is
    // read twice.
    bool payloadCheck = true;
    bool acceptUnflaggedNames = false;  // an archive's non-ASCII names without the UTF-8 flag only warn
    unsigned playerCodePage = 0;     // --code-page: the player's system code page; 0: this system's
    bool byteStringInstall = false;  // --byte-string-install: the game's names are in that code page
    unsigned effectiveCodePage = 0;  // the player's code page the check ran under
    bool infoFound = false;
    std::vector<Token> tokens;
    std::vector<Setting> settings;
    Registry registry;
    VersionGate gate;
    CopyPlan copy;
    Forecast forecast;
    std::vector<Problem> problems;
    int exitCode = 0;  // of the tool: 0 nothing would fail, 1 it would
};

std::string RenderText(const Report& report);
std::string RenderJson(const Report& report);

// A path of the game folder as the updater forms it, for a person: under a folder of this
// machine with this system's separators throughout, under the assumed folder as the updater
// writes it.
std::string ShownGamePath(const Report& report, const std::string& updaterPath);

// The updater's exit code in words.
std::string DescribeExitCode(int code);

}  // namespace preflight
