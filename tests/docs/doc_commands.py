#!/usr/bin/env python3
"""Runs the publisher's commands that README.md and docs/publishing.ja.md show, as written, on a
small sample game, and fails when one no longer works.

    doc_commands.py PREFLIGHT            the tool of a build, from the source tree
    doc_commands.py --release FOLDER     in a copy of an unpacked release, with its ./preflight

Every line of a ```sh block (continuation lines joined, comments dropped) that runs `preflight`,
`./preflight`, `osslsigncode verify`, `mv` or `sha256sum` is run in a fresh folder holding
game-1.0 (examples/game), game-1.1 (the same with one file changed and one added) and what the
command needs first (the update folder, its zip, a signed update folder, the update unpacked over
a copy of the game), with a test certificate standing for publisher.pem and the others. With
--release that folder is a copy of the release (so `./preflight` is the release's, with its
update.exe, players' page and examples beside it; a bare `preflight` runs as `./preflight`), the
games come from its examples/game, and the guide's checks of the release's own examples (written
inline, `preflight check examples/...`) are run too. The placeholders the docs write for a copy of
the player's install stand for a copy of game-1.0, and `osslsigncode verify` is given the test
certificate as its CA file; of README.md only the sections for publishers are read. A command
passes when it ends with exit code 0. Lines that need a network (a time stamp server), a hardware
token or Windows are listed as not run, with the reason (the Windows lines, ```bat blocks, run
under Wine from tests/preflight/build_wine.py and tests/release/signed_wine.py through
windows_lines and prepared_folder here). Python 3 standard library, openssl and osslsigncode;
prints one PASS/FAIL/SKIP line a command and a summary line.
"""

import re
import shlex
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
DOCS = [ROOT / "README.md", ROOT / "docs" / "publishing.ja.md"]
INSTALL_COPY = "install-copy"
PLACEHOLDERS = ["<インストールのコピー>", "<実際のインストールのコピー>", "実際のインストールのコピー", "<ゲームのコピー>", "インストールのコピー",
                "GameCopy"]
RUN = ("preflight", "./preflight", "osslsigncode", "mv", "sha256sum")


def commands(doc, block="sh", programs=RUN):
    """(line number, command) for every command line of the doc's blocks of that kind that runs
    one of programs; in README.md, of its sections for publishers only (the others are the
    developers' commands)."""
    found = []
    lines = doc.read_text(encoding="utf-8").splitlines()
    inside = False
    publishers = doc.name != "README.md"
    pending, start = "", 0
    tryout = False
    for number, line in enumerate(lines, 1):
        if doc.name == "README.md" and line.startswith("## "):
            publishers = "ublishers" in line
        if not publishers:
            continue
        if line.strip() == "<!-- tryout -->":
            tryout = True  # its block runs as a normal user under Wine: tests/release/tryout_wine.py
        if line.startswith("```"):
            opening = not inside and line.strip() == "```" + block
            inside = opening and not tryout
            tryout = tryout and not opening
            continue
        if not inside:
            continue
        text = line.split("  #")[0].rstrip() if not line.lstrip().startswith("#") else ""
        if not pending:
            start = number
        if text.endswith("\\"):
            pending += text[:-1] + " "
            continue
        whole = (pending + text).strip()
        pending = ""
        if whole and whole.split()[0] in programs:
            found.append((start, whole))
    return found


def skip_reason(command):
    if "-ts http" in command or "add -ts" in command:
        return "needs a time stamp server on the network"
    if command.startswith("mv update-ts.exe"):
        return "follows the time stamp"
    if "-pkcs11module" in command:
        return "needs a hardware token"
    if command.startswith("mv update-signed.exe"):
        return "follows the signing on the token"
    if "scripts/" in command:
        return "a developer command"
    return None


def inline_example_checks(doc):
    """(line number, command) for the checks of the release's own examples the doc writes inline."""
    found = []
    for number, line in enumerate(doc.read_text(encoding="utf-8").splitlines(), 1):
        for match in re.finditer(r"`((?:\./)?preflight check examples/[^`]*)`", line):
            found.append((number, match.group(1)))
    return found


def windows_lines(doc=ROOT / "docs" / "publishing.ja.md"):
    """(line number, command) of the guide's Windows lines (```bat blocks running preflight.exe)."""
    return commands(doc, "bat", ("preflight.exe",))


def make_games(work, game):
    old, new = work / "game-1.0", work / "game-1.1"
    shutil.copytree(game, old)
    shutil.copytree(game, new)
    (new / "readme.txt").write_bytes((new / "readme.txt").read_bytes() + b"version 1.1\r\n")
    (new / "data" / "stage2.dat").write_bytes(b"stage two\r\n")
    # The game at 1.05, the update bringing 1.11, as the gate reads the keys.
    for root, keys in ((old, b"lowVersion 5\r\nmiddleVersion 0\r\nhighVersion 0\r\n"),
                       (new, b"lowVersion 1\r\nmiddleVersion 1\r\nhighVersion 0\r\n")):
        (root / "init").mkdir()
        (root / "init" / "game.xtx").write_bytes(keys)
    shutil.copytree(old, work / INSTALL_COPY)


def make_keys(work):
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                    "/CN=Doc Test Publisher", "-keyout", "publisher.key", "-out", "publisher.pem"], cwd=work,
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    (work / "password.txt").write_text("doc-test\n")
    subprocess.run(["openssl", "pkcs12", "-export", "-inkey", "publisher.key", "-in", "publisher.pem", "-out",
                    "publisher.p12", "-passout", "pass:doc-test"], cwd=work, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def prepare(work, argv, tool):
    """What the command needs before it: the update folder, the zip, a signed folder, or the gated
    update unpacked over the install copy."""
    def build(*extra):
        subprocess.run([tool, "build", "game-1.0", "game-1.1", "MyUpdate", "--reg", "SampleGame", *extra], cwd=work,
                       check=True, stdout=subprocess.DEVNULL)
    words = argv[1:]
    if argv[0] == "osslsigncode" or (argv[0] == "sha256sum"):
        build("--sign-cert", "publisher.pem", "--sign-key", "publisher.key", "--zip", "MyUpdate.zip")
    elif words[:1] == ["pack"]:
        build()
    elif words[:1] == ["check"] and words[1] == "MyUpdate.zip":
        build("--zip", "MyUpdate.zip")
    elif words[:1] == ["check"] and words[1] == "MyUpdate":
        build()
    elif words[:1] == ["check"] and words[1] == INSTALL_COPY:
        build("--version-range", "105", "105")  # game-1.0's version
        shutil.copytree(work / "MyUpdate", work / INSTALL_COPY, dirs_exist_ok=True)


def command_argv(command):
    text = command
    for placeholder in PLACEHOLDERS:
        text = text.replace(placeholder, INSTALL_COPY)
    return shlex.split(text)


def prepared_folder(work, argv, tool, release=None):
    """Makes WORK what ARGV needs before it runs there: a copy of the release (when given), the
    games, the keys, and what the command reads (built with TOOL, the Linux tool)."""
    if release is not None:
        shutil.copytree(release, work, symlinks=True)
    else:
        work.mkdir()
    make_games(work, (release if release is not None else ROOT) / "examples" / "game")
    make_keys(work)
    prepare(work, [Path(argv[0]).name.removesuffix(".exe")] + argv[1:], str(tool))


def run(tool, doc, number, command, release=None):
    reason = skip_reason(command)
    name = f"{doc.name}:{number}: {command}"
    if reason:
        return "SKIP", name, reason
    argv = command_argv(command)
    if argv[0] in ("preflight", "./preflight"):
        # In a release the commands run as written beside its tool; from the source tree, with
        # the build's.
        argv[0] = "./preflight" if release is not None else str(tool)
    if argv[:2] == ["osslsigncode", "verify"]:
        # The test's certificate is its own root: given as the CA file, as a publisher's CA is in
        # the system's store.
        argv += ["-CAfile", "publisher.pem"]
    with tempfile.TemporaryDirectory(prefix="doc-commands-") as temp:
        work = Path(temp) / "folder"
        try:
            prepared_folder(work, argv, work / "preflight" if release is not None else tool, release)
        except subprocess.CalledProcessError as error:
            return "FAIL", name, f"its set-up failed: {error}"
        result = subprocess.run(argv, cwd=work, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        if result.returncode != 0:
            return "FAIL", name, f"exit code {result.returncode}\n{result.stdout.decode('utf-8', 'replace')[-3000:]}"
    return "PASS", name, ""


def run_windows_lines(run_wine, base, windows_tool=None, linux_tool=None, release=None):
    """Runs the guide's Windows lines, each in a folder under BASE made as for the Linux lines,
    through RUN_WINE(argv, cwd, log path) -> exit code, with WINDOWS_TOOL (default: the
    preflight.exe in the folder, as in a release) and LINUX_TOOL for what a line needs first
    (default: the folder's preflight). The problems found."""
    lines = windows_lines()
    if not lines:
        return ["the guide shows no Windows command"]
    problems = []
    base.mkdir(parents=True, exist_ok=True)
    for number, command in lines:
        argv = command_argv(command)
        work = base / f"line{number}"
        prepared_folder(work, argv, linux_tool or work / "preflight", release)
        log = base / f"line{number}.log"
        code = run_wine([windows_tool or work / "preflight.exe"] + argv[1:], work, log)
        report = log.read_text(encoding="utf-8", errors="replace")
        if code != 0:
            problems.append(f"publishing.ja.md:{number}: exit code {code}\n{report[-3000:]}")
        for word in argv:
            if word.endswith(".zip") and not (work / word).is_file():
                problems.append(f"publishing.ja.md:{number}: {word} was not made\n{report[-3000:]}")
    return problems


def main(argv):
    if len(argv) == 1 and not argv[0].startswith("-"):
        tool, release = Path(argv[0]).resolve(), None
    elif len(argv) == 2 and argv[0] == "--release":
        release = Path(argv[1]).resolve()
        tool = release / "preflight"
    else:
        print(__doc__)
        return 2
    passed = failed = skipped = 0
    for doc in DOCS:
        lines = commands(doc) + (inline_example_checks(doc) if release is not None else [])
        for number, command in lines:
            verdict, name, detail = run(tool, doc, number, command, release)
            print(f"{verdict} {name}" + (f" ({detail})" if verdict == "SKIP" else ""), flush=True)
            if verdict == "FAIL":
                print("    " + detail.replace("\n", "\n    "))
            passed += verdict == "PASS"
            failed += verdict == "FAIL"
            skipped += verdict == "SKIP"
    print(f"doc commands: {passed} passed, {failed} failed, {skipped} not run")
    return 1 if failed or passed == 0 else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
