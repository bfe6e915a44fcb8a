// The report as text for a person and as JSON for a build pipeline. Everything the updater sees
// is converted from code page 932 to UTF-8 here.
#include <algorithm>
#include <cstdio>

#include "platform/platform.h"
#include "tools/preflight/report.h"

namespace preflight {

namespace {

using dryrun::Cp932ToUtf8;

// The severity as JSON names it.
const char* SeverityName(Severity s) {
    // The empty string is reached only by a value outside the three severities.
    switch (s) {
        case Severity::Error: return "ERROR";
        case Severity::Warning: return "WARNING";
        case Severity::Note: return "NOTE";
    }
    return "";
}

// A problem's line as a person reads it, its severity in words.
std::string ProblemLine(const Problem& p) {
    switch (p.severity) {
        case Severity::Error: return Message(Msg::kReportError, p.text);
        case Severity::Warning: return Message(Msg::kReportWarning, p.text);
        case Severity::Note: return Message(Msg::kReportNote, p.text);
    }
    return p.text;
}

// Whether a terminal gives the character two columns (East Asian wide and full-width forms).
bool IsWide(uint32_t c) {
    // Hangul Jamo, the CJK and Yi blocks, Hangul syllables, compatibility ideographs, vertical and
    // compatibility forms, and full-width forms. Everything from U+20000 up also counts as wide.
    // "あ" (U+3042) takes two columns and "A" one.
    return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) || (c >= 0xAC00 && c <= 0xD7A3) ||
           (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
           (c >= 0xFFE0 && c <= 0xFFE6) || c >= 0x20000;
}

// The columns a terminal gives UTF-8 text, so that Japanese words fill a column as English ones do.
std::size_t DisplayWidth(const std::string& utf8) {
    std::size_t width = 0;
    for (std::size_t i = 0; i < utf8.size();) {
        const unsigned char lead = static_cast<unsigned char>(utf8[i]);
        // The sequence length comes from the lead byte alone. A stray continuation byte (0x80 to
        // 0xBF) counts as one byte and one column.
        const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        // 0x7F >> length keeps the lead byte's data bits. For "あ" (E3 81 82) the length is 3, so c
        // = E3 & 0x0F = 3; the next bytes give (3 << 6) | 1 = 0xC1 and then (0xC1 << 6) | 2 =
        // 0x3042, which counts two columns.
        uint32_t c = length == 1 ? lead : lead & (0x7Fu >> length);
        // A sequence cut off at the string's end is decoded from what is there. The i += length
        // below then passes the end and the loop stops.
        for (std::size_t k = 1; k < length && i + k < utf8.size(); ++k) {
            c = (c << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3Fu);
        }
        width += IsWide(c) ? 2 : 1;
        i += length;
    }
    return width;
}

// text and the blanks that fill its column to width (none when it is wider).
std::string Padded(const std::string& text, std::size_t width) {
    const std::size_t used = DisplayWidth(text);
    // "キー" takes 4 columns, so padding it to 10 adds 6 blanks.
    return text + std::string(used < width ? width - used : 0, ' ');
}

const char* StyleName(unsigned style) {
    // Only the low four bits select the buttons. Any style other than OK/Cancel or Yes/No is shown
    // as "OK".
    switch (style & 0xF) {
        case platform::kMbOkCancel: return "OK/Cancel";
        case platform::kMbYesNo: return "Yes/No";
        default: return "OK";
    }
}

// Any answer other than Yes is shown as "OK".
const char* AnswerName(int answer) { return answer == platform::kIdYes ? "Yes" : "OK"; }

// A box's text on one line: its line feeds shown as " / ".
std::string OneLine(const std::string& utf8) {
    // Only '\n' is replaced; a '\r' is kept as it is.
    std::string out;
    for (char c : utf8) {
        if (c == '\n') {
            out += " / ";
        } else {
            out += c;
        }
    }
    return out;
}

std::string Version(int32_t v) {
    char text[48];
    // 123 gives "Ver1.23 (123)": the hundreds become the major part, then the tens and units as
    // two digits.
    std::snprintf(text, sizeof text, "Ver%d.%d%d (%d)", v / 100, (v % 100) / 10, v % 10, v);
    return text;
}

// Problems are matched to a section by its name, in the report's order. A problem whose section is
// none of those the text shows ("archive", "info.txt", "registry", "version gate", "copy" and
// "forecast") appears only in the JSON.
void ProblemsOf(const Report& r, const char* section, std::string* out) {
    for (const Problem& p : r.problems) {
        if (p.section == section) *out += "  " + ProblemLine(p) + "\n";
    }
}

std::string JsonString(const std::string& utf8) {
    std::string out = "\"";
    for (unsigned char c : utf8) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// For fields in code page 932: they are converted before quoting. Fields already in UTF-8, such as
// paths the tool was given and problem texts, go through JsonString directly.
std::string Text(const std::string& cp932) { return JsonString(Cp932ToUtf8(cp932)); }

std::string Bool(bool b) { return b ? "true" : "false"; }

template <typename T, typename F>
std::string Array(const std::vector<T>& items, F render) {
    std::string out = "[";
    // A comma goes between items only, so an empty vector gives "[]".
    for (std::size_t i = 0; i < items.size(); ++i) out += (i == 0 ? "" : ",") + render(items[i]);
    return out + "]";
}

std::string BoxJson(const dryrun::Box& b) {
    // The style is given both as its raw number and as its button names.
    return "{\"caption\":" + Text(b.caption) + ",\"text\":" + Text(b.text) + ",\"style\":" + std::to_string(b.style) +
           ",\"buttons\":\"" + StyleName(b.style) + "\",\"answer\":\"" + AnswerName(b.answer) + "\"}";
}

// A line of a section, indented.
void Say(const std::string& line, std::string* out) { *out += "  " + line + "\n"; }

void Heading(Msg heading, std::string* out) { *out += "\n" + Message(heading) + "\n"; }

// An id of the report (a token's role, a setting's use, a verdict, a copy's state) and its words.
struct Word {
    const char* id;
    Msg shown;
};

template <std::size_t N>
std::string WordOf(const std::string& id, const Word (&words)[N]) {
    for (const Word& word : words) {
        if (id == word.id) return Message(word.shown);
    }
    return id;
}

const Word kRoles[] = {{"key", Msg::kReportRoleKey},
                       {"comment", Msg::kReportRoleComment},
                       {"comment word", Msg::kReportRoleCommentWord},
                       {"unknown key", Msg::kReportRoleUnknownKey},
                       {"dangling key", Msg::kReportRoleDanglingKey}};
const Word kUses[] = {{"present", Msg::kReportUsePresence},
                      {"number", Msg::kReportUseNumber},
                      {"on or not", Msg::kReportUseOnOrNot},
                      {"value", Msg::kReportUseValue},
                      {"no effect", Msg::kReportUseNoEffect}};
const Word kVerdicts[] = {{"accepted", Msg::kReportVerdictAccepted},
                          {"too old", Msg::kReportVerdictTooOld},
                          {"newer", Msg::kReportVerdictNewer},
                          {"unreadable", Msg::kReportVerdictUnreadable}};
const Word kStates[] = {{"replace", Msg::kReportStateReplace},
                        {"add", Msg::kReportStateAdd},
                        {"missing folder", Msg::kReportStateMissingFolder},
                        {"folder in the way", Msg::kReportStateFolderInTheWay},
                        {"protected", Msg::kReportStateProtected},
                        {"not checked", Msg::kReportStateNotChecked}};

std::string RoleOf(const Token& t) {
    // "value" and "dropped value" name the key they belong to, so they are worded here. The fixed
    // roles go through kRoles.
    if (t.role == "value") return Message(Msg::kReportRoleValue, Cp932ToUtf8(t.key));
    if (t.role == "dropped value") return Message(Msg::kReportRoleDroppedValue, Cp932ToUtf8(t.key));
    return WordOf(t.role, kRoles);
}

// What was checked, against which install and for which system.
void TextHeader(const Report& r, std::string* out) {
    if (r.archive.empty()) {
        *out += Message(Msg::kReportHeadFolder, r.updateFolder) + "\n";
    } else {
        *out += Message(Msg::kReportHeadArchive, r.archive) + "\n";
    }
    // Exactly one install line: the given folder, the assumed install, or the registry.
    if (!r.installFolder.empty()) {
        *out += Message(Msg::kReportInstallGiven, r.installFolder) + "\n";
    } else if (r.installAssumed) {
        *out += Message(Msg::kReportInstallAssumed) + "\n";
    } else {
        *out += Message(Msg::kReportInstallRegistry) + "\n";
    }
    // The line appears only when a code page was given or the install uses byte strings. It shows
    // effectiveCodePage, which may differ from what --code-page named.
    if (r.playerCodePage != 0 || r.byteStringInstall) {
        *out += Message(r.byteStringInstall ? Msg::kReportCodePageByteString : Msg::kReportCodePage,
                        r.effectiveCodePage) +
                "\n";
    }
}

// 0. The archive, when one was given.
void TextArchive(const Report& r, std::string* out) {
    if (!r.archive.empty()) {
        Heading(Msg::kReportSectionArchive, out);
        for (const std::string& line : r.archiveLines) Say(line, out);
        ProblemsOf(r, "archive", out);
    }
}

// 1. info.txt: its tokens and the table the updater works with.
void TextInfo(const Report& r, std::string* out) {
    Heading(Msg::kReportSectionInfo, out);
    if (!r.infoFound) Say(Message(Msg::kReportInfoNotFound), out);
    for (const Token& t : r.tokens) {
        // An over-long token is shown by its byte count instead of its text.
        const std::string shown = t.overLong ? Message(Msg::kReportTokenOverLong, t.bytes) : Cp932ToUtf8(t.text);
        char line[16];
        // The line number is right-aligned in three columns; the 16-byte buffer holds any int.
        std::snprintf(line, sizeof line, "%3d", t.line);
        Say(Message(Msg::kReportTokenLine, line) + "  " + Padded(RoleOf(t), 27) + " " + shown, out);
    }
    if (r.infoFound) {
        Say(Message(Msg::kReportSettingsTable), out);
        for (const Setting& s : r.settings) {
            // Columns of 14, 10 and 8 for key, use and presence. The value is quoted only when the
            // setting is present, so an absent one leaves the column empty.
            Say("  " + Padded(s.key, 14) + " " + Padded(WordOf(s.use, kUses), 10) + " " +
                    Padded(Message(s.present ? Msg::kReportPresent : Msg::kReportAbsent), 8) + " " +
                    (s.present ? "\"" + Cp932ToUtf8(s.value) + "\"" : std::string()),
                out);
        }
    }
    ProblemsOf(r, "info.txt", out);
}

// What this machine's registry holds for the key.
void TextRegistryHere(const Registry& g, std::string* out) {
    // A missing registry takes precedence over a status, and a non-zero status takes precedence
    // over the data.
    if (!g.systemHasRegistry) {
        Say(Message(Msg::kReportRegistryNone), out);
    } else if (g.status != 0) {
        Say(Message(Msg::kReportRegistryUnreadable, g.status), out);
    } else {
        Say(Message(g.underSystemForm ? Msg::kReportRegistryHoldsSystemForm : Msg::kReportRegistryHolds,
                    Cp932ToUtf8(g.data)),
            out);
    }
}

// 2. The registry key and what it holds here.
void TextRegistry(const Report& r, std::string* out) {
    Heading(Msg::kReportSectionRegistry, out);
    const Registry& g = r.registry;
    // composed is false when no key was made from info.txt. Then neither the key nor its value is
    // shown.
    if (!g.composed) {
        Say(Message(Msg::kReportRegistryNotRead), out);
    } else {
        Say(Message(Msg::kReportRegistryKey, g.hive, Cp932ToUtf8(g.subkey)), out);
        TextRegistryHere(g, out);
        if (!g.standIn.empty()) Say(Message(Msg::kReportRegistryStandIn, Cp932ToUtf8(g.standIn)), out);
        if (!g.standInSubkey.empty()) {
            Say(Message(Msg::kReportRegistryByteStringKey, g.hive, Cp932ToUtf8(g.standInSubkey)), out);
            Say(Message(Msg::kReportRegistryByteStringNames), out);
        }
    }
    ProblemsOf(r, "registry", out);
}

// 3. The version gate.
void TextGate(const Report& r, std::string* out) {
    Heading(Msg::kReportSectionGate, out);
    const VersionGate& v = r.gate;
    // Without info.txt there is no gate to describe. With the gate off only its reason is shown;
    // otherwise the range, the list file, the installed version when it was loaded, the verdict
    // and its boxes.
    if (!r.infoFound) {
        Say(Message(Msg::kReportGateNotRead), out);
    } else if (!v.on) {
        Say(Message(Msg::kReportGateOff, v.why), out);
    } else {
        Say(Message(Msg::kReportGateOn, v.why, Version(v.lower), Version(v.upper)), out);
        Say(Message(v.init2Present ? Msg::kReportGateInit2Present : Msg::kReportGateInit2Absent, v.listFile), out);
        if (v.loaded) Say(Message(Msg::kReportGateInstalled, Version(v.installed)), out);
        Say(Message(Msg::kReportGateVerdict, WordOf(v.verdict, kVerdicts)), out);
        for (const dryrun::Box& b : v.boxes) {
            Say(Message(Msg::kReportBox, Cp932ToUtf8(b.caption), OneLine(Cp932ToUtf8(b.text))), out);
        }
    }
    ProblemsOf(r, "version gate", out);
}

// 4. The copy plan, in the walk's order.
void TextCopy(const Report& r, std::string* out) {
    Heading(Msg::kReportSectionCopy, out);
    const CopyPlan& c = r.copy;
    if (!c.present) {
        Say(Message(Msg::kReportCopyNothing), out);
    } else {
        Say(Message(Msg::kReportCopyFromTo, Cp932ToUtf8(c.source), ShownGamePath(r, c.destination)), out);
        for (const CopyItem& item : c.items) {
            // States are padded to 19 columns, the same as the skipped label below, so the paths
            // line up.
            Say(Padded(WordOf(item.state, kStates), 19) + " " +
                    Message(Msg::kReportCopyItem, Cp932ToUtf8(item.source), ShownGamePath(r, item.destination)),
                out);
        }
        for (const dryrun::Skipped& s : c.skipped) {
            // Folders get a trailing backslash on every platform, unlike the separators
            // ShownGamePath adjusts.
            Say(Padded(Message(Msg::kReportSkipped), 19) + " " + Cp932ToUtf8(s.path) + (s.folder ? "\\" : ""), out);
        }
        // The file count is compared with the copy number only when info.txt gave one.
        if (c.copyNumberPresent) {
            Say(Message(Msg::kReportCopyCount, c.items.size(), c.copyNumber), out);
        } else {
            Say(Message(Msg::kReportCopyCountNoNumber, c.items.size()), out);
        }
    }
    ProblemsOf(r, "copy", out);
}

// 5. The forecast run.
void TextForecast(const Report& r, std::string* out) {
    Heading(Msg::kReportSectionForecast, out);
    for (const dryrun::Box& b : r.forecast.boxes) {
        Say(Message(b.answer == platform::kIdYes ? Msg::kReportBoxYes : Msg::kReportBoxOk, Cp932ToUtf8(b.caption),
                    OneLine(Cp932ToUtf8(b.text))),
            out);
    }
    int copied = 0;
    // Counts the copies that succeed out of all those the forecast run tried.
    for (const dryrun::Copy& copy : r.forecast.copies) copied += copy.succeeds ? 1 : 0;
    Say(Message(Msg::kReportFilesCopied, copied, r.forecast.copies.size()), out);
    Say(Message(Msg::kReportExitCode, r.forecast.exitCode, DescribeExitCode(r.forecast.exitCode)), out);
    ProblemsOf(r, "forecast", out);
}

// The closing line: the verdict and the counts.
void TextResult(const Report& r, std::string* out) {
    int errors = 0;
    int warnings = 0;
    for (const Problem& p : r.problems) {
        errors += p.severity == Severity::Error ? 1 : 0;
        warnings += p.severity == Severity::Warning ? 1 : 0;
    }
    *out += "\n" + Message(r.exitCode == 0 ? Msg::kReportResultPass : Msg::kReportResultFail,
                           Message(Msg::kReportErrors, errors), Message(Msg::kReportWarnings, warnings)) +
            "\n";
}

}  // namespace

// Separators are turned into the host's own, so "data\a.txt" shows as "data/a.txt" off Windows.
// With the install assumed, the path is left as the updater wrote it.
std::string ShownGamePath(const Report& report, const std::string& updaterPath) {
    std::string shown = Cp932ToUtf8(updaterPath);
    if (report.installAssumed) return shown;
#ifdef _WIN32
    std::replace(shown.begin(), shown.end(), '/', '\\');
#else
    std::replace(shown.begin(), shown.end(), '\\', '/');
#endif
    return shown;
}

// The sections come in a fixed order, ending with the verdict line.
std::string RenderText(const Report& r) {
    std::string out;
    TextHeader(r, &out);
    TextArchive(r, &out);
    TextInfo(r, &out);
    TextRegistry(r, &out);
    TextGate(r, &out);
    TextCopy(r, &out);
    TextForecast(r, &out);
    TextResult(r, &out);
    return out;
}

// One JSON object on one line, ending in a line feed. An empty archive, install folder or missing
// copy number becomes null rather than an empty string.
std::string RenderJson(const Report& r) {
    std::string out = "{";
    out += "\"exitCode\":" + std::to_string(r.exitCode);
    out += ",\"updateFolder\":" + JsonString(r.updateFolder);
    out += ",\"archive\":" + (r.archive.empty() ? std::string("null") : JsonString(r.archive));
    out += ",\"installFolder\":" + (r.installFolder.empty() ? std::string("null") : JsonString(r.installFolder));
    out += ",\"installAssumed\":" + Bool(r.installAssumed);
    out += ",\"codePage\":" + std::to_string(r.effectiveCodePage) + ",\"byteStringInstall\":" + Bool(r.byteStringInstall);
    out += ",\"forecast\":{\"exitCode\":" + std::to_string(r.forecast.exitCode) +
           ",\"meaning\":" + JsonString(DescribeExitCode(r.forecast.exitCode)) +
           ",\"boxes\":" + Array(r.forecast.boxes, BoxJson) +
           ",\"copies\":" + Array(r.forecast.copies, [](const dryrun::Copy& c) {
               return "{\"source\":" + Text(c.source) + ",\"destination\":" + Text(c.destination) +
                      ",\"succeeds\":" + Bool(c.succeeds) + "}";
           }) +
           ",\"events\":" + Array(r.forecast.events, [](const std::string& e) { return Text(e); }) + "}";
    out += ",\"problems\":" + Array(r.problems, [](const Problem& p) {
               return "{\"severity\":\"" + std::string(SeverityName(p.severity)) + "\",\"section\":" +
                      JsonString(p.section) + ",\"text\":" + JsonString(p.text) + "}";
           });
    out += ",\"info\":{\"found\":" + Bool(r.infoFound) + ",\"tokens\":" + Array(r.tokens, [](const Token& t) {
               return "{\"line\":" + std::to_string(t.line) + ",\"text\":" + Text(t.text) +
                      ",\"bytes\":" + std::to_string(t.bytes) + ",\"overLong\":" + Bool(t.overLong) +
                      ",\"role\":" + JsonString(t.role) + ",\"key\":" + Text(t.key) + "}";
           }) + ",\"settings\":" + Array(r.settings, [](const Setting& s) {
               return "{\"slot\":" + std::to_string(s.slot) + ",\"key\":" + JsonString(s.key) +
                      ",\"present\":" + Bool(s.present) + ",\"value\":" + Text(s.value) +
                      ",\"use\":" + JsonString(s.use) + "}";
           }) + "}";
    const Registry& g = r.registry;
    // "value" is always "installdirectory", and "read" reports composed.
    out += ",\"registry\":{\"read\":" + Bool(g.composed) + ",\"hive\":" + JsonString(g.hive) +
           ",\"subkey\":" + Text(g.subkey) + ",\"value\":\"installdirectory\",\"systemHasRegistry\":" +
           Bool(g.systemHasRegistry) + ",\"status\":" + std::to_string(g.status) +
           ",\"data\":" + Text(g.data) + ",\"standIn\":" + Text(g.standIn) +
           ",\"underSystemForm\":" + Bool(g.underSystemForm) + ",\"standInSubkey\":" + Text(g.standInSubkey) + "}";
    const VersionGate& v = r.gate;
    out += ",\"versionGate\":{\"on\":" + Bool(v.on) + ",\"why\":" + JsonString(v.why) +
           ",\"lower\":" + std::to_string(v.lower) + ",\"upper\":" + std::to_string(v.upper) +
           ",\"init2Present\":" + Bool(v.init2Present) + ",\"listFile\":" + JsonString(v.listFile) +
           ",\"loaded\":" + Bool(v.loaded) + ",\"installed\":" + std::to_string(v.installed) +
           ",\"verdict\":" + JsonString(v.verdict) + ",\"boxes\":" + Array(v.boxes, BoxJson) + "}";
    const CopyPlan& c = r.copy;
    // Some JSON names differ from the fields: "dir" is present, and "destinationChecked" is
    // destinationKnown. A consumer reads the JSON names.
    out += ",\"copy\":{\"dir\":" + Bool(c.present) + ",\"source\":" + Text(c.source) +
           ",\"sourceFound\":" + Bool(c.sourceFound) + ",\"destination\":" + Text(c.destination) +
           ",\"destinationChecked\":" + Bool(c.destinationKnown) + ",\"walkCompleted\":" + Bool(c.walkCompleted) +
           ",\"files\":" + Array(c.items, [](const CopyItem& i) {
               return "{\"source\":" + Text(i.source) + ",\"destination\":" + Text(i.destination) +
                      ",\"state\":" + JsonString(i.state) + ",\"attributes\":" + std::to_string(i.attributes) + "}";
           }) + ",\"skipped\":" + Array(c.skipped, [](const dryrun::Skipped& s) {
               return "{\"path\":" + Text(s.path) + ",\"folder\":" + Bool(s.folder) + "}";
           }) + ",\"fileCount\":" + std::to_string(c.items.size()) +
           ",\"copyNumber\":" + (c.copyNumberPresent ? std::to_string(c.copyNumber) : std::string("null")) + "}";
    return out + "}\n";
}

}  // namespace preflight
