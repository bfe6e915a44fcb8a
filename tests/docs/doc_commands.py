#!/usr/bin/env python3
"""Runs the publisher's commands that README.md and docs/publishing.ja.md show, as written, on a
small sample game, and fails when one no longer works.

    doc_commands.py PREFLIGHT

Every line of a ```sh block (continuation lines joined, comments dropped) that runs `preflight`,
`./preflight`, `osslsigncode verify`, `mv` or `sha256sum` is run in a fresh folder holding
game-1.0 (examples/game), game-1.1 (the same with one file changed and one added) and what the
command needs first (the update folder, its zip, a signed update folder, the update unpacked over
a copy of the game), with a test certificate standing for publisher.pem and the others. The
placeholders the docs write for a copy of the player's install stand for a copy of game-1.0, and
`osslsigncode verify` is given the test certificate as its CA file; of README.md only the sections
for publishers are read. A command passes when it ends with exit code 0. Lines that need a network (a time stamp server), a
hardware token or Windows are listed as not run, with the reason. Python 3 standard library, openssl and
osslsigncode; prints one PASS/FAIL/SKIP line a command and a summary line.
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
                "/path/to/a/real/install", "GameCopy"]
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
    for number, line in enumerate(lines, 1):
        if doc.name == "README.md" and line.startswith("## "):
            publishers = "ublishers" in line
        if not publishers:
            continue
        if line.startswith("```"):
            inside = not inside and line.strip() == "```" + block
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


def make_games(work):
    old, new = work / "game-1.0", work / "game-1.1"
    shutil.copytree(ROOT / "examples" / "game", old)
    shutil.copytree(ROOT / "examples" / "game", new)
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


def run(tool, doc, number, command):
    reason = skip_reason(command)
    name = f"{doc.name}:{number}: {command}"
    if reason:
        return "SKIP", name, reason
    text = command
    for placeholder in PLACEHOLDERS:
        text = text.replace(placeholder, INSTALL_COPY)
    argv = shlex.split(text)
    if argv[0] in ("preflight", "./preflight"):
        argv[0] = str(tool)
    if argv[:2] == ["osslsigncode", "verify"]:
        # The test's certificate is its own root: given as the CA file, as a publisher's CA is in
        # the system's store.
        argv += ["-CAfile", "publisher.pem"]
    with tempfile.TemporaryDirectory(prefix="doc-commands-") as temp:
        work = Path(temp)
        make_games(work)
        make_keys(work)
        try:
            prepare(work, [Path(argv[0]).name if argv[0] == str(tool) else argv[0]] + argv[1:], str(tool))
        except subprocess.CalledProcessError as error:
            return "FAIL", name, f"its set-up failed: {error}"
        result = subprocess.run(argv, cwd=work, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        if result.returncode != 0:
            return "FAIL", name, f"exit code {result.returncode}\n{result.stdout.decode('utf-8', 'replace')[-3000:]}"
    return "PASS", name, ""


def main(argv):
    if len(argv) != 1:
        print(__doc__)
        return 2
    tool = Path(argv[0]).resolve()
    passed = failed = skipped = 0
    for doc in DOCS:
        for number, command in commands(doc):
            verdict, name, detail = run(tool, doc, number, command)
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
