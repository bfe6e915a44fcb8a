#!/usr/bin/env python3
"""The update over games that real installers put in place, under Wine.

Builds, at test time, two installers of the same Japanese game with makensis (Debian's nsis):
one with the byte-string stub, as most Japanese games of the last twenty years were installed,
and one with the Unicode stub. Each session (a locale, so a system code page) installs the game
with one of them, then the PE32 updater applies an update that replaces files, adds a file to an
existing folder and meets a read-only file, the boxes answered by the driver. A byte-string
installer names the key, the folder and the files through the session's code page ("データ"
becomes "ƒf[ƒ^" under 1252); the game, working in byte strings too, reads them there. Checked:
the exit code, the boxes, every file the game reads holds the new content, and nothing is
created under the other form of a name. Two more rows under code page 1252: a game folder that
also holds a true-named twin of one file (the game's own form is replaced, the twin left), and a
game installed into "C:\ソフト" (a nested "ƒ\ƒtƒg" there: ソ ends in 0x5C) whose update adds names
ending in 0x5C and 0x7C (表, ポ), which have no form Windows takes and are written as they are.

    python3 tests/e2e/installers.py [--build-dir DIR] [--arch auto|win32|win64] [--keep]
                                    [--locale ja_JP|en_US|zh_CN|ko_KR ...]

Python 3 standard library only; one PASS/FAIL line a row, then the runner's summary line.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parent))
import harness  # noqa: E402

COMPANY = "株式会社テスト"
# Each installer its own game (key and folder), so that both install into one prefix.
GAME = {"bytes": "ゲーム30", "wide": "ゲーム31", "soft": "ゲーム32"}
FOLDER = {"bytes": "ゲーム フォルダ", "wide": "ゲーム フォルダ2", "soft": "ソフト"}
BYTE_STRING_STUBS = ("bytes", "soft")
# The game as installed: relative path (true names, "/" between parts) -> content.
INSTALLED = {"データ/音楽.dat": b"old music\n", "データ/設定.ini": b"old settings\n", "説明書.txt": b"old manual\n"}
READ_ONLY = "データ/設定.ini"
# The update: three files replaced (one of them read-only) and one added in an existing folder.
UPDATE = {"データ/音楽.dat": b"new music\n", "データ/設定.ini": b"new settings\n", "説明書.txt": b"new manual\n",
          "データ/効果.dat": b"new effect\n"}
# The update of the game under "ソフト": two files replaced, two names added whose code page 932
# bytes end in 0x5C (表) and 0x7C (ポ).
UPDATE_NESTED = {"データ/音楽.dat": b"new music\n", "説明書.txt": b"new manual\n", "データ/表.dat": b"new table\n",
                 "ポ.txt": b"new po\n"}
TWIN = b"twin\n"

CONFIRM_TEXT = "以下のディレクトリーを修正してよろしいですか?\n発見した場所:{install}"
READ_ONLY_PROMPT = ("読み取り専用です", "コピー先のファイルが読み取り専用になっています\n{path}\n\n上書きしますか?")
REPORT = ("正常終了", "{count}個のファイルを修正又は追加しました。\nアップデートは正常に終了しました")

SCRIPT = r'''Unicode {unicode}
Name "{game}"
OutFile "{out}"
LoadLanguageFile "${{NSISDIR}}\Contrib\Language files\Japanese.nlf"
InstallDir "C:\{folder}"
RequestExecutionLevel admin
SilentInstall silent
Section
{files}
  SetFileAttributes "$INSTDIR\{read_only}" READONLY
  WriteRegStr HKLM "{subkey}" "installdirectory" "$INSTDIR"
SectionEnd
'''

# Rows: (locale, installer, what the row expects). "names": the update lands on the names the
# installer made; "twin": the same with a true-named twin of one file beside it, which stays as it
# is; "nested": the game under "ソフト", the update adding 表 and ポ; "lost": the session's code
# page cannot carry the names (the installer made other ones), so the update cannot find the
# folder and says so.
ROWS = [("ja_JP", "bytes", "names"), ("ja_JP", "wide", "names"), ("en_US", "bytes", "twin"),
        ("en_US", "wide", "names"), ("en_US", "soft", "nested"), ("zh_CN", "bytes", "names"),
        ("ko_KR", "bytes", "lost")]


# What the updater says where the installer could make no game folder (measured under ko_KR).
LOST_EXIT = 3


class Failure(Exception):
    pass


def installer_script(stub):
    lines = []
    for folder in sorted({str(Path(rel).parent) for rel in INSTALLED}):
        out = "$INSTDIR" if folder == "." else "$INSTDIR\\" + folder.replace("/", "\\")
        lines.append(f'  SetOutPath "{out}"')
        for index, rel in enumerate(sorted(INSTALLED)):
            if str(Path(rel).parent) == folder:
                lines.append(f'  File "/oname={Path(rel).name}" "payload\\{index}"')
    return SCRIPT.format(unicode="false" if stub in BYTE_STRING_STUBS else "true", game=GAME[stub], folder=FOLDER[stub],
                         out=f"{stub}.exe", files="\n".join(lines), read_only=READ_ONLY.replace("/", "\\"),
                         subkey=f"Software\\{COMPANY}\\{GAME[stub]}").replace("\n", "\r\n")


def build_installers(work):
    """bytes.exe and wide.exe in work. The byte-string build reads its script in code page 932,
    and makensis must run under a Shift_JIS locale, or each Japanese character of the strings
    becomes '?'."""
    (work / "payload").mkdir(parents=True)
    for index, rel in enumerate(sorted(INSTALLED)):
        (work / "payload" / str(index)).write_bytes(INSTALLED[rel])
    for stub in BYTE_STRING_STUBS:
        (work / f"{stub}.nsi").write_bytes(installer_script(stub).encode("cp932"))
    (work / "wide.nsi").write_bytes(b"\xef\xbb\xbf" + installer_script("wide").encode("utf-8"))
    locales = work / "locale"
    locales.mkdir()
    subprocess.run(["localedef", "-i", "ja_JP", "-f", "SHIFT_JIS", str(locales / "ja_JP.SJIS")],
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)  # warns: SHIFT_JIS is no ASCII superset
    if not (locales / "ja_JP.SJIS").is_dir():
        raise SystemExit("installers: localedef could not make a Shift_JIS locale")
    env = dict(os.environ, LOCPATH=str(locales), LC_ALL="ja_JP.SJIS")
    for name, charset, extra_env in [(stub, "CP932", env) for stub in BYTE_STRING_STUBS] + [("wide", "UTF8", None)]:
        result = subprocess.run(["makensis", "-V2", "-INPUTCHARSET", charset, f"{name}.nsi"], cwd=work,
                                env=extra_env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        if result.returncode != 0 or not (work / f"{name}.exe").is_file():
            raise SystemExit(f"installers: makensis {name}.nsi failed:\n{result.stdout.decode(errors='replace')}")


def listing(root):
    """Relative path ("/" between parts, host names) -> bytes, for every file under root."""
    return {str(p.relative_to(root)): p.read_bytes() for p in sorted(root.rglob("*")) if p.is_file()}


def install(session, installer, case_dir):
    """Runs the installer; returns the host folder that holds the game (the only new one under
    drive C, or the one folder nested in it, as in "ƒ\\ƒtƒg"), or None when it made none."""
    before = set(session.drive_c.iterdir())
    code = session.run_wine([installer], timeout=300, log_path=case_dir / "install.log")
    made = [p for p in session.drive_c.iterdir() if p not in before and p.is_dir()]
    if code != 0 or len(made) > 1:
        raise Failure(f"installer: exit code {code}, new folders under C: {[p.name for p in made]}")
    game = made[0] if made else None
    while game is not None and len(list(game.iterdir())) == 1 and next(game.iterdir()).is_dir():
        game = next(game.iterdir())
    return game


def write_update(update_dir, stub, files):
    update_dir.mkdir(parents=True)
    info = f"companyName {COMPANY}\r\nreg {GAME[stub]}\r\ndir data\r\nreadonly 1\r\nresult on\r\n"
    (update_dir / "info.txt").write_bytes(info.encode("cp932"))
    for rel, data in files.items():
        path = update_dir / "data" / rel
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(data)


def windows(session, host_game, rel=""):
    path = "C:\\" + str(host_game.relative_to(session.drive_c)).replace("/", "\\")
    return path + ("\\" + rel.replace("/", "\\") if rel else "")


def run_lost_row(session, build_dir, stub, game, case_dir):
    """Under a code page that cannot carry the game's names the byte-string installer makes no
    folder (each name holds a character no file name may have): the game is not there to update.
    The updater must say so and change nothing."""
    update_dir = case_dir / "update"
    write_update(update_dir, stub, UPDATE)
    lines = harness.scenario_head(build_dir / "update.exe", update_dir, 30000) + [["box", "OK"]] * 3
    harness.write_scenario(case_dir / "scenario.txt", lines)
    _, events = harness.run_driver(session, build_dir, case_dir / "scenario.txt", case_dir / "trace.jsonl", 30000)
    code = next((e["code"] for e in events if e["ev"] == "exit" and e.get("proc", 0) == 0), None)
    boxes = [(e["caption"], e["text"]) for e in events if e["ev"] == "box"]
    notes = [f"{stub} installer: {'no folder' if game is None else repr(game.name)}; update exit code {code}, "
             f"boxes {boxes}"]
    problems = []
    if code != LOST_EXIT:
        problems.append(f"exit code {code}, expected {LOST_EXIT}")
    return problems, notes


def run_row(session, build_dir, installers, locale, stub, expect, case_dir):
    game = install(session, installers / f"{stub}.exe", case_dir)
    if expect == "lost":
        return run_lost_row(session, build_dir, stub, game, case_dir)
    if game is None:
        raise Failure("the installer made no folder")
    # Which installed file is which: the installer wrote each true name's own old content.
    made = {}
    for rel, data in INSTALLED.items():
        found = [r for r, d in listing(game).items() if d == data]
        if len(found) != 1:
            raise Failure(f"installed files: {sorted(listing(game))}; none or many hold {data!r}")
        made[rel] = found[0]
    notes = [f"{stub} installer under {locale}: folder {windows(session, game)!r}, files {sorted(made.values())!r}"]
    music_folder = Path(made["データ/音楽.dat"]).parent
    twin = str(music_folder / "音楽.dat")
    if expect == "twin":
        if twin == made["データ/音楽.dat"]:
            raise Failure("the installer made the true names: no twin to set beside them")
        (game / twin).write_bytes(TWIN)
    before = listing(game)

    update = UPDATE_NESTED if expect == "nested" else UPDATE
    update_dir = case_dir / "update"
    write_update(update_dir, stub, update)
    install_win = windows(session, game)
    protected = READ_ONLY in update
    lines = harness.scenario_head(build_dir / "update.exe", update_dir, 30000)
    lines += [["short_path", install_win]]
    if protected:
        lines += [["hold_file", windows(session, game, made[READ_ONLY])], ["box", "OK"], ["box", "YES", "release_files"]]
    else:
        lines += [["box", "OK"]]
    lines += [["box", "OK"]]
    harness.write_scenario(case_dir / "scenario.txt", lines)
    _, events = harness.run_driver(session, build_dir, case_dir / "scenario.txt", case_dir / "trace.jsonl", 30000)
    code = next((e["code"] for e in events if e["ev"] == "exit" and e.get("proc", 0) == 0), None)
    boxes = [(e["caption"], e["text"]) for e in events if e["ev"] == "box"]
    short = ([install_win] + [e["short"] for e in events if e["ev"] == "short_path"])[-1]
    after = listing(game)

    problems = []
    ro_path = short + "\\" + made[READ_ONLY].replace("/", "\\")
    want = [("確認", CONFIRM_TEXT.format(install=install_win))]
    if protected:
        want.append((READ_ONLY_PROMPT[0], READ_ONLY_PROMPT[1].format(path=ro_path)))
    want.append((REPORT[0], REPORT[1].format(count=len(update))))
    if code != 0:
        problems.append(f"exit code {code}, expected 0")
    if boxes != want:
        problems.append(f"boxes {boxes}, expected {want}")
    # Every file the game reads holds the new content, and each added file sits beside its
    # folder's others: in the same form, or for 表 and ポ (no form Windows takes) under its true
    # name. Nothing else appears.
    added_files = {rel: data for rel, data in update.items() if rel not in INSTALLED}
    expected_added = {}
    for rel, data in added_files.items():
        folder = music_folder if "/" in rel else Path(".")
        name = Path(rel).name if expect == "nested" else None
        expected_added[rel] = (folder, name, data)
    added = sorted(set(after) - set(before))
    for rel, (folder, name, data) in expected_added.items():
        found = [r for r in added if after[r] == data]
        if len(found) != 1 or Path(found[0]).parent != folder or (name is not None and Path(found[0]).name != name):
            problems.append(f"files added: {added}; expected {rel} in {str(folder)!r}"
                            + (f" as {name!r}" if name else ""))
        else:
            notes.append(f"{rel} added as {found[0]!r}")
    if len(added) != len(expected_added):
        problems.append(f"files added: {added}, expected {len(expected_added)}")
    for rel, name in made.items():
        want_data = update.get(rel, INSTALLED[rel])
        if after.get(name) != want_data:
            problems.append(f"{name} (the game's {rel}) holds {after.get(name)!r}, expected {want_data!r}")
    if expect == "twin" and after.get(twin) != TWIN:
        problems.append(f"the twin {twin} holds {after.get(twin)!r}: the game's own file is the one to replace")
    return problems, notes


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build-dir", help='build directory ("{arch}" stands for win32 or win64)')
    parser.add_argument("--arch", choices=["auto", "win32", "win64"], default="auto")
    parser.add_argument("--locale", action="append", choices=list(harness.LOCALES))
    parser.add_argument("--keep", action="store_true")
    args = parser.parse_args()
    if shutil.which("makensis") is None:
        raise SystemExit("installers: makensis not found (bash scripts/setup.sh installs nsis)")

    started = time.monotonic()
    arch, why = harness.choose_arch(args.arch)
    print(f"installers: {arch}: {why}", flush=True)
    build_dir = harness.build(arch, args.build_dir, log=lambda m: print(f"installers: {m}", flush=True))
    passed = failed = 0
    with tempfile.TemporaryDirectory(prefix="installers-") as temp:
        installers = Path(temp)
        build_installers(installers)
        for locale in [l for l in harness.LOCALES if not args.locale or l in args.locale]:
            rows = [row for row in ROWS if row[0] == locale]
            if not rows:
                continue
            # One prefix a locale, made under it as a player's is; each row installs its own game.
            with harness.suite_session(arch, "installers", locale=locale, keep=args.keep) as session:
                for _, stub, expect in rows:
                    name = f"installers/{stub}-stub [{locale}]"
                    row_started = time.monotonic()
                    case_dir = session.root / "cases" / stub
                    case_dir.mkdir(parents=True)
                    try:
                        problems, notes = run_row(session, build_dir, installers, locale, stub, expect, case_dir)
                    except (Failure, OSError, subprocess.SubprocessError) as error:
                        problems, notes = [str(error)], []
                    row_ok = harness.report_case(name, time.monotonic() - row_started, problems,
                                                 on_failure=[f"traces in {session.root}"], notes=notes)
                    passed += row_ok
                    failed += not row_ok
                    session.failed = session.failed or not row_ok
    return harness.print_summary("installers", arch, started, passed, failed)


if __name__ == "__main__":
    sys.exit(main())
