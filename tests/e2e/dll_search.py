#!/usr/bin/env python3
"""Shows from Wine's relay trace that update.exe (and preflight.exe) restrict the DLL search to
the system folder before anything of theirs can load a library.

    python3 tests/e2e/dll_search.py [--build-dir DIR] [--arch auto|win32|win64] [--keep]

Wine's relay trace (WINEDEBUG=+relay) lists every call a program makes into Windows' DLLs, and
+loaddll every library mapped into it. The prefix limits the relay to calls made from the two
programs (RelayFromInclude), so a run stays small. For each case the trace must show, in the
program's own process:

- SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32) made, and succeeding, before any other
  call of the program except the look-ups that find it (GetModuleHandle, GetProcAddress): before
  the C runtime's start-up, its constructors and WinMain;
- no library loaded between the moment the program's code starts (its first TLS callback) and
  that call; the libraries the loader maps before are the static imports and what they bring;
- every library the program loads itself named by its full path in the system folder, and every
  library loaded afterwards coming from the system folder;
- for the updater, the first message box after the call.

Cases: no info.txt (one box, exit code 1), a full run (confirmation, copy with the progress
window, report; exit code 0), and the preflight tool's check. Prints one PASS/FAIL line per case
and a closing "N passed, N failed" line; exits 1 on any failure. The rules are tested on recorded
traces by dll_search_test.py.
"""

import argparse
import ntpath
import re
import struct
import sys
import time
from dataclasses import dataclass, field
from pathlib import Path

sys.dont_write_bytecode = True  # keep the source tree free of caches
sys.path.insert(0, str(Path(__file__).resolve().parent))
import harness  # noqa: E402

WINEDEBUG = "+pid,+relay,+loaddll"
PROGRAMS = ("update.exe", "preflight.exe")
# REGEDIT4 file for the prefix: relay only the calls made from the two programs. Wine ignores
# RelayFromInclude while RelayFromExclude (set by default) exists.
RELAY_FILTER = ("REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\Wine\\Debug]\r\n"
                f"\"RelayFromInclude\"=\"{';'.join(PROGRAMS)}\"\r\n\"RelayFromExclude\"=-\r\n")

RESTRICT = "SetDefaultDllDirectories"
LOAD_LIBRARY_SEARCH_SYSTEM32 = 0x800
LOOKUPS = {"GetModuleHandleA", "GetModuleHandleW", "GetProcAddress"}
LOADERS = {"LoadLibraryA", "LoadLibraryW", "LoadLibraryExA", "LoadLibraryExW"}
BOXES = {"MessageBoxA", "MessageBoxW"}

# "pid:tid:" then the message (WINEDEBUG +pid).
LINE = re.compile(r"^(?P<pid>[0-9a-fA-F]+):(?P<tid>[0-9a-fA-F]+):(?P<text>.*)$")
CALL = re.compile(r"^Call (?P<dll>[\w.-]+)\.(?P<function>\w+)\((?P<args>.*)\) ret=(?P<ret>[0-9a-fA-F]+)$")
RET = re.compile(r"^Ret  (?P<dll>[\w.-]+)\.(?P<function>\w+)\(\) retval=(?P<retval>[0-9a-fA-F]+) "
                 r"ret=(?P<ret>[0-9a-fA-F]+)$")
LOADED = re.compile(r'^trace:loaddll:\w+ Loaded L"(?P<path>(?:[^"\\]|\\.)*)" at (?P<base>[0-9a-fA-F]+): \w+$')
TLS = re.compile(r"^Call TLS callback \(proc=[0-9a-fA-F]+,module=(?P<module>[0-9a-fA-F]+),reason=PROCESS_ATTACH")
ENTRY = re.compile(r"^Starting (?:thread )?proc (?P<address>[0-9a-fA-F]+)")
STRING = re.compile(r'L?"((?:[^"\\]|\\.)*)"')


def unescape(text):
    """A string as Wine's trace quotes it: backslash escapes and \\xNN."""
    return re.sub(r"\\(x[0-9a-fA-F]{2}|.)",
                  lambda m: chr(int(m[1][1:], 16)) if m[1][0] == "x" and len(m[1]) == 3
                  else {"n": "\n", "r": "\r", "t": "\t"}.get(m[1], m[1]), text)


def image_size(exe):
    """SizeOfImage from the PE header: the program's own code lies in [base, base + size)."""
    data = Path(exe).read_bytes()
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    return struct.unpack_from("<I", data, pe + 24 + 56)[0]


@dataclass
class Finding:
    problems: list = field(default_factory=list)
    before: list = field(default_factory=list)  # the program's calls before the restriction
    by_loader: list = field(default_factory=list)  # mapped before the program's code started
    after: list = field(default_factory=list)  # loaded after the restriction
    own_loads: list = field(default_factory=list)  # paths the program loaded itself
    first_box: int = None  # the program's call number of the first box (1 = first call)
    restricted_at: int = None  # the call number of the restriction


def in_folder(path, folder):
    return ntpath.normcase(ntpath.dirname(path)) == ntpath.normcase(folder)


def check_trace(lines, program, size, expect_box):
    """Applies the rules to the trace lines of a run of program (file name); returns a Finding."""
    found = Finding()
    pid = base = system_folder = None

    def own(address):  # a return address in the program's image: the program made the call
        return base <= int(address, 16) < base + size

    restricting = restricted = started = False
    calls = 0
    early = []  # loaded after the program's code started, before the restriction
    for raw in lines:
        line = LINE.match(raw.rstrip("\r\n"))
        if line is None:
            continue
        text = line["text"]
        loaded = LOADED.match(text)
        if pid is None:  # the program's process begins where its own image is mapped
            if loaded and ntpath.basename(unescape(loaded["path"])).lower() == program.lower():
                pid, base = line["pid"], int(loaded["base"], 16)
            continue
        if line["pid"] != pid:
            continue
        if loaded:
            path = unescape(loaded["path"])
            if ntpath.basename(path).lower() == "kernel32.dll":
                system_folder = ntpath.dirname(path)
            if not started:
                found.by_loader.append(path)
            elif not restricted:
                early.append(path)
            else:
                found.after.append(path)
                if system_folder and not in_folder(path, system_folder):
                    found.problems.append(f"{path} loaded from outside the system folder {system_folder}")
            continue
        tls = TLS.match(text)
        entry = ENTRY.match(text)
        if (tls and int(tls["module"], 16) == base) or (entry and own(entry["address"])):
            started = True
            continue
        call = CALL.match(text)
        if call and own(call["ret"]):
            started = True
            calls += 1
            function = call["function"]
            if function == RESTRICT and not restricting and not restricted:
                restricting = True
                found.restricted_at = calls
                flags = call["args"].strip()
                if not re.fullmatch(r"[0-9a-fA-F]+", flags) or int(flags, 16) != LOAD_LIBRARY_SEARCH_SYSTEM32:
                    found.problems.append(f"{RESTRICT}({call['args']}): expected LOAD_LIBRARY_SEARCH_SYSTEM32")
            elif not restricted:
                found.before.append(function)
            if function in LOADERS:
                name = STRING.search(call["args"])
                path = unescape(name[1]) if name else call["args"]
                found.own_loads.append(path)
                if not (system_folder and ntpath.isabs(path) and in_folder(path, system_folder)):
                    found.problems.append(f"{function}({path!r}): not a full path in the system folder")
            if function in BOXES and found.first_box is None:
                found.first_box = calls
                if not restricted:
                    found.problems.append("a message box before the DLL search was restricted")
            continue
        ret = RET.match(text)
        if ret and restricting and ret["function"] == RESTRICT and own(ret["ret"]):
            restricting = False
            restricted = int(ret["retval"], 16) != 0
            if not restricted:
                found.problems.append(f"{RESTRICT} failed (returned 0)")

    if pid is None:
        found.problems.append(f"no trace of {program} being loaded (Loaded L\"...\\{program}\")")
        return found
    if found.restricted_at is None:
        found.problems.append(f"{program} never called {RESTRICT}")
    if early:
        found.problems.append(f"loaded before the DLL search was restricted: {', '.join(early)}")
    others = [f for f in found.before if f not in LOOKUPS]
    if others:
        shown = ", ".join(others[:6]) + (", ..." if len(others) > 6 else "")
        found.problems.append(f"calls other than look-ups before the DLL search was restricted: {shown}")
    if expect_box and found.first_box is None:
        found.problems.append("no message box in the trace")
    return found


def summary(found):
    names = [ntpath.basename(p) for p in found.after]
    box = f"; first box at call {found.first_box}" if found.first_box else ""
    own = f"; loaded by the program itself: {', '.join(found.own_loads)}" if found.own_loads else ""
    return (f"{RESTRICT}(0x800) is call {found.restricted_at} (before it: {', '.join(found.before) or 'nothing'}); "
            f"{len(found.by_loader)} libraries mapped by the loader before the program's code; "
            f"{len(names)} loaded after: {', '.join(names) or 'none'}{own}{box}")


# ---- The cases under Wine ------------------------------------------------------------------

@dataclass
class Case:
    name: str
    program: str
    info: list = None  # info.txt lines; None: no info.txt
    answers: list = field(default_factory=list)  # the driver's plan, one answer a box
    exit: int = 0
    boxes: int = 0
    needs: list = field(default_factory=list)  # libraries that must be loaded after the restriction


CASES = [
    Case("update/no-info", "update.exe", info=None, answers=["OK"], exit=1, boxes=1),
    # Confirmation, copy with the progress window (comctl32 from the system folder), report.
    Case("update/full-run", "update.exe", info=["reg {reg}", "dir upd", "result on"], answers=["OK", "OK"],
         exit=0, boxes=2, needs=["comctl32.dll"]),
    Case("preflight/check", "preflight.exe", info=["reg {reg}", "dir upd"], exit=0),  # --install given
]


def prepare(case, case_dir, install_host, reg):
    work = case_dir / "work"
    (work / "upd").mkdir(parents=True)
    (work / "upd" / "a.txt").write_bytes(b"new a\r\n")
    install_host.mkdir(parents=True)
    (install_host / "a.txt").write_bytes(b"old a\r\n")
    if case.info is not None:
        text = "\r\n".join(line.replace("{reg}", reg) for line in case.info) + "\r\n"
        (work / "info.txt").write_bytes(text.encode("cp932"))
    return work


def run_updater(session, build_dir, case, case_dir, work, install, reg):
    """Plays the case with the driver; returns (problems, relay log path)."""
    lines = harness.scenario_head(build_dir / "update.exe", work, 120000, ("HKLM", f"Software\\kiv\\{reg}", install))
    lines += [["box", answer] for answer in case.answers]
    harness.write_scenario(case_dir / "scenario.txt", lines)
    trace = case_dir / "trace.jsonl"
    code, events = harness.run_driver(session, build_dir, case_dir / "scenario.txt", trace, 120000,
                                      env={"WINEDEBUG": WINEDEBUG})
    problems = [] if code == 0 else [f"driver exit code {code}"]
    problems += [f"driver: {e}" for e in events if e["ev"] in ("error", "timeout")]
    boxes = [e for e in events if e["ev"] == "box" and e["proc"] == 0]
    exits = [e["code"] for e in events if e["ev"] == "exit" and e["proc"] == 0]
    if len(boxes) != case.boxes or exits != [case.exit]:
        problems.append(f"expected {case.boxes} boxes and exit code {case.exit}, got {len(boxes)} and {exits}")
    return problems, trace.with_suffix(".log")


def run_preflight(session, build_dir, case, case_dir, work, install_host):
    log = case_dir / "preflight.log"
    code = session.run_wine([build_dir / relative_exe(case.program), "check", harness.wine_path(work),
                             "--install", harness.wine_path(install_host)],
                            timeout=300, log_path=log, env={"WINEDEBUG": WINEDEBUG})
    return ([] if code == case.exit else [f"preflight exit code {code}, expected {case.exit}"]), log


def run_case(session, build_dir, case, index, attempt=1):
    tag = f"{index:02d}" if attempt == 1 else f"{index:02d}r"  # a second attempt: fresh folders and key
    case_dir = session.root / "cases" / f"c{tag}"
    reg = f"DLLSEARCH{tag}"
    install_host = session.drive_c / "games" / f"d{tag}"
    install = f"C:\\games\\d{tag}"
    work = prepare(case, case_dir, install_host, reg)
    if case.program == "update.exe":
        problems, log = run_updater(session, build_dir, case, case_dir, work, install, reg)
    else:
        problems, log = run_preflight(session, build_dir, case, case_dir, work, install_host)
    with open(log, encoding="utf-8", errors="replace") as trace:
        found = check_trace(trace, case.program, image_size(build_dir / relative_exe(case.program)),
                            expect_box=case.boxes > 0)
    problems += found.problems
    loaded = {ntpath.basename(p).lower() for p in found.after}
    problems += [f"{name} was not loaded after the restriction" for name in case.needs if name not in loaded]
    return problems, found, log


def relative_exe(program):
    return Path("tools/preflight/preflight.exe") if program == "preflight.exe" else Path(program)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build-dir", help='build directory of the chosen preset ("{arch}" stands for '
                        'win32 or win64); default build/e2e-<arch>')
    parser.add_argument("--arch", choices=["auto", "win32", "win64"], default="auto")
    parser.add_argument("--keep", action="store_true", help="keep the prefix and the traces")
    args = parser.parse_args()

    started = time.monotonic()
    arch, why = harness.choose_arch(args.arch)
    print(f"dll_search: {arch}: {why}", flush=True)
    build_dir = harness.build(arch, args.build_dir, log=lambda m: print(f"dll_search: {m}", flush=True),
                              targets=("update", "e2e_driver", "preflight"))
    passed = failed = 0
    with harness.suite_session(arch, "dll_search", keep=args.keep) as session:
        (session.root / "relay.reg").write_text(RELAY_FILTER, encoding="ascii", newline="")
        session.run_wine(["regedit", "/s", harness.wine_path(session.root / "relay.reg")], timeout=120)
        for index, case in enumerate(CASES):
            case_started = time.monotonic()
            outcome = {}

            def attempt(n, case=case, index=index):
                try:
                    problems, outcome["found"], outcome["log"] = run_case(session, build_dir, case, index, n)
                except Exception as error:  # a broken case must not hide the others
                    problems, outcome["found"], outcome["log"] = [f"{type(error).__name__}: {error}"], None, None
                return problems

            problems, notes = harness.attempt_twice(session, attempt)
            found, log = outcome["found"], outcome["log"]
            if harness.report_case(case.name, time.monotonic() - case_started, problems,
                                   [f"relay trace: {log}"] if log else [], notes):
                passed += 1
            else:
                failed += 1
                session.failed = True
            if found is not None and found.restricted_at is not None:
                print(f"     {summary(found)}", flush=True)
    return harness.print_summary("dll_search", arch, started, passed, failed)


if __name__ == "__main__":
    sys.exit(main())
