#!/usr/bin/env python3
"""The update archive proven by extractors no one here wrote, and check reading archives.

    archive_test.py TOOL LOCALE_CACHE [--table]

OLD and NEW are made here: ASCII, Japanese and é names, a read-only file, a hidden and system
file, a file with a known time, a file deflate shrinks, one it cannot, an empty one.
  extractors   build --zip; Info-ZIP unzip, 7-Zip, bsdtar and Python's zipfile unpack it under
               en_US, ja_JP and zh_CN (UTF-8): every name and content exactly as in OUT
  same-bytes   built twice (the second time under another time zone): the same archive; pack OUT gives it again; the SHA-256 printed is the file's
  gated        built with --version-range: info.txt, update.exe and the payload at the root, and
               check on the archive with --install OLD forecasts exit code 0
  check        a table of archives: a code page 932 name without the UTF-8 flag (an error, a
               warning with --accept-unflagged-names), names that climb out or that Windows
               refuses, a gated update packed in a folder, and damaged archives (cut short, a
               wrong CRC-32), each with its report line
  hostile      a table of archives written byte by byte that extractors read otherwise than their
               central directory says: local and central records that disagree (name, flags,
               method, sizes, CRC-32), a Unicode Path field (0x7075) naming "..", records past
               the count, a symbolic link, entries sharing bytes, sizes past any update's; and a
               Unicode Path field that Info-ZIP unzip, 7-Zip and bsdtar all write by, which check
               reads as they do
  mutations    120 damaged variants of a small archive: exit code 0 or 1, no sanitizer report
  usage        pack and build --zip refuse an archive that exists, leaving nothing behind
  temporary    a check killed while it works leaves its temporary folder, and the next run removes
               it and any other of runs no longer running; a gated check copies of the game only
               what the forecast reads (it passes with 2 MiB of temporary space on an 8 MiB game);
               with the temporary folder on ramfs (no extended attributes) check runs and notes it
  put-in-place pack where renameat2(RENAME_NOREPLACE), then links too, are refused (seccomp):
               the same archive, nothing left beside it
  release      pack --release (how the tool's release is packed): any folder in one folder, Unix
               modes that say only "a program", which unzip, 7-Zip and bsdtar restore
  japanese     --lang ja: pack, check of an archive (a name that climbs out, a damaged archive) and
               build with a name the updater skips say it in Japanese, with no English line left
--table prints what each extractor restores of the attributes and times (docs/archive.md).
Python 3 standard library, the four extractors, and python3-seccomp under the system's Python;
prints one PASS/FAIL line per case.
"""

import hashlib
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import zipfile
from pathlib import Path

sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parent))
import build_test  # noqa: E402  (the stand-in PE32)

LOCALES = ["en_US.UTF-8", "ja_JP.UTF-8", "zh_CN.UTF-8"]
KNOWN_TIME = 1620284890  # 2021-05-06 07:08:10 UTC, an even second for the DOS fields
REG = ["--reg", "ArchiveSample"]


class Failure(Exception):
    pass


def run(command, env=None, cwd=None):
    result = subprocess.run([str(c) for c in command], stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env,
                            cwd=cwd, timeout=300)
    return result.returncode, result.stdout.decode("utf-8", "replace"), result.stderr.decode("utf-8", "replace")


def locale_env(cache, name):
    """The environment of a process under that locale, compiled into cache when the host lacks it."""
    env = dict(os.environ, LC_ALL=name, LANG=name)
    path = Path(cache) / name
    if not path.exists():
        path.parent.mkdir(parents=True, exist_ok=True)
        code, out, err = run(["localedef", "-i", name.split(".")[0], "-f", "UTF-8", path])
        if not path.exists():
            raise Failure(f"localedef {name}: exit code {code}\n{out}{err}")
    env["LOCPATH"] = str(cache)
    return env


def make_games(work):
    old, new = work / "old", work / "new"
    rng = random.Random(24)
    tree = {
        "readme.txt": (b"version 1.0\n", b"version 1.1\n"),
        "data/stage.dat": (b"\0" * 300, b"stage " * 4000),              # deflate shrinks it
        "data/noise.bin": (b"0", bytes(rng.getrandbits(8) for _ in range(5000))),  # it cannot
        "data/empty.txt": (b"x", b""),
        "セーブ/新機能.txt": (b"old", "新しい機能".encode("utf-8")),
        "セーブ/café.txt": (b"old", b"menu"),
        "data/readonly.txt": (b"old", b"read-only in NEW"),
        "data/hidden.sys": (b"old", b"hidden and system in NEW"),
    }
    for rel, (before, after) in tree.items():
        for root, data in ((old, before), (new, after)):
            (root / rel).parent.mkdir(parents=True, exist_ok=True)
            (root / rel).write_bytes(data)
    for rel in tree:
        os.utime(new / rel, (KNOWN_TIME, KNOWN_TIME))
    (new / "data" / "readonly.txt").chmod(0o444)
    os.setxattr(new / "data" / "hidden.sys", "user.DOSATTRIB", b"0x6")
    return old, new


def tree_of(root):
    """{relative path (bytes): contents, or None for a folder}."""
    found = {}
    for folder, dirs, files in os.walk(os.fsencode(root)):
        rel = os.path.relpath(folder, os.fsencode(root))
        for d in dirs:
            found[os.path.normpath(os.path.join(rel, d))] = None
        for f in files:
            with open(os.path.join(folder, f), "rb") as handle:
                found[os.path.normpath(os.path.join(rel, f))] = handle.read()
    return found


# Debian's 7zip package installs 7zz; p7zip-full installs 7z.
SEVEN_ZIP = shutil.which("7zz") or shutil.which("7z") or "7zz"
PYTHON_EXTRACT = "import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])"
EXTRACTORS = {
    "Info-ZIP unzip": lambda z, d: ["unzip", "-q", "-o", z, "-d", d],
    "7-Zip": lambda z, d: [SEVEN_ZIP, "x", "-y", "-bd", f"-o{d}", z],
    "bsdtar (libarchive)": lambda z, d: ["bsdtar", "-xf", z, "-C", d],
    "Python zipfile": lambda z, d: [sys.executable, "-c", PYTHON_EXTRACT, z, d],
}


def restored(extracted):
    """What an extractor kept of the attributes and the time, as a table row."""
    ro = extracted / "update-files" / "data" / "readonly.txt"
    hidden = extracted / "update-files" / "data" / "hidden.sys"
    try:
        dos = os.getxattr(hidden, "user.DOSATTRIB").decode()
    except OSError:
        dos = None
    mtime = int(os.stat(ro).st_mtime)
    time = "exact" if mtime == KNOWN_TIME else f"off by {mtime - KNOWN_TIME} s" if abs(mtime - KNOWN_TIME) < 86400 \
        else "not restored (time of unpacking)"
    folder_time = int(os.stat(extracted / "update-files" / "data").st_mtime)
    return {
        "read-only": "yes (no write permission)" if not os.stat(ro).st_mode & 0o222 else "no",
        "hidden/system": f"yes ({dos})" if dos else "no",
        "file time": time,
        "folder time": "archive's" if abs(folder_time - KNOWN_TIME) < 86400 else "time of unpacking",
    }


def case_extractors(ctx):
    expected = {os.path.join(b"Update", k): v for k, v in tree_of(ctx.out).items()}
    expected[b"Update"] = None
    rows = {}
    for locale in LOCALES:
        env = locale_env(ctx.cache, locale)
        for name, command in EXTRACTORS.items():
            dest = ctx.work / "x" / locale / name.split()[0]
            dest.mkdir(parents=True)
            code, out, err = run(command(ctx.zip, dest), env=env)
            if code != 0:
                raise Failure(f"{name} under {locale}: exit code {code}\n{out}{err}")
            got = tree_of(dest)
            if got != expected:
                wrong = sorted(set(got.items()) ^ set(expected.items()), key=str)[:6]
                raise Failure(f"{name} under {locale}: not the update folder; differing: {wrong}")
            rows[(name, locale)] = restored(dest / "Update")
    ctx.rows = rows


def case_same_bytes(ctx):
    second = ctx.work / "second.zip"
    (ctx.work / "Second").mkdir()
    # Another time zone: the DOS fields hold UTC, not the packing machine's local time.
    code, out, err = run([ctx.tool, "build", ctx.old, ctx.new, ctx.work / "Second" / "Update", "--zip", second,
                          "--updater", ctx.pe] + REG + ["--ask-protected"], env=dict(os.environ, TZ="Asia/Tokyo"))
    if code != 0:
        raise Failure(f"second build: exit code {code}\n{out}{err}")
    first = ctx.zip.read_bytes()
    if second.read_bytes() != first:
        raise Failure("built twice, the archives differ")
    digest = hashlib.sha256(first).hexdigest()
    if f"SHA-256 {digest}  update.zip" not in ctx.build_report:
        raise Failure(f"the build does not print the archive's SHA-256 {digest}\n{ctx.build_report}")
    packed = ctx.work / "packed.zip"
    code, out, err = run([ctx.tool, "pack", ctx.out, packed])
    if code != 0 or packed.read_bytes() != first:
        raise Failure(f"pack OUT: exit code {code}, same bytes as the build's: {packed.exists() and packed.read_bytes() == first}\n{out}{err}")
    with zipfile.ZipFile(ctx.zip) as z:
        infos = z.infolist()
        names = [i.filename for i in infos]
        problems = []
        if names != sorted(names, key=lambda n: n.encode()):
            problems.append(f"entries not sorted: {names}")
        for i in infos:
            if not i.flag_bits & 0x800:
                problems.append(f"{i.filename}: no UTF-8 flag")
            if i.create_system != 0:
                problems.append(f"{i.filename}: made by host {i.create_system}, not MS-DOS")
        attributes = {i.filename: i.external_attr for i in infos}
        method = {i.filename: i.compress_type for i in infos}
        for name, want in (("Update/update-files/data/readonly.txt", 0x01), ("Update/update-files/data/hidden.sys", 0x06),
                           ("Update/update-files/data/", 0x10), ("Update/update-files/data/stage.dat", 0)):
            if attributes.get(name) != want:
                problems.append(f"{name}: external attributes {attributes.get(name)}, not {want}")
        if method["Update/update-files/data/stage.dat"] != zipfile.ZIP_DEFLATED or method["Update/update-files/data/noise.bin"] != 0:
            problems.append(f"deflate where it shrinks, stored elsewhere: {method}")
        extra = z.getinfo("Update/update-files/data/stage.dat").extra
        if struct.pack("<HHBI", 0x5455, 5, 1, KNOWN_TIME) not in extra:
            problems.append(f"no extended timestamp {KNOWN_TIME} in {extra!r}")
        if z.getinfo("Update/update-files/data/stage.dat").date_time != (2021, 5, 6, 7, 8, 10):
            problems.append(f"DOS time {z.getinfo('Update/update-files/data/stage.dat').date_time}, not the UTC time")
    if problems:
        raise Failure("\n".join(problems))


def case_gated(ctx):
    for root in (ctx.old, ctx.new):
        (root / "init").mkdir(exist_ok=True)
    (ctx.old / "init" / "game.xtx").write_bytes(b"lowVersion 0\r\nmiddleVersion 0\r\nhighVersion 0\r\n")
    (ctx.new / "init" / "game.xtx").write_bytes(b"lowVersion 0\r\nmiddleVersion 1\r\nhighVersion 0\r\n")
    gated = ctx.work / "gated.zip"
    (ctx.work / "G").mkdir()
    code, out, err = run([ctx.tool, "build", ctx.old, ctx.new, ctx.work / "G" / "Update", "--zip", gated,
                          "--updater", ctx.pe, "--version-range", "100", "100", "--ask-protected"] + REG)
    if code != 0:
        raise Failure(f"gated build: exit code {code}\n{out}{err}")
    with zipfile.ZipFile(gated) as z:
        roots = sorted({n.split("/")[0] for n in z.namelist()})
    if roots != ["info.txt", "update-110", "update.exe", "update.record"]:
        raise Failure(f"the gated archive's root holds {roots}")
    code, out, err = run([ctx.tool, "check", gated, "--install", ctx.old])
    if code != 0 or "exit code 0: update applied" not in out or "unpacked over a copy of" not in out:
        raise Failure(f"check on the gated archive: exit code {code}\n{out}{err}")
    ctx.gated = gated
    # Of the game only the version lists and the update's destinations are copied: a game with an
    # 8 MiB file the update does not touch is checked with 2 MiB of temporary space.
    big = ctx.work / "old-big"
    shutil.copytree(ctx.old, big, symlinks=True)
    (big / "movie.bin").write_bytes(b"\0" * (8 << 20))
    small = ctx.work / "small-tmp"
    small.mkdir()
    if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=2m", "tmpfs", str(small)]).returncode != 0:
        raise Failure("cannot mount a 2 MiB tmpfs (the test runs as root)")
    try:
        code, out, err = run([ctx.tool, "check", gated, "--install", big], env=dict(os.environ, TMPDIR=str(small)))
        left = os.listdir(small)
    finally:
        subprocess.run(["umount", str(small)])
    if code != 0 or "exit code 0: update applied" not in out or left:
        raise Failure(f"check with 2 MiB of temporary space: exit code {code}, left {left}\n{out}{err}")


def case_temporary(ctx):
    """A run killed or stopped leaves its temporary folder; the next run removes it (and only
    folders of runs no longer running)."""
    tmp = ctx.work / "tmp"
    tmp.mkdir()
    env = dict(os.environ, TMPDIR=str(tmp))
    gone = subprocess.Popen(["true"])
    gone.wait()
    stale = tmp / f"preflight-{gone.pid}-abcdef"
    live = tmp / f"preflight-{os.getpid()}-ghijkl"
    for folder in (stale, live):
        (folder / "archive").mkdir(parents=True)
        (folder / "archive" / "x.txt").write_bytes(b"x")
    # Killed while it works: the folder it made is seen, then the process is gone.
    killed = None
    for _ in range(30):
        before = set(os.listdir(tmp))
        process = subprocess.Popen([str(ctx.tool), "check", str(ctx.gated), "--install", str(ctx.old)], env=env,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        while process.poll() is None:
            made = [n for n in set(os.listdir(tmp)) - before if n.startswith(f"preflight-{process.pid}-")]
            if made:
                process.kill()
                killed = made[0]
                break
        process.wait()
        if killed:
            break
    if killed is None:
        raise Failure("the check's temporary folder was never seen before it ended")
    code, out, err = run([ctx.tool, "check", ctx.gated, "--install", ctx.old], env=env)
    left = sorted(os.listdir(tmp))
    if code != 0 or left != [live.name]:
        raise Failure(f"after a run killed and one more: exit code {code}; left {left}, expected only {live.name} "
                      f"(killed: {killed}, stale: {stale.name})\n{err}")
    no_xattrs(ctx)


def no_xattrs(ctx):
    """A temporary folder whose file system keeps no user extended attributes (ramfs; tmpfs before
    Linux 6.6): the check still runs, with a note that hidden and system were not checked. Needs
    the right to mount, which the test command has as root; skipped with a line elsewhere."""
    mount = ctx.work / "ramfs"
    mount.mkdir()
    if subprocess.run(["mount", "-t", "ramfs", "ramfs", str(mount)], stdout=subprocess.DEVNULL,
                      stderr=subprocess.DEVNULL).returncode != 0:
        print("note: temporary: ramfs cannot be mounted here, the check without extended attributes is not run")
        return
    try:
        note = "keeps no extended attributes"
        normal = run([ctx.tool, "check", ctx.zip])
        bare = run([ctx.tool, "check", ctx.zip], env=dict(os.environ, TMPDIR=str(mount)))
        if bare[0] != normal[0] or note in normal[1] or note not in bare[1] or os.listdir(mount):
            raise Failure(f"check with its temporary folder on ramfs: exit code {bare[0]} (elsewhere {normal[0]}), "
                          f"the note {'given' if note in bare[1] else 'missing'}, left {os.listdir(mount)}\n"
                          f"{bare[1]}{bare[2]}")
    finally:
        subprocess.run(["umount", str(mount)], check=False)


def zip_with(path, entries, flag_names=True):
    """An archive of (name, bytes); a name given as bytes is written as those bytes, unflagged."""
    raw = {}
    with zipfile.ZipFile(path, "w") as z:
        for i, (name, data) in enumerate(entries):
            if isinstance(name, bytes):
                stand_in = f"{i:0{len(name)}d}"
                raw[stand_in.encode()] = name
                name = stand_in
            z.writestr(name, data)
    data = path.read_bytes()
    for stand_in, name in raw.items():
        data = data.replace(stand_in, name)
    path.write_bytes(data)


INFO = b"reg ArchiveSample\r\ndir data\r\ncopyNumber 1\r\n"


def case_check(ctx):
    cp932 = "data/新機能テスト.txt".encode("cp932")
    table = [
        # name, entries, exit code, a line of the report (stdout, else stderr)
        ("cp932 name, no flag", [("info.txt", INFO), ("update.exe", ctx.pe.read_bytes()), (cp932, b"x")], 1,
         "players outside Japan get garbled names"),
        ("cp932 name, --accept-unflagged-names", [("info.txt", INFO), ("update.exe", ctx.pe.read_bytes()),
                                                  (cp932, b"x")], 0, "players outside Japan get garbled names"),
        ("cp932 name, --strict", [("info.txt", INFO), ("update.exe", ctx.pe.read_bytes()), (cp932, b"x")], 1,
         "data/新機能テスト.txt"),
        ("climbs out", [("info.txt", INFO), ("update.exe", b"MZ"), ("../../evil.txt", b"x")], 1,
         "climb out with \"..\""),
        ("climbs out on Windows", [("info.txt", INFO), ("update.exe", b"MZ"), ("data/..\\..\\evil.txt", b"x")], 1,
         "climb out with \"..\""),
        ("Windows refuses", [("info.txt", INFO), ("update.exe", b"MZ"), ("data/a:b.txt", b"x")], 1,
         "Windows refuses"),
        ("gated in a folder", [("U/info.txt", INFO + b"versionCheck 1\r\n"), ("U/update.exe", b"MZ")], 1,
         "belong at the archive's root, not in U/"),
        ("no update.exe", [("info.txt", INFO)], 1, "no update.exe beside info.txt"),
    ]
    problems = []
    for name, entries, want, line in table:
        path = ctx.work / "check" / (name.replace(" ", "-").replace(",", "") + ".zip")
        path.parent.mkdir(exist_ok=True)
        zip_with(path, entries)
        args = [arg for arg in ("--strict", "--accept-unflagged-names") if arg in name]
        code, out, err = run([ctx.tool, "check", path] + args)
        if code != want or line not in out:
            problems.append(f"[{name}] exit code {code} (want {want}), line {line!r} missing:\n{out}{err}")
    if (ctx.work / "evil.txt").exists() or Path(tempfile.gettempdir(), "evil.txt").exists():
        problems.append("[climbs out] a file was written outside the temporary folder")
    # Damaged archives: a clear error, exit code 1.
    good = ctx.zip.read_bytes()
    stored = good.index(b"menu")  # café.txt's bytes, stored as they are
    for name, data, line in (
        ("cut short", good[: len(good) // 2], "no end of central directory record"),
        ("wrong CRC-32", good[:stored] + b"MENU" + good[stored + 4:], "CRC-32 mismatch"),
        ("not a zip", b"MZ" + b"\0" * 100, "no end of central directory record"),
    ):
        path = ctx.work / "check" / (name.replace(" ", "-") + ".zip")
        path.write_bytes(data)
        code, out, err = run([ctx.tool, "check", path])
        if code != 1 or line not in err:
            problems.append(f"[{name}] exit code {code}, {line!r} missing:\n{out}{err}")
    if problems:
        raise Failure("\n".join(problems))


def raw_zip(entries, count=None):
    """An archive written field by field. Each entry: dict(name, data) and optionally method (0 or
    8), flags, host (the high byte of "version made by"), external, extra (both headers), and
    local / central: dicts of fields that differ in that header only (name, flags, method, crc,
    csize, size, extra), and central's offset "previous": the record points at the local header
    of the entry before it; before: bytes put ahead of its local header; descriptor: a data
    descriptor (with its signature) after its data. count: the end record's entry count, if not
    the true one."""
    import zlib
    out = bytearray()
    central = bytearray()
    offset = 0
    for e in entries:
        data = e["data"]
        method = e.get("method", 8)
        body = data
        if method == 8:
            compressor = zlib.compressobj(9, zlib.DEFLATED, -15)
            body = compressor.compress(data) + compressor.flush()
        name = e["name"].encode() if isinstance(e["name"], str) else e["name"]
        fields = dict(name=name, flags=e.get("flags", 0x0800), method=method, crc=zlib.crc32(data),
                      csize=len(body), size=e.get("size", len(data)), extra=e.get("extra", b""))
        loc = dict(fields, **e.get("local", {}))
        cen = dict(fields, **e.get("central", {}))
        out += e.get("before", b"")
        previous, offset = offset, len(out)
        out += struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, loc["flags"], loc["method"], 0, 0x21, loc["crc"],
                           loc["csize"], loc["size"], len(loc["name"]), len(loc["extra"])) + loc["name"] + loc["extra"]
        out += body
        if e.get("descriptor"):
            out += struct.pack("<IIII", 0x08074B50, fields["crc"], fields["csize"], fields["size"])
        central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, (e.get("host", 0) << 8) | 20, 20, cen["flags"],
                               cen["method"], 0, 0x21, cen["crc"], cen["csize"], cen["size"], len(cen["name"]),
                               len(cen["extra"]), 0, 0, 0, e.get("external", 0),
                               previous if cen.get("offset") == "previous" else offset) + cen["name"] + cen["extra"]
    n = len(entries) if count is None else count
    return bytes(out + central + struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, n, n, len(central), len(out), 0))


def unicode_path(header_name, name):
    import zlib
    body = b"\x01" + struct.pack("<I", zlib.crc32(header_name.encode())) + name.encode()
    return struct.pack("<HH", 0x7075, len(body)) + body


# A local header and its stored data, as a streaming reader would find them anywhere.
HIDDEN_LOCAL = struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0x0800, 0, 0, 0x21, 0x885DE9BD, 6, 6, 15, 0) + \
    b"data/hidden.txt" + b"hidden"


def case_hostile(ctx):
    base = [dict(name="info.txt", data=INFO), dict(name="update.exe", data=b"MZ" + b"\0" * 64)]
    x = dict(name="data/x.txt", data=b"x" * 100)
    disagree = "its local header and the central directory disagree on"
    table = [
        ("local name differs", [dict(x, local=dict(name=b"data/y.txt"))], disagree + " its name"),
        ("local flags differ (bit 11)", [dict(x, local=dict(flags=0))], disagree + " the general-purpose flags"),
        ("local method differs", [dict(x, local=dict(method=0))], disagree + " the compression method"),
        ("local size differs", [dict(x, local=dict(size=99))], disagree + " its sizes or CRC-32"),
        ("local CRC-32 differs", [dict(x, local=dict(crc=1))], disagree + " its sizes or CRC-32"),
        ("Unicode Path field in the central record only",
         [dict(x, flags=0, central=dict(extra=unicode_path("data/x.txt", "data/z.txt")))], disagree + " its name"),
        ("records past the count", [x, dict(name="data/hidden.txt", data=b"h")],
         "the central directory holds more than the 3 entries"),
        ("a symbolic link", [dict(name="data/link", data=b"/etc/passwd", host=3, external=0o120777 << 16)],
         "a symbolic link"),
        ("entries sharing bytes", [x, dict(x, central=dict(offset="previous"))],
         "two entries share bytes"),
        ("sizes past any update's", [dict(name=f"data/big{i}.bin", data=b"", size=0xFFFFFFFE, method=8)
                                     for i in range(9)], "more than any update's"),
        # Read otherwise by the extractors themselves (docs/archive.md).
        ("a Unicode Path field naming another file beside bit 11",
         [dict(name="data/game.dll", data=b"MZ", extra=unicode_path("data/game.dll", "data/readme.txt"))],
         "names another file than its UTF-8 name"),
        ("two Unicode Path fields",
         [dict(x, flags=0, extra=unicode_path("data/x.txt", "data/a.txt") + unicode_path("data/x.txt", "data/b.txt"))],
         "more than one Unicode Path field"),
        ("a local entry hidden between entries", [x, dict(name="data/y.txt", data=b"y", before=HIDDEN_LOCAL)],
         "bytes before the central directory that no entry covers"),
        ("bytes ahead of the first entry", [dict(base[0], before=b"\0" * 64)] + base[1:] + [x],
         "bytes before the central directory that no entry covers"),
        ("stored with a data descriptor", [dict(x, method=0, flags=0x0808, descriptor=True)],
         "stored with a data descriptor"),
        ("a folder's attribute without a slash", [dict(name="data/sub", data=b"", method=0, external=0x10)],
         "its attributes say folder"),
        ("a slash with a file's mode", [dict(name="data/sub/", data=b"", method=0, host=3, external=0o100644 << 16)],
         "its attributes say file"),
        ("a symbolic link for FAT (7-Zip makes it)",
         [dict(name="data/link", data=b"/etc/passwd", host=0, external=0o120777 << 16)], "a symbolic link"),
        ("a symbolic link for Atari (Info-ZIP makes it)",
         [dict(name="data/link", data=b"/etc/passwd", host=5, external=0o120777 << 16)], "a symbolic link"),
    ]
    problems = []
    for name, extra_entries, line in table:
        entries = extra_entries if extra_entries[0]["name"] == "info.txt" else base + extra_entries
        count = 3 if name == "records past the count" else None
        data = raw_zip(entries, count)
        path = ctx.work / "hostile" / (name.replace(" ", "-").replace("'", "").replace("(", "").replace(")", "") + ".zip")
        path.parent.mkdir(exist_ok=True)
        path.write_bytes(data)
        code, out, err = run([ctx.tool, "check", path])
        if code != 1 or line not in out + err:
            problems.append(f"[{name}] exit code {code} (want 1), {line!r} missing:\n{out}{err}")

    # A comment holding an end record's signature: Python's zipfile takes the last signature (here an
    # empty archive), the tool the record whose comment reaches the file's end; read two ways, refused.
    fake = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 0, 0, 0, 0, 0) + b"!"
    commented = raw_zip(base + [x])[:-2] + struct.pack("<H", len(fake)) + fake
    path = ctx.work / "hostile" / "end-signature-in-comment.zip"
    path.write_bytes(commented)
    code, out, err = run([ctx.tool, "check", path])
    if code != 1 or "comment holds" not in out + err:
        problems.append(f"[an end record's signature in the comment] exit code {code} (want 1):\n{out}{err}")

    # A name extractors take from the Unicode Path field: climbing out is refused, and a good one
    # is the name check reads, as Info-ZIP unzip, 7-Zip and bsdtar write it.
    climbs = raw_zip(base + [dict(x, flags=0, extra=unicode_path("data/x.txt", "../../evil.txt"))])
    path = ctx.work / "hostile" / "unicode-path-climbs.zip"
    path.write_bytes(climbs)
    code, out, err = run([ctx.tool, "check", path])
    if code != 1 or "climb out" not in out:
        problems.append(f"[Unicode Path field climbing out] exit code {code}:\n{out}{err}")
    # Without bit 11 the name is unflagged all the same: Windows' own extractor is not known to read
    # the field.
    named = raw_zip(base + [dict(x, flags=0, extra=unicode_path("data/x.txt", "data/データ.txt"))])
    path = ctx.work / "hostile" / "unicode-path.zip"
    path.write_bytes(named)
    code, out, err = run([ctx.tool, "check", path])
    if code != 1 or "not marked as UTF-8" not in out:
        problems.append(f"[Unicode Path field without bit 11] check: exit code {code} (want 1):\n{out}{err}")
    code, out, err = run([ctx.tool, "check", path, "--accept-unflagged-names"])
    if code != 0 or "data\\データ.txt" not in out:
        problems.append(f"[Unicode Path field] check: exit code {code}, data\\データ.txt not in the plan:\n{out}{err}")
    # A deflated entry with a data descriptor (as a zip written to a pipe has) is read.
    streamed = raw_zip(base + [dict(x, flags=0x0808, descriptor=True)])
    path_streamed = ctx.work / "hostile" / "descriptor.zip"
    path_streamed.write_bytes(streamed)
    code, out, err = run([ctx.tool, "check", path_streamed])
    if code != 0:
        problems.append(f"[deflated with a data descriptor] exit code {code}:\n{out}{err}")
    env = dict(os.environ, LC_ALL="en_US.UTF-8", LOCPATH=str(ctx.cache))
    for extractor in ("Info-ZIP unzip", "7-Zip", "bsdtar (libarchive)"):
        target = ctx.work / "hostile" / ("by-" + extractor.split()[0])
        target.mkdir()
        result = subprocess.run([str(a) for a in EXTRACTORS[extractor](path, target)], stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, env=env)
        made = sorted(str(p.relative_to(target)) for p in target.rglob("*") if p.is_file())
        if "data/データ.txt" not in made:
            problems.append(f"[Unicode Path field] {extractor} (exit {result.returncode}) wrote {made}")
    if problems:
        raise Failure("\n".join(problems))


def case_mutations(ctx):
    """Damaged archives of every kind: a clear answer (exit code 0 or 1), never a crash or a read
    outside the file (the host build runs with AddressSanitizer and UBSan)."""
    seed = ctx.work / "mutations" / "seed.zip"
    seed.parent.mkdir()
    zip_with(seed, [("info.txt", INFO), ("update.exe", ctx.pe.read_bytes()), ("data/a.txt", b"text " * 200)])
    good = seed.read_bytes()
    rng = random.Random(2024)
    problems = []
    for i in range(120):
        data = bytearray(good)
        kind = i % 3
        if kind == 0:  # bytes changed anywhere, the directory and the headers included
            for _ in range(rng.randint(1, 4)):
                data[rng.randrange(len(data))] = rng.randrange(256)
        elif kind == 1:  # a length or offset field of the directory made large
            at = data.rfind(b"PK\x01\x02") if rng.random() < 0.5 else data.rfind(b"PK\x05\x06")
            at += rng.randrange(8, 30)
            data[at:at + 2] = bytes([0xFF, rng.randrange(256)])
        else:  # cut, or bytes inserted
            at = rng.randrange(len(data))
            data = data[:at] + (bytes(rng.randrange(256) for _ in range(rng.randint(1, 40))) if rng.random() < 0.5 else b"") + data[at + rng.randint(0, 60):]
        path = ctx.work / "mutations" / f"{i}.zip"
        path.write_bytes(bytes(data))
        code, out, err = run([ctx.tool, "check", path])
        if code not in (0, 1) or "Sanitizer" in err or "runtime error" in err:
            problems.append(f"[mutation {i}] exit code {code}\n{err[-2000:]}")
    if problems:
        raise Failure("\n".join(problems[:5]))


# Runs a command with some system calls refused with an errno, as a file system that lacks them
# refuses them: Debian's python3-seccomp, which belongs to the system's Python.
REFUSING = """import errno, os, sys, seccomp
rules = seccomp.SyscallFilter(defaction=seccomp.ALLOW)
for call in sys.argv[2].split(","):
    name, error = call.split("=")
    rules.add_rule(seccomp.ERRNO(getattr(errno, error)), name)
rules.load()
os.execv(sys.argv[1], sys.argv[1:2] + sys.argv[3:])
"""


def case_put_in_place(ctx):
    """The archive is put in place without replacing anything where renameat2(RENAME_NOREPLACE)
    is missing (old kernels, some FUSE file systems) and where links are too (vfat, exFAT, many
    CIFS mounts): the same archive, nothing left beside it."""
    expected = ctx.zip.read_bytes()
    problems = []
    for refused in ("renameat2=ENOSYS", "renameat2=EINVAL,link=EPERM,linkat=EPERM"):
        folder = ctx.work / "in-place" / refused.replace(",", "+")
        folder.mkdir(parents=True)
        code, out, err = run(["/usr/bin/python3", "-c", REFUSING, ctx.tool, refused, "pack", ctx.out,
                              folder / "update.zip"])
        left = sorted(os.listdir(folder))
        if code != 0 or left != ["update.zip"] or (folder / "update.zip").read_bytes() != expected:
            problems.append(f"with {refused} refused: exit code {code}, the folder holds {left}\n{out}{err}")
    if problems:
        raise Failure("\n".join(problems))


def case_usage(ctx):
    taken = ctx.work / "taken.zip"
    taken.write_bytes(b"mine")
    code, _, err = run([ctx.tool, "pack", ctx.out, taken])
    problems = [] if code == 2 and taken.read_bytes() == b"mine" else [f"pack over a file: exit code {code}\n{err}"]
    (ctx.work / "U").mkdir()
    code, _, err = run([ctx.tool, "build", ctx.old, ctx.new, ctx.work / "U" / "Out", "--zip", taken,
                        "--updater", ctx.pe] + REG)
    if code != 2 or taken.read_bytes() != b"mine" or os.listdir(ctx.work / "U"):
        problems.append(f"build --zip over a file: exit code {code}, left {os.listdir(ctx.work / 'U')}\n{err}")
    if problems:
        raise Failure("\n".join(problems))


def case_release(ctx):
    """pack --release: any folder, in one folder named like it, each entry made on Unix with a mode
    that says only whether it is a program; Info-ZIP, 7-Zip and bsdtar unpack the program runnable."""
    folder = ctx.work / "tool-1.0"
    (folder / "docs").mkdir(parents=True)
    (folder / "tool").write_bytes(b"#!/bin/sh\necho tool\n")
    (folder / "tool").chmod(0o700)  # a umask of 077: the archive still says only "a program"
    (folder / "docs" / "read.txt").write_bytes(b"read me\n" * 50)
    (folder / "docs" / "read.txt").chmod(0o600)
    (folder / "docs" / "fixed.txt").write_bytes(b"fixed\n")
    (folder / "docs" / "fixed.txt").chmod(0o444)
    # Larger than what the writer deflates in memory: written as it is deflated, then stored over.
    big = random.Random(7).randbytes(17 << 20)
    (folder / "big.bin").write_bytes(big)
    packed = ctx.work / "tool.zip"
    code, out, err = run([ctx.tool, "pack", folder, packed])
    problems = [] if code == 2 and not packed.exists() else [f"pack without --release of no update: exit code {code}"]
    code, out, err = run([ctx.tool, "pack", "--release", folder, packed])
    if code != 0:
        raise Failure(f"pack --release: exit code {code}\n{out}{err}")
    with zipfile.ZipFile(packed) as z:
        modes = {i.filename: (i.create_system, i.external_attr >> 16, i.external_attr & 0xFF) for i in z.infolist()}
    want = {"tool-1.0/": (3, 0o40755, 0x10), "tool-1.0/docs/": (3, 0o40755, 0x10),
            "tool-1.0/big.bin": (3, 0o100644, 0), "tool-1.0/docs/fixed.txt": (3, 0o100444, 0x01), "tool-1.0/docs/read.txt": (3, 0o100644, 0),
            "tool-1.0/tool": (3, 0o100755, 0)}
    if modes != want:
        problems.append(f"entries (host, Unix mode, DOS byte): {modes}, not {want}")
    for name in ("Info-ZIP unzip", "7-Zip", "bsdtar (libarchive)"):
        dest = ctx.work / "release-x" / name.split()[0]
        dest.mkdir(parents=True)
        code, out, err = run(EXTRACTORS[name](packed, dest))
        tool, doc = dest / "tool-1.0" / "tool", dest / "tool-1.0" / "docs" / "read.txt"
        if (dest / "tool-1.0" / "big.bin").read_bytes() != big:
            problems.append(f"{name}: big.bin (17 MiB, stored) does not come out as packed")
        if code != 0 or not os.access(tool, os.X_OK) or doc.stat().st_mode & 0o111:
            problems.append(f"{name}: exit code {code}, the program runnable: {os.access(tool, os.X_OK)}, "
                            f"the document's mode {oct(doc.stat().st_mode)}\n{out}{err}")
    if problems:
        raise Failure("\n".join(problems))


def case_japanese(ctx):
    """The archive's own lines in Japanese: pack's layout and result, check's findings on names
    and on a damaged archive, the comparison's reason for a file build cannot deliver."""
    problems = []

    def expect(what, command, code, lines, stream=0):
        result = run(command + ["--lang", "ja"])
        text = result[1 + stream]
        missing = [line for line in lines if line not in text]
        english = [word for word in ("layout", "Result", "ERROR", "entries", "cannot", "names are") if word in text]
        if result[0] != code or missing or english:
            problems.append(f"[{what}] exit code {result[0]} (want {code}), missing {missing}, English {english}:\n"
                            f"{result[1]}{result[2]}")

    expect("pack", [ctx.tool, "pack", ctx.out, ctx.work / "ja.zip"], 0, [
        "preflight pack: ", " に詰めます",
        "  構成: すべてをフォルダー Update/ に入れます。どこに展開してもよく、そこから実行するものです",
        "  ファイル 11 個、フォルダー 4 個、",
        f"結果: {ctx.work / 'ja.zip'} にできました"])
    climbs = ctx.work / "ja-climbs.zip"
    zip_with(climbs, [("info.txt", INFO), ("update.exe", b"MZ"), ("../../evil.txt", b"x")])
    expect("check, a name climbing out", [ctx.tool, "check", climbs], 1, [
        "  エントリー 3 個、そのうち名前に UTF-8 のしるしがあるもの 0 個",
        "  アップデートフォルダーは zip のルートです",
        "1 個の名前が、空か、絶対パスか、「..」で外に出ます。展開ソフトは拒否するか、展開先の外に書き出します"
        "（確認からは外します）:\n      ../../evil.txt"])
    cut = ctx.work / "ja-cut.zip"
    cut.write_bytes(ctx.zip.read_bytes()[:200])
    expect("check, cut short", [ctx.tool, "check", cut], 1, [
        f"preflight: {cut}: セントラルディレクトリーの終端レコードがありません。zip でないか、途中で切れています"], 1)
    new = ctx.work / "ja-new"
    shutil.copytree(ctx.new, new)
    (new / "data" / ".secret").write_bytes(b"s")
    (ctx.work / "ja-out").mkdir()
    expect("build, a dot name", [ctx.tool, "build", ctx.old, new, ctx.work / "ja-out" / "Update", "--updater", ctx.pe,
                                 "--ask-protected"] + REG, 1, [
        "「data/.secret」: 名前がドットで始まっています。update.exe はこのような名前をコピーしません"
        "（届けられないファイル: 1 個）\n      data/.secret",
        "NEW のそれらのファイルの名前を、Windows で使えて互いに区別でき、ドットで始まらない名前に変えてください"])
    if problems:
        raise Failure("\n".join(problems))


class Context:
    pass


def main(argv):
    if len(argv) < 2:
        print(__doc__)
        return 2
    ctx = Context()
    ctx.tool, ctx.cache = Path(argv[0]).resolve(), Path(argv[1]).resolve()
    with tempfile.TemporaryDirectory(prefix="archive-test-") as work:
        ctx.work = Path(work)
        ctx.pe = ctx.work / "update.exe"
        ctx.pe.write_bytes(build_test.PE32)
        ctx.old, ctx.new = make_games(ctx.work)
        (ctx.work / "First").mkdir()
        ctx.out = ctx.work / "First" / "Update"
        ctx.zip = ctx.work / "update.zip"
        code, out, err = run([ctx.tool, "build", ctx.old, ctx.new, ctx.out, "--zip", ctx.zip, "--updater", ctx.pe]
                             + REG + ["--ask-protected"])
        ctx.build_report = out
        if code != 0:
            print(f"FAIL build: exit code {code}\n{out}{err}")
            return 1
        failed = 0
        cases = (("extractors", case_extractors), ("same-bytes", case_same_bytes), ("check", case_check),
                 ("hostile", case_hostile), ("mutations", case_mutations), ("usage", case_usage),
                 ("gated", case_gated), ("temporary", case_temporary), ("release", case_release),
                 ("put-in-place", case_put_in_place), ("japanese", case_japanese))
        for name, case in cases:
            try:
                case(ctx)
                print(f"PASS {name}")
            except Failure as error:
                failed += 1
                print(f"FAIL {name}: {error}")
        if "--table" in argv and hasattr(ctx, "rows"):
            columns = ["read-only", "hidden/system", "file time", "folder time"]
            print("| extractor | locale | " + " | ".join(columns) + " |")
            print("|---" * (len(columns) + 2) + "|")
            for (name, locale), row in sorted(ctx.rows.items()):
                print(f"| {name} | {locale} | " + " | ".join(row[c] for c in columns) + " |")
    print(f"{len(cases) - failed} of {len(cases)} passed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
