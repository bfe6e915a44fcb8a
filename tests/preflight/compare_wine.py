#!/usr/bin/env python3
"""The preflight's forecast against the real updater, on the same fixtures, under Wine.

For each fixture that has an install folder, the Windows build of the preflight tool checks the
update folder (reading the real registry and short paths of the prefix), then the real update.exe
runs on the same folders through the end-to-end driver, every question answered as the forecast
answers it (OK or Yes). Both must agree on the exit code and on every box, caption and text.

    python3 tests/preflight/compare_wine.py [--build-dir DIR] [--keep]

A destination the fixture marks read-only is also held open by the driver until its prompt, so
that the first copy fails as it does on Windows (Wine run as root would overwrite it).
Python 3 standard library only; prints one PASS/FAIL line per fixture and a summary line.
"""

import json
import os
import shutil
import subprocess
import sys
from pathlib import Path

sys.dont_write_bytecode = True
ROOT = Path(__file__).resolve().parents[2]
FIXTURES = ROOT / "tests" / "preflight" / "fixtures"
sys.path.insert(0, str(ROOT / "tests" / "e2e"))
sys.path.insert(0, str(ROOT / "tests" / "preflight"))
import harness  # noqa: E402
import wine_common  # noqa: E402

HIVES = {"HKEY_CURRENT_USER": "HKCU", "HKEY_LOCAL_MACHINE": "HKLM"}


def read_expected(fixture):
    """The fixture's read-only and hidden files and the captions of the boxes it shows, in order."""
    readonly, hidden, captions = [], [], None
    for line in (fixture / "expected").read_text(encoding="utf-8").splitlines():
        if line.startswith("readonly "):
            readonly.append(line.split(" ", 1)[1].strip())
        elif line.startswith("hidden "):
            hidden.append(line.split(" ", 1)[1].strip())
        elif line.startswith("boxes "):
            captions = [c.strip() for c in line.split(" ", 1)[1].split("|")]
    return readonly, hidden, captions


def host_registry(host_tool, update):
    """Hive and subkey the updater will open, as the host build of the tool reads info.txt."""
    result = subprocess.run([str(host_tool), "check", str(update), "--json"], stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, timeout=120)
    registry = json.loads(result.stdout.decode("utf-8"))["registry"]
    return HIVES[registry["hive"]], registry["subkey"]


def windows_forecast(session, build_dir, case_dir, update_win):
    log = case_dir / "preflight.json"
    session.run_wine([build_dir / "tools" / "preflight" / "preflight.exe", "check", update_win, "--json"],
                     timeout=120, log_path=log)
    text = log.read_bytes().decode("utf-8", errors="replace")
    return json.loads(text[text.index("{"):text.rindex("}") + 1])["forecast"]


def run_fixture(session, build_dir, host_tool, fixture, index, attempt=1):
    slug = f"{'f' if attempt == 1 else 'g'}{index:02d}"  # a second attempt: fresh folders, same length
    case_dir = session.drive_c / "pf" / slug
    update = case_dir / "update"
    game = case_dir / "game"
    shutil.copytree(fixture / "update", update)
    shutil.copytree(fixture / "install", game)
    update_win = f"C:\\pf\\{slug}\\update"
    game_win = f"C:\\pf\\{slug}\\game"

    hive, subkey = host_registry(host_tool, fixture / "update")
    readonly_rels, hidden_rels, captions = read_expected(fixture)
    readonly = [game_win + "\\" + rel.split("/", 1)[1].replace("/", "\\") for rel in readonly_rels]
    session.run_wine(["reg", "add", f"{hive}\\{subkey}", "/v", "installdirectory", "/d", game_win, "/f"],
                     timeout=120, log_path=case_dir / "reg.log")
    # Wine's read-only attribute is the file's mode without write permission: what attrib +r
    # sets, without a Wine program's start (seconds through qemu-user).
    for rel in readonly_rels:
        path = game / rel.split("/", 1)[1]
        path.chmod(path.stat().st_mode & ~0o222)
    # Wine keeps hidden in the extended attribute the tool reads on Linux.
    for rel in hidden_rels:
        top, inner = rel.split("/", 1)
        os.setxattr((game if top == "install" else update) / inner, "user.DOSATTRIB", b"0x2")

    forecast = windows_forecast(session, build_dir, case_dir, update_win)

    lines = harness.scenario_head(build_dir / "update.exe", update_win, 20000, (hive, subkey, game_win))
    lines += [["hold_file", path] for path in readonly]
    for box in forecast["boxes"]:
        answer = "YES" if box["answer"] in ("YES", "Yes") else "OK"
        lines.append(["box", answer] + (["release_files"] if answer == "YES" else []))
    harness.write_scenario(case_dir / "scenario.txt", lines)
    _, events = harness.run_driver(session, build_dir, case_dir / "scenario.txt", case_dir / "trace.jsonl", 20000)

    real_boxes = [(e["caption"], e["text"]) for e in events if e["ev"] == "box"]
    real_exit = next((e["code"] for e in events if e["ev"] == "exit" and e.get("proc", 0) == 0), None)
    predicted = [(b["caption"], b["text"]) for b in forecast["boxes"]]
    problems = []
    if real_exit != forecast["exitCode"]:
        problems.append(f"exit code: forecast {forecast['exitCode']}, real {real_exit}")
    if real_boxes != predicted:
        problems.append(f"boxes: forecast {predicted}, real {real_boxes}")
    # Both agreeing on another run than the fixture's (its registry entry or read-only file not
    # in place) would prove nothing.
    if [caption for caption, _ in real_boxes] != captions:
        problems.append(f"box captions: the fixture's {captions}, real {[c for c, _ in real_boxes]}")
    return problems


def main(argv):
    args = wine_common.arguments(argv, __doc__.splitlines()[0])
    arch, build_dir, host_tool = wine_common.builds(args, "compare")

    # A fixture with its own options describes another player's system than this session's.
    fixtures = sorted(f for f in FIXTURES.iterdir() if (f / "install").is_dir() and (f / "update").is_dir()
                      and "\nargs " not in "\n" + (f / "expected").read_text(encoding="utf-8"))
    failed = 0
    with harness.suite_session(arch, "compare", keep=args.keep) as session:
        for index, fixture in enumerate(fixtures):
            problems, notes = harness.attempt_twice(
                session, lambda n, fixture=fixture, index=index: run_fixture(
                    session, build_dir, host_tool, fixture, index, n))
            print(("PASS " if not problems else "FAIL ") + fixture.name)
            for line in notes + problems:
                print("    " + line)
            failed += bool(problems)
        session.failed = failed > 0
    print(f"{len(fixtures) - failed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
