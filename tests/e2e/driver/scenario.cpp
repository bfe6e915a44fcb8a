/*
 * Reads a scenario file into one Scenario per round. LoadRounds reads the whole file and cuts it
 * into lines, dropping comments and blank lines. It starts a new Scenario at each "round" line and
 * hands every other line, split at tabs, to ParseLine. ParseLine matches the first field and the
 * field count against each instruction and fills the current Scenario, using the small parsers for
 * attribute letters, triggers, key names and box answers. The first rejected line stops loading
 * with a UTF-8 reason in *error, and every round is checked last for an updater and a workdir.
 */
#include "scenario.h"

#include <cstdio>
#include <cstdlib>

#include "trace.h"

namespace {

// Every tab starts a new field, so fields may be empty: "a\t\tb" gives "a", "", "b", and a line
// without tabs gives one field. The result is never empty, which ParseLine's use of f[0] relies
// on.
std::vector<std::string> SplitTabs(const std::string& line) {
    std::vector<std::string> fields;
    std::string::size_type start = 0;
    for (;;) {
        const std::string::size_type tab = line.find('\t', start);
        fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos) return fields;
        start = tab + 1;
    }
}

// Letters combine by OR in any order, repeats allowed: "RH" gives 0x3, while "N" or an empty field
// gives 0. R, H and S set the Windows read-only, hidden and system attribute bits. Any other
// letter, lowercase included, rejects the field.
bool ParseAttributes(const std::string& letters, uint32_t* attributes) {
    *attributes = 0;
    for (const char c : letters) {
        if (c == 'R') {
            *attributes |= 0x1;
        } else if (c == 'H') {
            *attributes |= 0x2;
        } else if (c == 'S') {
            *attributes |= 0x4;
        } else if (c != 'N') {
            return false;
        }
    }
    return true;
}

// Needs at least one character after the prefix: "after_ms=1500" sets afterMs to 1500 and
// "label=Copying" sets label to "Copying", but a bare "after_ms=" or "label=" is refused. strtoul
// stops at the first non-digit, so "after_ms=15x" gives 15.
bool ParseTrigger(const std::string& text, Trigger* trigger) {
    // rfind starting at position 0 can only match at the start, so this is a prefix test.
    if (text.rfind("after_ms=", 0) == 0 && text.size() > 9) {
        trigger->afterMs = static_cast<uint32_t>(std::strtoul(text.c_str() + 9, nullptr, 10));
    } else if (text.rfind("label=", 0) == 0 && text.size() > 6) {
        trigger->label = text.substr(6);
    } else {
        return false;
    }
    trigger->set = true;
    return true;
}

// Names are matched exactly and case-sensitively first (RETURN gives 0x0D, F4 gives 0x73).
// Otherwise the text is read as a decimal virtual-key number accepted from 1 to 254, so "13"
// equals RETURN, while "0", "255" or "ENTER" (which reads as 0) are refused.
bool ParseKey(const std::string& name, uint16_t* vk) {
    static const struct {
        const char* name;
        uint16_t vk;
    } kKeys[] = {{"RETURN", 0x0D}, {"ESCAPE", 0x1B}, {"SPACE", 0x20}, {"F4", 0x73}};
    for (const auto& key : kKeys) {
        if (name == key.name) {
            *vk = key.vk;
            return true;
        }
    }
    const unsigned long number = std::strtoul(name.c_str(), nullptr, 10);
    if (number == 0 || number > 0xFE) return false;
    *vk = static_cast<uint16_t>(number);
    return true;
}

// The comparison is exact, so "ok" is refused and the box line falls to the malformed-line error.
bool IsAnswer(const std::string& answer) {
    static const char* const kAnswers[] = {"OK", "CANCEL", "YES", "NO", "ESC", "ESCKEY", "CLOSE", "NONE"};
    for (const char* known : kAnswers) {
        if (answer == known) return true;
    }
    return false;
}

// Each instruction is chosen by its name together with its exact field count, so a line with an
// extra or missing tab field ends as malformed. Single-valued instructions keep the last line
// given; list-valued ones append in file order.
bool ParseLine(const std::vector<std::string>& f, Scenario* s, std::string* error) {
    const std::string& op = f[0];
    const size_t n = f.size();
    if (op == "updater" && n == 2) {
        s->updater = Utf8ToWide(f[1]);
    } else if (op == "workdir" && n == 2) {
        s->workdir = Utf8ToWide(f[1]);
    } else if (op == "arguments" && n == 2) {
        s->arguments = Utf8ToWide(f[1]);
    } else if (op == "token" && n == 2 && (f[1] == "full" || f[1] == "limited")) {
        s->limitedToken = f[1] == "limited";
    } else if (op == "timeout_ms" && n == 2) {
        s->timeoutMs = static_cast<uint32_t>(std::strtoul(f[1].c_str(), nullptr, 10));
    } else if (op == "reg" && (n == 3 || n == 4) && (f[1] == "HKCU" || f[1] == "HKLM")) {
        RegistrySetup setup;
        setup.hive = f[1];
        setup.subkey = Utf8ToWide(f[2]);
        setup.hasValue = n == 4;
        if (setup.hasValue) setup.data = Utf8ToWide(f[3]);
        s->registry.push_back(setup);
    } else if (op == "hold_mutex" && n == 2) {
        s->heldMutexes.push_back(Utf8ToWide(f[1]));
    } else if (op == "hold_mutex_denied" && n == 2) {
        s->deniedMutexes.push_back(Utf8ToWide(f[1]));
    } else if (op == "attrib" && n == 3) {
        AttributeSetup setup;
        setup.path = Utf8ToWide(f[1]);
        if (!ParseAttributes(f[2], &setup.attributes)) {
            *error = "bad attribute letters: " + f[2];
            return false;
        }
        s->attributes.push_back(setup);
    } else if (op == "hold_file" && n == 2) {
        s->heldFiles.push_back(Utf8ToWide(f[1]));
    } else if (op == "short_path" && n == 2) {
        s->shortPaths.push_back(Utf8ToWide(f[1]));
    } else if (op == "attrib_after" && n == 2) {
        s->attributesAfter.push_back(Utf8ToWide(f[1]));
    } else if (op == "listing" && n == 2) {
        s->listings.push_back(Utf8ToWide(f[1]));
    } else if (op == "instances" && n == 2) {
        // Text without digits reads as 0 and is refused along with anything else outside 1 to 32.
        s->instances = static_cast<uint32_t>(std::strtoul(f[1].c_str(), nullptr, 10));
        if (s->instances < 1 || s->instances > 32) {
            *error = "instances must be 1 to 32";
            return false;
        }
    } else if (op == "kill_after_ms" && n == 2) {
        s->killAfterMs = static_cast<uint32_t>(std::strtoul(f[1].c_str(), nullptr, 10));
    } else if (op == "kill_at_size" && n == 3) {
        s->killAtSizePath = Utf8ToWide(f[1]);
        s->killAtSize = std::strtoull(f[2].c_str(), nullptr, 10);
    } else if (op == "watch_hung" && n == 1) {
        s->watchHung = true;
    } else if (op == "presence_only" && n == 1) {
        s->presenceOnly = true;
    } else if (op == "send_key" && n == 3) {
        KeyPlan key;
        // The "ALT+" prefix is stripped before the lookup, so "ALT+F4" sets alt and vk 0x73.
        // "ALT+" alone leaves an empty name that ParseKey refuses.
        key.alt = f[1].rfind("ALT+", 0) == 0;
        if (!ParseKey(f[1].substr(key.alt ? 4 : 0), &key.vk) || !ParseTrigger(f[2], &key.when)) {
            *error = "send_key needs a key and after_ms=<N> or label=<text>";
            return false;
        }
        s->keys.push_back(key);
    } else if (op == "end_session" && n == 2) {
        // There is one end-session trigger per round, so a second end_session line overwrites the
        // first.
        if (!ParseTrigger(f[1], &s->endSessionWhen)) {
            *error = "end_session needs after_ms=<N> or label=<text>";
            return false;
        }
    } else if (op == "post_close" && n == 3) {
        ClosePlan close;
        // Only the exact texts SC_CLOSE and WM_CLOSE pass; sysCommand false stands for WM_CLOSE.
        close.sysCommand = f[1] == "SC_CLOSE";
        if ((!close.sysCommand && f[1] != "WM_CLOSE") || !ParseTrigger(f[2], &close.when)) {
            *error = "post_close needs SC_CLOSE or WM_CLOSE and after_ms=<N> or label=<text>";
            return false;
        }
        s->closes.push_back(close);
    } else if (op == "rewrite" && n == 3) {
        RewritePlan rewrite;
        rewrite.path = Utf8ToWide(f[1]);
        if (rewrite.path.empty() || !ParseTrigger(f[2], &rewrite.when)) {
            *error = "rewrite needs a path and after_ms=<N> or label=<text>";
            return false;
        }
        s->rewrites.push_back(rewrite);
    } else if (op == "launched_plan" && n == 1) {
        // From this line on, every box line of the round goes to launchedBoxes. The next round
        // starts with a fresh Scenario, so the flag is cleared there.
        s->inLaunchedPlan = true;
    } else if (op == "box" && n >= 2 && IsAnswer(f[1])) {
        BoxPlan plan;
        plan.answer = f[1];
        // Actions may come in any order. Flags may repeat, list actions append, and the single
        // values (move_to, key_after, wait_ms, wait_for) keep the last one given.
        for (size_t i = 2; i < n; ++i) {
            if (f[i] == "release_files") {
                plan.releaseFiles = true;
            } else if (f[i] == "release_named") {
                plan.releaseNamed = true;
            } else if (f[i].rfind("probe_mutex=", 0) == 0) {
                plan.probeMutexes.push_back(Utf8ToWide(f[i].substr(12)));
            } else if (f[i].rfind("move_to=", 0) == 0 && f[i].find(',') != std::string::npos) {
                plan.move = true;
                plan.moveX = std::atoi(f[i].c_str() + 8);
                plan.moveY = std::atoi(f[i].c_str() + f[i].find(',') + 1);
            } else if (f[i] == "together") {
                plan.together = true;
            } else if (f[i] == "launch") {
                plan.launch = true;
            } else if (f[i] == "usage") {
                plan.usage = true;
            } else if (f[i].rfind("hold=", 0) == 0) {
                plan.holdPaths.push_back(Utf8ToWide(f[i].substr(5)));
            } else if (f[i].rfind("delete=", 0) == 0) {
                plan.deletePaths.push_back(Utf8ToWide(f[i].substr(7)));
            } else if (f[i].rfind("rename=", 0) == 0 && f[i].find('|') != std::string::npos) {
                const std::string::size_type bar = f[i].find('|');
                plan.renames.emplace_back(Utf8ToWide(f[i].substr(7, bar - 7)), Utf8ToWide(f[i].substr(bar + 1)));
            } else if (f[i].rfind("key_after=", 0) == 0) {
                if (!ParseKey(f[i].substr(10), &plan.keyAfterVk)) {
                    *error = "unknown key: " + f[i];
                    return false;
                }
            } else if (f[i].rfind("wait_ms=", 0) == 0) {
                plan.waitMs = static_cast<uint32_t>(std::strtoul(f[i].c_str() + 8, nullptr, 10));
            } else if (f[i].rfind("wait_for=", 0) == 0) {
                plan.waitFor = Utf8ToWide(f[i].substr(9));
            } else {
                *error = "unknown box action: " + f[i];
                return false;
            }
        }
        (s->inLaunchedPlan ? s->launchedBoxes : s->boxes).push_back(plan);
    } else {
        *error = "malformed line starting with: " + op;
        return false;
    }
    return true;
}

}  // namespace

// The file is read whole in binary mode, 4 KiB at a time, so CR LF endings reach the line loop
// intact. The first Scenario always exists for lines before any "round"; N round lines give N+1
// rounds, and an empty trailing round then fails the updater/workdir check.
bool LoadRounds(const std::wstring& path, std::vector<Scenario>* rounds, std::string* error) {
    std::FILE* file = _wfopen(path.c_str(), L"rb");
    if (file == nullptr) {
        *error = "cannot open the scenario file";
        return false;
    }
    std::string content;
    char chunk[4096];
    size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) content.append(chunk, got);
    std::fclose(file);

    // Replaces whatever the caller's vector held.
    rounds->assign(1, Scenario());
    std::string::size_type start = 0;
    while (start < content.size()) {
        std::string::size_type end = content.find('\n', start);
        if (end == std::string::npos) end = content.size();
        std::string line = content.substr(start, end - start);
        // Past the last line, end + 1 moves start beyond the content and ends the loop, so a final
        // "\n" yields no extra empty line.
        start = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Only a '#' in the first column marks a comment; an indented one reaches ParseLine.
        if (line.empty() || line[0] == '#') continue;
        if (line == "round") {
            rounds->push_back(Scenario());
            continue;
        }
        // The first error returns at once, leaving rounds with what was parsed up to that line.
        if (!ParseLine(SplitTabs(line), &rounds->back(), error)) return false;
    }
    for (const Scenario& scenario : *rounds) {
        if (scenario.updater.empty() || scenario.workdir.empty()) {
            *error = "the scenario names no updater or no workdir";
            return false;
        }
    }
    return true;
}

