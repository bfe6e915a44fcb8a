#!/usr/bin/env python3
"""The guide's try-out on Linux, run as written from an unpacked release, as a normal user.

    python3 tests/release/tryout_wine.py --release FOLDER [--keep]

The guide (docs/publishing.ja.md) shows, in the ```sh block after its "<!-- tryout -->" mark, how
a publisher tries an update under Wine before shipping it. Each of its lines runs in a copy of the
release, holding game-1.0 and game-1.1 made from its examples (tests/docs/doc_commands.py) with
game-1.0's readme.txt read-only, as the user nobody with a home of its own (root's writes ignore
the read-only attribute: the guide asks for a normal user), under LANG=C.UTF-8: the release's
tryout.sh must make the Japanese locale itself. The Wine prefix tryout.sh would make with wineboot
is laid in that home from the session's template, which saves minutes through qemu-user.

What a person does with their eyes and mouse is the one thing stood in for: `wine update.exe`
reaches a wine of the test's, first on PATH, that starts the same update.exe in the same folder,
prefix and environment through the end-to-end driver, which answers OK, Yes, OK and records the
boxes; every other wine call goes to Wine itself. The boxes must be rows of the guide's table of
what players see (caption and text, paths and counts aside), the captions those preflight check
forecasts, the exit code 0, and the game copy then game-1.1.
Called by tests/release/signed_wine.py with its session; Python 3 standard library only.
"""

import argparse
import filecmp
import json
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

sys.dont_write_bytecode = True
ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "e2e"))
sys.path.insert(0, str(ROOT / "tests" / "docs"))
import doc_commands  # noqa: E402
import harness  # noqa: E402

GUIDE = ROOT / "docs" / "publishing.ja.md"
NOBODY = 65534
SKIPPED = 77

# The wine of the test, first on PATH: `wine update.exe` is played by the driver.
WINE_SHIM = """#!/bin/sh
if [ "$1" = update.exe ]; then
    {wine} {driver} {scenario} {trace} >>{log} 2>&1
    code=$(sed -n 's/.*"ev":"exit","proc":0,[^}}]*"code":\\(-\\{{0,1\\}}[0-9]*\\).*/\\1/p' {trace_host} | head -1)
    [ -n "$code" ] || exit 125
    exit $((code & 255))
fi
exec {wine} "$@"
"""


class Failure(Exception):
    pass


def tryout_lines(guide=GUIDE):
    """The commands of the guide's try-out block, continuation lines joined."""
    text = guide.read_text(encoding="utf-8")
    mark = text.find("<!-- tryout -->")
    block = re.search(r"```sh\n(.*?)```", text[mark:], re.S) if mark >= 0 else None
    if block is None:
        raise Failure("the guide has no ```sh block after <!-- tryout -->")
    lines = block.group(1).replace("\\\n", " ").splitlines()
    return [line.split(" #")[0].strip() for line in lines if line.strip() and not line.lstrip().startswith("#")]


def guide_boxes(guide=GUIDE):
    """(caption, pattern of its text) for every row of the guide's table of players' boxes: the
    example's paths stand for any path, its numbers for any number."""
    text = guide.read_text(encoding="utf-8")
    table = text[text.index("<!-- players begin -->"):text.index("<!-- players end -->")]
    rows = []
    for line in table.splitlines()[3:]:
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        if len(cells) < 4:
            continue
        pattern = ""
        for part in re.split(r"(<br>)", cells[2]):
            if part == "<br>":
                pattern += r"\n"
            else:
                # A path runs from its drive to the line's end.
                drive = re.search(r"[A-Z]:\\", part)
                text = part[:drive.start()] if drive else part
                pattern += re.sub(r"\d+", lambda m: r"\d+", re.escape(text)) + (r"[A-Z]:\\.*" if drive else "")
        rows.append((cells[0], re.compile(pattern + r"\Z")))
    return rows


AS_NOBODY = ["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups"]


def as_nobody(argv, cwd, env, log_path, timeout=900):
    with open(log_path, "ab") as log:
        return subprocess.run(AS_NOBODY + list(argv), cwd=cwd, env=env, stdout=log, stderr=subprocess.STDOUT,
                              timeout=timeout).returncode


def own(folder):
    """Gives the folder to nobody; files linked from the prefix template stay root's, readable."""
    for path in [folder, *Path(folder).rglob("*")]:
        if path.is_symlink():
            continue
        if path.is_dir() or path.stat().st_nlink == 1:
            os.chown(path, NOBODY, NOBODY)


def tryout_in_release(session, build_dir, release, case_dir):
    """Runs the guide's try-out lines in a copy of the release; raises Failure."""
    lines = tryout_lines()
    work = Path(tempfile.mkdtemp(prefix="tryout-"))
    try:
        run_tryout(session, build_dir, release, case_dir, work, lines)
    finally:
        env = dict(harness.wine_environment(), WINEPREFIX=str(work / "home/.cache/game-updater-tryout/prefix"))
        if (work / "home").exists():
            as_nobody(["wineserver", "-k"], work, env, case_dir / "tryout.log", timeout=60)
        shutil.rmtree(work, ignore_errors=True)


def run_tryout(session, build_dir, release, case_dir, work, lines):
    os.chmod(work, 0o755)
    folder = work / "release"
    shutil.copytree(release, folder, symlinks=True)
    doc_commands.make_games(folder, folder / "examples" / "game")
    (folder / "game-1.0" / "readme.txt").chmod(0o444)
    home = work / "home"
    prefix = home / ".cache" / "game-updater-tryout" / "prefix"
    harness.copy_prefix(session.prefix_template(lambda m: None), prefix)
    # The template names the folder of its wineserver, one of root's: nobody's Wine makes its own.
    (prefix / "wineserver").unlink(missing_ok=True)
    shim = work / "bin"
    shim.mkdir()
    shutil.copy2(harness.driver_exe(build_dir), work / "e2e_driver.exe")
    update = folder / "MyUpdate"
    scenario, trace = work / "scenario.txt", work / "trace.jsonl"
    harness.write_scenario(scenario, harness.scenario_head(update / "update.exe", update, 60000) +
                           [["box", "OK"], ["box", "YES"], ["box", "OK"]])
    (shim / "wine").write_text(WINE_SHIM.format(
        wine="/usr/bin/wine", driver=shlex.quote(harness.wine_path(work / "e2e_driver.exe")),
        scenario=shlex.quote(harness.wine_path(scenario)), trace=shlex.quote(harness.wine_path(trace)),
        trace_host=shlex.quote(str(trace)),
        log=shlex.quote(str(work / "driver.log"))))
    (shim / "wine").chmod(0o755)
    own(work)
    env = {"HOME": str(home), "PATH": f"{shim}:/usr/local/bin:/usr/bin:/bin", "LANG": "C.UTF-8",
           "DISPLAY": session.display, "QEMU_RESERVED_VA": harness.QEMU_RESERVED_VA, "USER": "nobody"}
    log_path = case_dir / "tryout.log"
    forecast = None
    for line in lines:
        with open(log_path, "a", encoding="utf-8") as log:
            log.write(f"$ {line}\n")
        argv = shlex.split(line)
        if argv[:2] == ["./preflight", "check"]:
            argv = argv + ["--json"]
            result = subprocess.run(AS_NOBODY + argv, cwd=folder, env=env, stdout=subprocess.PIPE,
                                    stderr=subprocess.STDOUT, timeout=300)
            forecast = result.stdout.decode("utf-8", "replace")
            code = result.returncode
        else:
            code = as_nobody(argv, folder, env, log_path)
        if code != 0:
            raise Failure(f"the guide's try-out line `{line}` ended with exit code {code}:\n"
                          + log_path.read_text(errors="replace")[-3000:]
                          + ((work / "driver.log").read_text(errors="replace")[-1000:] if (work / "driver.log").exists() else ""))
    check_boxes(harness.read_trace(trace), forecast)
    # As root the read-only question would not come: the script says so and starts nothing.
    refused = subprocess.run(["./tryout.sh", "MyUpdate", "game-test"], cwd=folder, stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT, env=dict(env, HOME=str(work / "root-home")), timeout=60)
    if refused.returncode != 2 or b"root" not in refused.stdout or (work / "root-home").exists():
        raise Failure(f"tryout.sh run by root: exit code {refused.returncode}, {refused.stdout[-500:]!r}")
    for rel in ("readme.txt", "data/stage2.dat"):
        if not filecmp.cmp(folder / "game-test" / rel, folder / "game-1.1" / rel, shallow=False):
            raise Failure(f"after the try-out game-test/{rel} is not game-1.1's")


def check_boxes(events, forecast):
    boxes = [(e["caption"], e["text"]) for e in events if e["ev"] == "box"]
    rows = guide_boxes()
    for caption, text in boxes:
        if not any(caption == c and pattern.match(text) for c, pattern in rows):
            raise Failure(f"the try-out showed a box the guide's table does not show: [{caption}] {text!r}")
    expected = [b["caption"] for b in json.loads(forecast)["forecast"]["boxes"]] if forecast else None
    if [c for c, _ in boxes] != expected or len(boxes) != 3:
        raise Failure(f"the try-out showed {boxes}; preflight check forecast the captions {expected}")


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--release", required=True, type=Path, help="an unpacked release")
    parser.add_argument("--keep", action="store_true")
    args = parser.parse_args(argv)
    arch, why = harness.choose_arch("auto")
    if arch != "win32":
        print("tryout_wine: skipped: no 32-bit program starts here")
        return SKIPPED
    build_dir = harness.build(arch, str(ROOT / "build" / "{arch}"), log=lambda m: None, targets=("e2e_driver",))
    with harness.suite_session(arch, "tryout_wine", keep=args.keep) as session:
        case_dir = Path(tempfile.mkdtemp(prefix="tryout-case-", dir=session.root))
        try:
            tryout_in_release(session, build_dir, args.release.resolve(), case_dir)
        except (Failure, OSError, subprocess.SubprocessError) as error:
            session.failed = True
            print(f"FAIL tryout: {error}")
            return 1
    print("PASS tryout")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
