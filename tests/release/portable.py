#!/usr/bin/env python3
"""The release's Linux tool starts on any x86-64 Linux, old distributions included.

    python3 tests/release/portable.py [--keep]

Builds the release's Linux preflight from this work tree (the release-linux preset, in a temporary
folder) and checks that it is linked statically (no interpreter, no library named, so no glibc
version asked of the system), that its ABI note asks for no kernel newer than 3.10 (the kernel of
the oldest glibc 2.17 distributions), and that in a root holding nothing but itself, update.exe and
an empty /tmp (no C library, no iconv modules, no /etc, no /proc) it prints its version, builds an
update from a small OLD and NEW with Japanese names, and checks it under code pages 932 and 1252.
Needs root for chroot (or a user namespace). Prints a closing "N passed, N failed" line. Python 3
standard library only.
"""

import argparse
import os
import shutil
import struct
import subprocess
import sys
import tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
UPDATER = ROOT / "build" / "win32" / "update.exe"
OLDEST_KERNEL = (3, 10, 0)
PT_DYNAMIC, PT_INTERP, PT_NOTE = 2, 3, 4
NT_GNU_ABI_TAG = 1


def program_headers(data):
    """(type, offset, size) of each program header of a 64-bit little-endian ELF file."""
    if data[:4] != b"\x7fELF" or data[4] != 2 or data[5] != 1:
        raise ValueError("not a 64-bit little-endian ELF file")
    phoff, = struct.unpack_from("<Q", data, 0x20)
    phentsize, phnum = struct.unpack_from("<HH", data, 0x36)
    for i in range(phnum):
        kind, _, offset = struct.unpack_from("<IIQ", data, phoff + i * phentsize)
        size, = struct.unpack_from("<Q", data, phoff + i * phentsize + 0x20)
        yield kind, offset, size


def abi_kernel(data, offset, size):
    """The oldest kernel a GNU ABI tag note in the segment asks for, or None."""
    end = offset + size
    while offset + 12 <= end:
        namesz, descsz, kind = struct.unpack_from("<III", data, offset)
        name = data[offset + 12:offset + 12 + namesz]
        desc = offset + 12 + (namesz + 3) // 4 * 4
        if kind == NT_GNU_ABI_TAG and name == b"GNU\0" and descsz >= 16:
            return struct.unpack_from("<III", data, desc + 4)
        offset = desc + (descsz + 3) // 4 * 4
    return None


def linking_problems(tool):
    data = tool.read_bytes()
    kinds = {}
    kernel = None
    for kind, offset, size in program_headers(data):
        kinds[kind] = True
        if kind == PT_NOTE:
            kernel = abi_kernel(data, offset, size) or kernel
    problems = []
    if PT_INTERP in kinds:
        problems.append("the tool names a dynamic loader: it needs the system's C library")
    if PT_DYNAMIC in kinds:
        problems.append("the tool has a dynamic section: it names libraries the system must hold")
    if kernel is None:
        problems.append("the tool carries no GNU ABI tag: the oldest kernel it runs on is unknown")
    elif kernel > OLDEST_KERNEL:
        problems.append(f"the tool asks for kernel {'.'.join(map(str, kernel))}, newer than "
                        f"{'.'.join(map(str, OLDEST_KERNEL))}")
    return problems


def in_empty_root(root, *args):
    """Runs the tool in ROOT as its root; (exit code, output)."""
    chroot = shutil.which("chroot", path=os.environ.get("PATH", "") + ":/usr/sbin:/sbin") or "chroot"
    prefix = [chroot, str(root)] if os.geteuid() == 0 else ["unshare", "-r", chroot, str(root)]
    done = subprocess.run(prefix + ["/preflight", *args], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          env={"PATH": "/", "LANG": "C"}, timeout=120)
    return done.returncode, done.stdout.decode(errors="replace")


def root_problems(tool, root):
    root.mkdir()
    shutil.copy2(tool, root / "preflight")
    shutil.copy2(UPDATER, root / "update.exe")
    (root / "tmp").mkdir(mode=0o1777)
    os.chmod(root / "tmp", 0o1777)
    for side, text in (("old", "1.0"), ("new", "2.0")):
        (root / side / "データ").mkdir(parents=True)
        (root / side / "データ" / "セーブ.txt").write_text(text)
        (root / side / "readme.txt").write_text("game " + text)
    steps = [
        (["--version"], "preflight "),
        (["build", "/old", "/new", "/out", "--reg", "PortableGame", "--updater", "/update.exe"], "Result: ready in /out"),
        (["check", "/out", "--install", "/old"], "Result: nothing would fail"),
        (["check", "/out", "--install", "/old", "--code-page", "1252"], "Result: nothing would fail"),
    ]
    problems = []
    for args, expected in steps:
        code, output = in_empty_root(root, *args)
        if code != 0 or expected not in output:
            problems.append(f"preflight {' '.join(args)} in an empty root: exit code {code}, "
                            f"expected {expected!r} in:\n{output}")
            break
    return problems


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--keep", action="store_true", help="keep the temporary folder")
    options = parser.parse_args(argv)
    if not UPDATER.is_file():
        print(f"portable: {UPDATER} is missing: cmake --build --preset win32", file=sys.stderr)
        return 2
    work = Path(tempfile.mkdtemp(prefix="portable-"))
    problems = []
    try:
        build = work / "build"
        for command in (["cmake", "--preset", "release-linux", "-B", str(build)],
                        ["cmake", "--build", str(build), "-j2", "--target", "preflight"]):
            done = subprocess.run(command, cwd=ROOT, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
            if done.returncode != 0:
                print(done.stdout.decode(errors="replace"), file=sys.stderr)
                problems.append(f"{' '.join(command)} failed with exit code {done.returncode}")
                break
        else:
            tool = build / "tools" / "preflight" / "preflight"
            problems += linking_problems(tool)
            if not problems:
                problems += root_problems(tool, work / "root")
    finally:
        if options.keep:
            print(f"kept {work}")
        else:
            shutil.rmtree(work, ignore_errors=True)
    for problem in problems:
        print("FAIL:", problem)
    print(f"{0 if problems else 1} passed, {1 if problems else 0} failed")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
