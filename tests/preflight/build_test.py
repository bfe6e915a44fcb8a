#!/usr/bin/env python3
"""preflight build on small game folders made at test time: a table of cases, one rule each.

    build_test.py TOOL

Every case checks the exit code, the report lines (in order), that OLD and NEW are left as they
were, and what OUT holds: exactly the expected update tree, info.txt and update.exe, or nothing
at all (no OUT, no half-made folder beside it). update.exe is a stand-in PE32 header made here;
the real program, signing and the update applied under Wine are tests of build_wine.py.
Prints one PASS/FAIL line per case and a summary line. Python 3 standard library only.
"""

import hashlib
import json
import os
import shutil
import stat
import struct
import subprocess
import sys
import tempfile
import zipfile
from dataclasses import dataclass, field
from pathlib import Path
from typing import Callable, Optional

MIB = 1 << 20
BIG = 17 * MIB  # beyond the bytes the build holds in memory while two files still agree


def stand_in_pe32():
    """The headers of a 32-bit Windows GUI program, enough for the build's check."""
    image = bytearray(0x200)
    image[0:2] = b"MZ"
    struct.pack_into("<I", image, 0x3C, 0x80)
    image[0x80:0x84] = b"PE\0\0"
    struct.pack_into("<H", image, 0x84, 0x14C)         # i386
    struct.pack_into("<H", image, 0x80 + 24, 0x10B)     # PE32
    struct.pack_into("<H", image, 0x80 + 24 + 68, 2)    # GUI
    return bytes(image) + COMMITMENT_TAG + bytes(32)    # the place for the payload's digest


COMMITMENT_TAG = b"payload commitment, SHA-256, v1\0"


PE32 = stand_in_pe32()
TOOL = None  # the tool under test, for the cases that check what they built


@dataclass
class Case:
    name: str
    old: dict
    new: dict
    args: list = field(default_factory=list)
    exit: int = 0
    lines: list = field(default_factory=list)      # in the report, in this order
    absent: list = field(default_factory=list)     # nowhere in the report
    out: Optional[dict] = None                     # OUT's update tree; None: nothing written
    tree: str = "data"                             # its folder, the setting dir
    info: Optional[object] = None                  # info.txt: {key: value} or the exact bytes
    max_read: Optional[int] = None                 # the most bytes the process may read, all files together
    prepare: Optional[Callable] = None             # (work folder) before the run
    check: Optional[Callable] = None               # (work folder, report) -> a problem or None


FOLDER = object()  # an empty folder in a tree


def make_tree(root, files):
    root.mkdir(parents=True, exist_ok=True)
    for rel, content in files.items():
        path = root / rel
        if content is FOLDER:
            path.mkdir(parents=True, exist_ok=True)
            continue
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(content)


def snapshot(root):
    """Every entry of a tree with its content, mode and times: the build must not change them."""
    seen = {}
    for dirpath, dirnames, filenames in os.walk(root):
        for name in dirnames + filenames:
            path = Path(dirpath) / name
            st = path.lstat()
            content = path.read_bytes() if stat.S_ISREG(st.st_mode) else None
            seen[str(path.relative_to(root))] = (content, st.st_mode, st.st_mtime_ns)
    return seen


def tree_files(root):
    return {str(p.relative_to(root)): p.read_bytes() for p in sorted(root.rglob("*")) if p.is_file()}


def program_form(text):
    """A name as the updater holds it: code page 932, each UTF-16 unit it cannot hold exactly as
    0xFD and three bytes of the unit's bits."""
    out = b""
    for ch in text:
        try:
            if ch.encode("cp932").decode("cp932") == ch:
                out += ch.encode("cp932")
                continue
        except UnicodeEncodeError:
            pass
        units = ch.encode("utf-16-le")
        for i in range(0, len(units), 2):
            u = int.from_bytes(units[i:i + 2], "little")
            out += bytes([0xFD, 0x80 | (u >> 12), 0x80 | ((u >> 6) & 0x3F), 0x80 | (u & 0x3F)])
    return out


def check_commitment(out, dir_name, tree):
    """update.record names info.txt and every file of the payload (dot-named ones aside), each with
    its size and SHA-256, sorted by path bytes; update.exe is the updater given with the record's
    SHA-256 in place of the zeros after the tag, and nothing else changed."""
    record = (out / "update.record").read_bytes()
    expected = {b"info.txt": (out / "info.txt").read_bytes()}
    for rel, content in tree.items():
        if not any(part.startswith(".") for part in Path(rel).parts):
            expected[program_form(dir_name + "\\" + rel.replace("/", "\\"))] = content
    lines = [b"update record 1"] + [b"%d %s %s" % (len(c), hashlib.sha256(c).hexdigest().encode(), p)
                                    for p, c in sorted(expected.items())]
    if record != b"\n".join(lines) + b"\n":
        raise Failure(f"update.record {record[:400]!r}, expected {lines[:6]!r}")
    at = PE32.index(COMMITMENT_TAG) + len(COMMITMENT_TAG)
    committed = PE32[:at] + hashlib.sha256(record).digest() + PE32[at + 32:]
    if (out / "update.exe").read_bytes() != committed:
        raise Failure("update.exe is not the updater given with the record's digest in its place")


def read_info(path):
    settings = {}
    for line in path.read_bytes().decode("cp932").split("\r\n"):
        if line:
            key, value = line.split(" ", 1)
            settings[key] = value
    return settings


# ---- Case helpers -------------------------------------------------------------------------------

def chmod_read_only(*rels):
    def prepare(work):
        for rel in rels:
            path = work / rel
            path.chmod(path.stat().st_mode & ~0o222)
    return prepare


def hidden_and_read_only(rel):
    def prepare(work):
        os.setxattr(work / rel, "user.DOSATTRIB", b"0x2")
        chmod_read_only(rel)(work)
    return prepare


def hidden(*rels):
    def prepare(work):
        for rel in rels:
            os.setxattr(work / rel, "user.DOSATTRIB", b"0x2")
    return prepare


def carried_attributes(rel):
    def check(work, _):
        path = work / "out" / "data" / rel
        if path.stat().st_mode & 0o222:
            return f"{rel} in OUT is writable, NEW's is read-only"
        if os.getxattr(path, "user.DOSATTRIB") != b"0x2":
            return f"{rel} in OUT lacks NEW's hidden attribute"
        if path.stat().st_mtime_ns != (work / "new" / rel).stat().st_mtime_ns:
            return f"{rel} in OUT has another modification time than NEW's"
        return None
    return check


def check_report(work, folder):
    """The JSON report of preflight check on folder, OLD standing for the game: OLD must not change."""
    before = snapshot(work / "old")
    result = subprocess.run([TOOL, "check", str(folder), "--install", str(work / "old"), "--json"],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
    if snapshot(work / "old") != before:
        raise Failure("the check changed OLD")
    return json.loads(result.stdout.decode("utf-8"))


def payload_changed_after_build(work, _):
    """A copy of OUT whose data/b.dat was changed (same size, other bytes) after the build: the
    updater drafts a.dat, finds b.dat not as recorded when it drafts it, removes both drafts and
    puts nothing in place. OUT itself forecasts every file put in place under its own name."""
    shipped = work / "shipped"
    shutil.copytree(work / "out", shipped)
    (shipped / "data" / "b.dat").write_bytes(b"X")
    forecast = check_report(work, shipped)["forecast"]
    boxes = [(box["caption"], box["text"]) for box in forecast["boxes"]]
    copies = [(c["source"], c["destination"].rsplit("\\", 1)[-1], c["succeeds"]) for c in forecast["copies"]]
    if forecast["exitCode"] != 9 or len(boxes) != 2 or boxes[1][0] != "修正プログラムが不完全です" \
            or "壊れています\ndata\\b.dat" not in boxes[1][1]:
        return f"damaged: forecast exit code {forecast['exitCode']}, boxes {boxes}"
    if copies != [("data\\a.dat", "a.dat", False), ("data\\b.dat", "b.dat", False)]:
        return f"damaged: copies {copies}, expected both drafts removed, nothing put in place"
    forecast = check_report(work, work / "out")["forecast"]
    copies = [(c["source"], c["destination"].rsplit("\\", 1)[-1], c["succeeds"]) for c in forecast["copies"]]
    if forecast["exitCode"] != 0 or copies != [("data\\a.dat", "a.dat", True), ("data\\b.dat", "b.dat", True),
                                                ("data\\c.dat", "c.dat", True)]:
        return f"as built: forecast exit code {forecast['exitCode']}, copies {copies}"
    return None


def link_in_new(work):
    (work / "new" / "link.dat").symlink_to(work / "old" / "game.dat")


def make_out(work):
    (work / "out").mkdir()


def earlier_build(extra=None):
    """prepare: a build of an older NEW into OUT and {work}/u.zip, as a publisher's first try;
    extra: a file then put at OUT's top, which no build writes."""
    def prepare(work):
        make_tree(work / "first", {"a": b"first try"})
        code, report, _ = run(TOOL, [str(work / "old"), str(work / "first"), str(work / "out"), "--reg", "Sample",
                                     "--updater", str(work / "updater.exe"), "--zip", str(work / "u.zip")])
        if code != 0:
            raise Failure(f"the first build failed: {report}")
        if extra:
            (work / "out" / extra).write_bytes(b"the publisher's own")
    return prepare


def replaced_archive(work, _):
    with zipfile.ZipFile(work / "u.zip") as archive:
        content = archive.read("out/data/a")
    leftovers = [p.name for p in work.iterdir() if p.name not in ("old", "new", "first", "out", "u.zip", "updater.exe")]
    if content != b"2" or leftovers:
        return f"the archive holds {content!r}, beside it {leftovers}"
    return None


def long_folder(total):
    """A folder whose path as the updater forms it ("data\\" and the folder) is total bytes."""
    first = "a" * 200
    return first + "/" + "b" * (total - len("data\\") - len(first) - 1)


def version_list(version):
    return {"init/game.xtx": f"lowVersion {version % 10}\r\nmiddleVersion {version // 10 % 10}\r\n"
                             f"highVersion {version // 100 - 1}\r\n".encode()}


def complemented_list(version):
    plain = version_list(version)["init/game.xtx"]
    return {"init2/game.fxf": bytes(b ^ 0xFF for b in plain)}


def no_root_list(work, _):
    found = [p for p in ("init", "init2") if (work / "out" / p).exists()]
    return f"OUT's root carries {found}: the gate would read the update's own list" if found else None


def players_page_beside_updater(work, _):
    page = Path(__file__).resolve().parents[2] / "docs" / "players.ja.txt"
    got = work / "out" / "players.ja.txt"
    if not got.exists() or got.read_bytes() != page.read_bytes():
        return "OUT has no players.ja.txt equal to docs/players.ja.txt"
    return None


def large_files(_):
    """Same-size files differing in their last byte, and equal ones, larger than what is held."""
    body = bytes(range(256)) * (BIG // 256)
    return ({"same.bin": body, "late.bin": body[:-1] + b"\x00", "grown.bin": b"x" * 10},
            {"same.bin": body, "late.bin": body[:-1] + b"\x01", "grown.bin": b"x" * 11})


OLD_GAME = {"game.dat": b"v1", "sound/bgm.ogg": b"same", "sound/se.ogg": b"abc", "readme.txt": b"x"}
NEW_GAME = {"game.dat": b"version 2", "sound/bgm.ogg": b"same", "sound/se.ogg": b"abd",
            "sound/new.ogg": b"added", "readme.txt": b"x"}
BASE_INFO = {"reg": "Sample", "dir": "data"}
LATE_OLD, LATE_NEW = large_files(None)

CASES = [
    Case("changed, resized and added files are delivered; unchanged ones are not",
         OLD_GAME, NEW_GAME, ["--result"],
         lines=["OLD 4 files, NEW 5 files: unchanged 2, changed 2, added 1, not in NEW 0",
                "info.txt      copyNumber 3",
                "forecast: exit code 0 (update applied), 3 of 3 files copied, copyNumber 3", "Result: ready in"],
         absent=["ERROR", "WARNING"],
         out={"game.dat": b"version 2", "sound/se.ogg": b"abd", "sound/new.ogg": b"added"},
         info=dict(BASE_INFO, copyNumber="3", result="on")),
    Case("every setting, written in code page 932 in the updater's order",
         {"a.txt": b"1"}, {"a.txt": b"2"},
         ["--company", "Example?Studio", "--current-user", "--gamename", "サンプルゲーム", "--mutex", "SampleMutex",
          "--dir", "files", "--ask-protected", "--result"],
         lines=["forecast: exit code 0"], out={"a.txt": b"2"}, tree="files",
         info=("reg Sample\r\ncompanyName Example?Studio\r\ncurrentUser 1\r\ngamename サンプルゲーム\r\n"
               "mutex SampleMutex\r\ndir files\r\ncopyNumber 1\r\nreadonly 1\r\nresult on\r\n").encode("cp932")),
    Case("files in a folder OLD does not have: the folder and its files named, nothing written",
         {"game.dat": b"1"}, {"game.dat": b"2", "movie/op.mpg": b"op", "movie/ed/ed.mpg": b"ed"}, exit=1,
         lines=['ERROR: the folder "movie" is not in OLD, and the updater creates no folders: 2 files cannot be '
                "delivered", "movie/ed/ed.mpg", "movie/op.mpg",
                "Result: nothing written: the updater cannot deliver NEW (1 error, 0 warnings)",
                "  to fix: let the game's own installer make those folders",
                "  --force would write the rest and leave 2 files out: players' games would then not be NEW"]),
    Case("--force writes what can be delivered and leaves the rest out",
         {"game.dat": b"1"}, {"game.dat": b"2", "movie/op.mpg": b"op"}, ["--force"],
         lines=['ERROR (left out, --force): the folder "movie" is not in OLD', "copyNumber 1",
                "forecast: exit code 0 (update applied), 1 of 1 files copied",
                "check: NOTE: mutex is missing", "check: NOTE: gamename is missing",
                "Result: ready in", "(1 error, left out with --force, 0 warnings)",
                "  left out with --force, so players' games will not be NEW: 1 file", "    movie/op.mpg"],
         out={"game.dat": b"2"}, info=dict(BASE_INFO, copyNumber="1")),
    Case("a new empty folder is a warning: the updater creates no folders",
         {"game.dat": b"1"}, {"game.dat": b"1", "saves": FOLDER},
         lines=["WARNING: these folders are new and hold no files", "saves/", "copyNumber 0"],
         out={}, info=dict(BASE_INFO, copyNumber="0")),
    Case("changed dot names are never copied; an unchanged one does not matter",
         {".git/HEAD": b"ref", ".cfg/x.ini": b"1"}, {".git/HEAD": b"ref", ".cfg/x.ini": b"2", ".hidden": b"h"},
         exit=1,
         lines=['ERROR: ".cfg": the name begins with a dot, and the updater never copies such names: 1 file',
                ".cfg/x.ini", 'ERROR: ".hidden": the name begins with a dot'],
         absent=[".git"]),
    # ソ and 表 end in the byte 0x5C, a backslash when read alone.
    Case("names Windows refuses are left out; Japanese names and names code page 932 cannot hold are delivered",
         {"ソフト/x.txt": b"1"}, {"ソフト/x.txt": b"1", "ソフト/表.txt": b"new", "한.txt": b"k", "café.txt": b"e",
                               "con.txt": b"c", "a:b.txt": b"c"}, ["--force"],
         lines=['ERROR (left out, --force): "a:b.txt": Windows does not allow this name',
                '"con.txt": Windows does not allow this name',
                "forecast: exit code 0 (update applied), 3 of 3 files copied"],
         absent=["cannot hold"],
         out={"ソフト/表.txt": b"new", "한.txt": b"k", "café.txt": b"e"}, info=dict(BASE_INFO, copyNumber="3")),
    Case("a folder listed as 257 bytes fits the updater's limit",
         {long_folder(257) + "/f": b"1"}, {long_folder(257) + "/f": b"2"},
         lines=["forecast: exit code 0 (update applied), 1 of 1 files copied"],
         out={long_folder(257) + "/f": b"2"}, info=dict(BASE_INFO, copyNumber="1")),
    Case("a folder listed as 258 bytes does not",
         {long_folder(258) + "/f": b"1"}, {long_folder(258) + "/f": b"2"}, exit=1,
         lines=["the updater lists this folder as", "260 bytes in code page 932, over its limit of 259: 1 file cannot be delivered"]),
    Case("a blank in a setting: info.txt cannot carry it, and --force does not apply",
         {"a": b"1"}, {"a": b"2"}, ["--gamename", "Sample Game", "--reg", "My Game", "--force"], exit=1,
         lines=['ERROR: reg "My Game": info.txt cannot carry blanks in a value (write ? for a space',
                'ERROR: gamename "Sample Game": info.txt cannot carry blanks in a value (a full-width space is no '
                "blank)", "Result: nothing written (--force does not apply to settings)"]),
    Case("a setting of 254 bytes fits", {"a": b"1"}, {"a": b"2"}, ["--mutex", "m" * 254],
         out={"a": b"2"}, info=dict(BASE_INFO, mutex="m" * 254, copyNumber="1")),
    Case("a setting of 255 bytes does not", {"a": b"1"}, {"a": b"2"}, ["--mutex", "m" * 255], exit=1,
         lines=["255 bytes in code page 932; the updater keeps 254"]),
    Case("a setting code page 932 cannot hold", {"a": b"1"}, {"a": b"2"}, ["--gamename", "한국"], exit=1,
         lines=['gamename "한국": code page 932, in which the updater reads info.txt, cannot hold it']),
    Case("files not in NEW are a warning: the updater deletes nothing",
         {"a": b"1", "gone.txt": b"g", "extra/x": b"x", "extra/y/z": b"z"}, {"a": b"2"},
         lines=["WARNING: not in NEW (3 files): the updater deletes none of the game's files, so players keep them", "extra/ (2 files)",
                "gone.txt"],
         out={"a": b"2"}, info=dict(BASE_INFO, copyNumber="1")),
    Case("another letter case than OLD is a warning; the file is delivered",
         {"Game.dat": b"1", "Sound/a.ogg": b"a"}, {"game.dat": b"2", "sound/a.ogg": b"b"},
         lines=["WARNING: NEW names these entries in another letter case than OLD", "game.dat (OLD: Game.dat)",
                "sound/ (OLD: Sound)", "2 of 2 files copied"],
         out={"game.dat": b"2", "sound/a.ogg": b"b"}, info=dict(BASE_INFO, copyNumber="2")),
    Case("files of NEW whose names differ only in case: Windows keeps one",
         {"x": b"1"}, {"x": b"1", "a.txt": b"1", "A.txt": b"2"}, exit=1,
         lines=["ERROR: NEW holds files whose names differ only in letter case (A.txt, a.txt): Windows keeps one "
                "file for them: 2 files cannot be delivered"]),
    Case("names that differ only in a case Windows folds beyond ASCII: full-width, Greek",
         {"x": b"1"}, {"x": b"1", "ａ.txt": b"1", "Ａ.txt": b"2", "γ.dat": b"1", "Γ.dat": b"2"}, exit=1,
         lines=["ERROR: NEW holds files whose names differ only in letter case", "Windows keeps one"]),
    Case("--players-page puts the page for players beside update.exe",
         {"a": b"1"}, {"a": b"2"}, ["--players-page"], lines=["players.ja.txt what players see"],
         out={"a": b"2"}, info=dict(BASE_INFO, copyNumber="1"), check=players_page_beside_updater),
    Case("same content, other attributes: a warning, nothing copied",
         {"a.txt": b"1"}, {"a.txt": b"1"}, prepare=chmod_read_only("old/a.txt"),
         lines=["WARNING: these files have the same content but other attributes (old -> new)",
                "a.txt (read-only -> none)", "copyNumber 0"],
         out={}, info=dict(BASE_INFO, copyNumber="0")),
    Case("a changed file protected in OLD: refused without --ask-protected",
         {"game.dat": b"1"}, {"game.dat": b"2"}, prepare=hidden_and_read_only("old/game.dat"), exit=1,
         lines=["ERROR: these files are protected in OLD, and without --ask-protected the updater does not replace "
                "them (exit code 4): 1 file cannot be delivered", "game.dat (read-only, hidden)",
                "  to fix: run build again with --ask-protected: players are then asked before each is replaced"]),
    Case("... and asked about with it",
         {"game.dat": b"1"}, {"game.dat": b"2"}, ["--ask-protected"], prepare=chmod_read_only("old/game.dat"),
         lines=["WARNING: these files are protected in OLD: players are asked before each is replaced",
                "forecast: exit code 0 (update applied), 1 of 1 files copied"],
         out={"game.dat": b"2"}, info=dict(BASE_INFO, copyNumber="1", readonly="1")),
    # Windows writes a hidden file over a hidden one: only a plain file refuses to replace it.
    Case("a changed file hidden in OLD and in NEW is delivered without --ask-protected",
         {"game.dat": b"1"}, {"game.dat": b"2"}, prepare=hidden("old/game.dat", "new/game.dat"),
         lines=["forecast: exit code 0 (update applied), 1 of 1 files copied"], absent=["protected"],
         out={"game.dat": b"2"}, info=dict(BASE_INFO, copyNumber="1")),
    Case("... and refused when NEW's is not hidden",
         {"game.dat": b"1"}, {"game.dat": b"2"}, prepare=hidden("old/game.dat"), exit=1,
         lines=["ERROR: these files are protected in OLD, and without --ask-protected the updater does not replace "
                "them (exit code 4): 1 file cannot be delivered", "game.dat (hidden)"]),
    Case("a changed file keeps NEW's attributes and time in OUT",
         {"game.dat": b"1"}, {"game.dat": b"2"}, prepare=hidden_and_read_only("new/game.dat"),
         out={"game.dat": b"2"}, info=dict(BASE_INFO, copyNumber="1"), check=carried_attributes("game.dat")),
    Case("check of a built update: a payload file changed after the build is found as the updater drafts it",
         {"a.dat": b"1", "b.dat": b"1", "c.dat": b"1"}, {"a.dat": b"2", "b.dat": b"2", "c.dat": b"2"},
         out={"a.dat": b"2", "b.dat": b"2", "c.dat": b"2"}, info=dict(BASE_INFO, copyNumber="3"),
         check=payload_changed_after_build),
    Case("a link in NEW is not delivered", {"game.dat": b"1"}, {"game.dat": b"1"}, prepare=link_in_new, exit=1,
         lines=['ERROR: "link.dat" is a link or no plain file or folder']),
    Case("a file where OLD has a folder", {"x/a.txt": b"1"}, {"x": b"file"}, exit=1,
         lines=['ERROR: "x" is a folder in OLD, and a file cannot replace it', "not in NEW (1 file)"]),
    Case("a folder where OLD has a file", {"x": b"file"}, {"x/a.txt": b"1"}, exit=1,
         lines=['ERROR: the folder "x" is not in OLD (OLD has a file of that name)']),
    Case("--version-range: the payload folder is named after NEW's version and carries NEW's list; the root "
         "carries none; unpacked over OLD the gate accepts it, and refuses a game above the range",
         dict(version_list(100), a=b"1"), dict(version_list(110), a=b"2"), ["--version-range", "100", "100"],
         lines=["unpacked over OLD and run there", "forecast: exit code 0", "2 of 2 files copied",
                "over a game at Ver1.01, outside the range: exit code 7", "0 files copied", "Result: ready"],
         tree="update-110", out=dict(version_list(110), a=b"2"),
         info=dict(BASE_INFO, dir="update-110", copyNumber="2", versionCheck="1", lowVersion="100", highVersion="100"),
         check=no_root_list),
    Case("--version-range with complemented lists under init2: the refusal is checked in that form",
         dict(complemented_list(100), a=b"1"), dict(complemented_list(105), a=b"2"), ["--version-range", "100", "104"],
         lines=["forecast: exit code 0", "over a game at Ver1.05, outside the range: exit code 7", "0 files copied"],
         tree="update-105", out=dict(complemented_list(105), a=b"2"),
         info=dict(BASE_INFO, dir="update-105", copyNumber="2", versionCheck="1", lowVersion="100", highVersion="104"),
         check=no_root_list),
    # init2 exists without its list: the added list takes over from init's, which changes too, so
    # whichever goes first the gate reads the new version before the other is in place.
    Case("--version-range: an update that adds init2's list and changes init's is refused, nothing written",
         {**version_list(100), "init2/readme.txt": b"r", "a": b"1"},
         {**version_list(110), **complemented_list(110), "init2/readme.txt": b"r", "a": b"2"},
         ["--version-range", "100", "100"], exit=1,
         lines=["ERROR: the update adds init2\\game.fxf, which the gate reads from then on, and also replaces "
                "init\\game.xtx", "Result: nothing written"]),
    Case("--version-range: the default payload folder avoids a name the game has",
         {**version_list(100), "a": b"1", "Update-110/x": b"x"}, {**version_list(110), "a": b"2", "Update-110/x": b"x"},
         ["--version-range", "100", "100"], lines=["forecast: exit code 0"], tree="update-110-2",
         out={**version_list(110), "a": b"2"},
         info=dict(BASE_INFO, dir="update-110-2", copyNumber="2", versionCheck="1", lowVersion="100",
                   highVersion="100")),
    Case("--version-range: a payload folder that OLD has is refused, nothing written",
         {**version_list(100), "data/a": b"1"}, {**version_list(110), "data/a": b"2"},
         ["--version-range", "100", "100", "--dir", "data"], exit=1,
         lines=["ERROR: --dir data: OLD has an entry of that name", "ERROR: --dir data: NEW has an entry of that name",
                "Result: nothing written"]),
    Case("--version-range: a game with its own info.txt at the root is refused, nothing written",
         {**version_list(100), "info.txt": b"game", "a": b"1"}, {**version_list(110), "info.txt": b"game"},
         ["--version-range", "100", "100"], exit=1,
         lines=["ERROR: OLD has info.txt at its root", "ERROR: NEW has info.txt at its root"]),
    Case("--version-range that OLD's version lies outside: the check refuses, nothing written",
         dict(version_list(110), a=b"1"), dict(version_list(110), a=b"2"), ["--version-range", "120", "130"], exit=1,
         lines=["forecast: exit code 6 (the installed version is below the range)", "Result: nothing written"]),
    Case("--version-range without a version list in OLD", {"a": b"1"}, {"a": b"2"}, ["--version-range", "100", "100"],
         exit=1, lines=["ERROR: --version-range: OLD has no version list"]),
    # Both folders hold 34 MiB: reading any file a second time would take the count over the bound.
    Case("large files: each byte read once, a late difference delivered whole",
         LATE_OLD, LATE_NEW, lines=[f"({4 * BIG + 11} bytes read)", "2 of 2 files copied"], max_read=4 * BIG + 4 * MIB,
         out={"late.bin": LATE_NEW["late.bin"], "grown.bin": LATE_NEW["grown.bin"]},
         info=dict(BASE_INFO, copyNumber="2")),
    Case("an empty OUT is taken", {"a": b"1"}, {"a": b"2"}, prepare=make_out,
         out={"a": b"2"}, info=dict(BASE_INFO, copyNumber="1")),
    # A build run again: both outputs named at once; written over with --replace, and only when
    # they are an earlier build's.
    Case("a build run again names both outputs it would write over", {"a": b"1"}, {"a": b"2"},
         ["--zip", "{work}/u.zip"], exit=2, prepare=earlier_build(),
         lines=["OUT exists and is not an empty folder", "--zip: the file exists", "--replace"],
         out={"a": b"first try"}, info=dict(BASE_INFO, copyNumber="1")),
    Case("--replace writes over an earlier build's folder and archive", {"a": b"1"}, {"a": b"2"},
         ["--zip", "{work}/u.zip", "--replace"], prepare=earlier_build(), check=replaced_archive,
         lines=["u.zip"], absent=[".partial"], out={"a": b"2"}, info=dict(BASE_INFO, copyNumber="1")),
    Case("--replace keeps a folder that holds what no build writes", {"a": b"1"}, {"a": b"2"},
         ["--zip", "{work}/u.zip", "--replace"], exit=2, prepare=earlier_build("notes.txt"),
         lines=["--replace: OUT is no earlier build's, so it is kept", "notes.txt"],
         out={"a": b"first try"}, info=dict(BASE_INFO, copyNumber="1")),
    # The default payload folder is named in players' boxes: "data\data\..." where the game has one.
    Case("the default payload folder is not named after a folder of the game",
         {"data/a.dat": b"1"}, {"data/a.dat": b"2"}, lines=["update-files"],
         out={"data/a.dat": b"2"}, tree="update-files", info=dict(BASE_INFO, dir="update-files", copyNumber="1")),
    Case("signing that fails leaves nothing behind", {"a": b"1"}, {"a": b"2"},
         ["--sign-cert", "{work}/bad.pem", "--sign-key", "{work}/bad.pem"], exit=1,
         prepare=lambda work: (work / "bad.pem").write_text("not a certificate\n"),
         lines=["osslsigncode", "Result: nothing written: update.exe could not be signed"]),
    # The same report in Japanese: build's own words translated, counts, names and options as they are.
    Case("--lang ja: the report's headings, labels, counts and result in Japanese",
         {"game.dat": b"1"}, {"game.dat": b"2", "movie/op.mpg": b"op"}, ["--force", "--lang", "ja"],
         lines=["から", "へのアップデートを", "比較（2 バイト読み込み）",
                "OLD 1 ファイル、NEW 2 ファイル: 変更なし 0、変更 1、追加 1、NEW にない 0",
                "  エラー（--force で除外）: ", "\n書き出し\n", "  info.txt      copyNumber 1", "ファイル: 1、0.0 MiB",
                "から（署名なし）", "update.exe と同じ処理での確認",
                "予測: 終了コード 0（", "）、1 個中 1 個のファイルをコピー、copyNumber 1",
                "にできました（エラー 1 件は --force で除外、警告 0 件）",
                "  --force で除外したため、プレイヤーのゲームは NEW と同じになりません: 1 個のファイル", "    movie/op.mpg"],
         absent=["Result", "ERROR", "Comparison", "Writing", "forecast", "left out", "signed"],
         out={"game.dat": b"2"}, info=dict(BASE_INFO, copyNumber="1")),
]

# Bad usage: exit code 2, a pointer to --help, nothing written.
USAGE = [
    [], ["{old}", "{new}"], ["{old}", "{new}", "{out}"], ["{old}", "{new}", "{out}", "--reg", "S", "--bogus"],
    ["{old}", "{new}", "{out}", "--reg"], ["{work}/none", "{new}", "{out}", "--reg", "S"],
    ["{old}", "{work}/none", "{out}", "--reg", "S"], ["{old}", "{new}", "{work}/none/out", "--reg", "S"],
    ["{old}", "{new}", "{new}", "--reg", "S"], ["{old}", "{new}", "{old}/sub", "--reg", "S"],
    ["{old}", "{new}", "{new}/sub", "--reg", "S"], ["{old}", "{new}", "{work}/taken", "--reg", "S"],
    ["{old}", "{new}", "{out}", "--reg", "S", "--dir", "a/b"], ["{old}", "{new}", "{out}", "--reg", "S", "--dir", ".d"],
    ["{old}", "{new}", "{out}", "--reg", "S", "--dir", "a:b"],
    ["{old}", "{new}", "{out}", "--reg", "S", "--dir", "CON"], ["{old}", "{new}", "{out}", "--reg", "S", "--dir", "data."],
    ["{old}", "{new}", "{out}", "--reg", "S", "--dir", "Init"],
    ["{old}", "{new}", "{out}", "--reg", "S", "--version-range", "100"],
    ["{old}", "{new}", "{out}", "--reg", "S", "--version-range", "130", "120"],
    ["{old}", "{new}", "{out}", "--reg", "S", "--version-range", "1.0", "1.2"],
    ["{old}", "{new}", "{out}", "--reg", "S", "--sign-cert", "{work}/taken/f"],
    ["{old}", "{new}", "{out}", "--reg", "S", "--sign-pkcs12", "{work}/taken/f", "--sign-cert", "{work}/taken/f",
     "--sign-key", "{work}/taken/f"],
    ["{old}", "{new}", "{out}", "--reg", "S", "--updater", "{work}/taken/f"],
    ["{old}", "{new}", "{out}", "--reg", "S", "--updater", "{work}/none.exe"],
    ["{old}", "{new}", "{out}", "--reg", "S", "--players-page", "--version-range", "100", "110"],
]


class Failure(Exception):
    pass


def run(tool, args):
    """(exit code, report, bytes the process read): the kernel's count of every read, taken from
    the ended process before it is reaped."""
    with tempfile.TemporaryFile() as output:
        process = subprocess.Popen([tool, "build"] + args, stdout=output, stderr=output)
        os.waitid(os.P_PID, process.pid, os.WEXITED | os.WNOWAIT)
        with open(f"/proc/{process.pid}/io") as io:
            read = int(next(line for line in io if line.startswith("rchar:")).split()[1])
        code = process.wait()
        output.seek(0)
        return code, output.read().decode("utf-8", "replace"), read


def expect_nothing_written(work):
    out = work / "out"
    if out.exists() and any(out.iterdir()):
        raise Failure("OUT was written")
    partial = [p.name for p in work.iterdir() if ".partial-" in p.name]
    if partial:
        raise Failure(f"left behind: {partial}")


def check_case(tool, case, work):
    make_tree(work / "old", case.old)
    make_tree(work / "new", case.new)
    (work / "updater.exe").write_bytes(PE32)
    if case.prepare:
        case.prepare(work)
    before = snapshot(work / "old"), snapshot(work / "new")
    args = [str(work / "old"), str(work / "new"), str(work / "out"), "--reg", "Sample",
            "--updater", str(work / "updater.exe")] + [a.replace("{work}", str(work)) for a in case.args]
    code, report, read = run(tool, args)
    if case.max_read is not None and read > case.max_read:
        raise Failure(f"the build read {read} bytes, at most {case.max_read} expected")
    if code != case.exit:
        raise Failure(f"exit code {code}, expected {case.exit}\n{report}")
    position = 0
    for line in case.lines:
        found = report.find(line, position)
        if found < 0:
            where = "anywhere" if line not in report else "after the previous expected line"
            raise Failure(f"not found {where}: {line!r}\n{report}")
        position = found + len(line)
    for text in case.absent:
        if text in report:
            raise Failure(f"the report mentions {text!r}\n{report}")
    if (snapshot(work / "old"), snapshot(work / "new")) != before:
        raise Failure("OLD or NEW changed")
    if case.out is None:
        expect_nothing_written(work)
    else:
        out = work / "out"
        tree = tree_files(out / case.tree) if (out / case.tree).exists() else {}
        if tree != case.out:
            raise Failure(f"OUT's tree {sorted(tree)}, expected {sorted(case.out)}")
        info = (out / "info.txt").read_bytes() if isinstance(case.info, bytes) else read_info(out / "info.txt")
        if info != case.info:
            raise Failure(f"info.txt {info!r}, expected {case.info!r}")
        check_commitment(out, case.tree, tree)
        if [p.name for p in work.iterdir() if ".partial-" in p.name]:
            raise Failure("a half-made folder is left beside OUT")
    problem = case.check(work, report) if case.check else None
    if problem:
        raise Failure(problem)


def check_usage(tool, args, work):
    make_tree(work / "old", {"a": b"1", "sub/b": b"1"})
    make_tree(work / "new", {"a": b"2", "sub/b": b"1"})
    make_tree(work / "taken", {"f": b"not a program"})
    names = {"old": work / "old", "new": work / "new", "out": work / "out", "work": work}
    code, report, _ = run(tool, [a.format(**{k: str(v) for k, v in names.items()}) for a in args])
    if code != 2 or "--help" not in report:
        raise Failure(f"exit code {code}, expected 2 with a pointer to --help\n{report}")
    expect_nothing_written(work)


def main(argv):
    if len(argv) != 1:
        print(__doc__)
        return 2
    global TOOL
    tool = TOOL = argv[0]
    results = []
    for index, case in enumerate(CASES):
        results.append((f"case {index:02d}: {case.name}", lambda w, c=case: check_case(tool, c, w)))
    for args in USAGE:
        results.append((f"usage: build {' '.join(args)}", lambda w, a=args: check_usage(tool, a, w)))
    failed = 0
    for name, test in results:
        work = Path(tempfile.mkdtemp(prefix="preflight-build-"))
        try:
            test(work)
            print(f"PASS {name}")
        except (Failure, OSError, subprocess.SubprocessError) as error:
            failed += 1
            print(f"FAIL {name}\n    " + str(error).replace("\n", "\n    "))
        finally:
            shutil.rmtree(work, ignore_errors=True)
    print(f"{len(results) - failed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
