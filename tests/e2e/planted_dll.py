#!/usr/bin/env python3
"""Measures which DLLs planted beside update.exe Wine loads into it during an ordinary update.

    python3 tests/e2e/planted_dll.py [--build-dir DIR] [--arch auto|win32|win64] [--exe UPDATE_EXE] [--keep]

A player's downloads folder is modelled by a folder holding update.exe, info.txt and the update,
with a marker DLL (planted/marker.c) copied in under one of the names below. The DLL load order
for those names is set to "native, then builtin" (WINEDLLOVERRIDES), which imitates Windows'
search for DLLs that are not KnownDLLs: the program's folder comes first. The driver then plays
an ordinary run (confirmation, copy, report). When the marker is loaded, its DllMain writes
"<name>.loaded" beside it naming the program that loaded it, and declines to stay. One run per
name, so that a DLL that ends the run early does not hide the others.

This is a measurement, not a test: Wine maps the dependencies of its own DLLs from the program's
folder whatever the program asks, so a run under Wine cannot show the protection Windows gives.
The result is recorded in docs/security.md. --exe measures another build of update.exe (of the
same architecture), e.g. one from before the DLL search was restricted. Exits 0 when every run
could be made, whatever was loaded.
"""

import argparse
import shutil
import subprocess
import sys
import time
from pathlib import Path

sys.dont_write_bytecode = True  # keep the source tree free of caches
sys.path.insert(0, str(Path(__file__).resolve().parent))
import harness  # noqa: E402

NAMES = ["version.dll", "uxtheme.dll", "imm32.dll", "sechost.dll"]
OVERRIDES = ",".join(Path(n).stem for n in NAMES) + "=n,b"
COMPILERS = {"win32": "i686-w64-mingw32-gcc", "win64": "x86_64-w64-mingw32-gcc"}
MARKER_SOURCE = Path(__file__).resolve().parent / "planted" / "marker.c"


def build_marker(arch, out):
    subprocess.run([COMPILERS[arch], "-shared", "-Wall", "-Wextra", "-Werror", "-O2", "-s", "-static-libgcc",
                    "-o", str(out), str(MARKER_SOURCE)], check=True)
    return out


def measure(session, build_dir, exe, marker, name, index):
    """Plants marker as name beside a copy of exe, plays an update; returns a line of result."""
    folder = session.root / "downloads" / Path(name).stem
    (folder / "upd").mkdir(parents=True)
    shutil.copy(exe, folder / "update.exe")
    shutil.copy(marker, folder / name)
    (folder / "upd" / "a.txt").write_bytes(b"new a\r\n")
    (folder / "info.txt").write_bytes(f"reg PLANTED{index}\r\ndir upd\r\nresult on\r\n".encode("cp932"))
    install_host = session.drive_c / "games" / f"planted{index}"
    install_host.mkdir(parents=True)
    (install_host / "a.txt").write_bytes(b"old a\r\n")

    scenario = folder.parent / f"{Path(name).stem}.scenario.txt"
    harness.write_scenario(scenario, harness.scenario_head(
        folder / "update.exe", folder, 60000, ("HKLM", f"Software\\kiv\\PLANTED{index}", f"C:\\games\\planted{index}"))
        + [["box", "OK"], ["box", "OK"]])
    overrides = session.env()["WINEDLLOVERRIDES"] + ";" + OVERRIDES
    _, events = harness.run_driver(session, build_dir, scenario, scenario.with_suffix(".jsonl"), 60000,
                                   env={"WINEDLLOVERRIDES": overrides})
    boxes = [e["caption"] for e in events if e["ev"] == "box" and e["proc"] == 0]
    exits = [e["code"] for e in events if e["ev"] == "exit" and e["proc"] == 0]
    copied = (install_host / "a.txt").read_bytes() == b"new a\r\n"
    run = (f"exit code {exits[0] if exits else 'none (killed at the deadline)'}, boxes {boxes}, "
           f"file {'copied' if copied else 'not copied'}")
    marker_file = folder / (name + ".loaded")
    if marker_file.exists():
        program = marker_file.read_bytes().decode("cp932", "replace")
        return True, f"LOADED     {name}: its DllMain ran in {program}; run: {run}"
    return False, f"not loaded {name}; run: {run}"


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build-dir", help='build directory of the chosen preset ("{arch}" stands for '
                        'win32 or win64); default build/e2e-<arch>')
    parser.add_argument("--arch", choices=["auto", "win32", "win64"], default="auto")
    parser.add_argument("--exe", help="the update.exe to measure (default: the one built)")
    parser.add_argument("--keep", action="store_true", help="keep the prefix and the folders")
    args = parser.parse_args()

    started = time.monotonic()
    arch, why = harness.choose_arch(args.arch)
    print(f"planted_dll: {arch}: {why}", flush=True)
    build_dir = harness.build(arch, args.build_dir, log=lambda m: print(f"planted_dll: {m}", flush=True))
    exe = Path(args.exe).resolve() if args.exe else build_dir / "update.exe"
    print(f"planted_dll: measuring {exe}, overrides {OVERRIDES}", flush=True)
    loaded = []
    with harness.suite_session(arch, "planted_dll", keep=args.keep) as session:
        marker = build_marker(arch, session.root / "marker.dll")
        for index, name in enumerate(NAMES):
            was_loaded, line = measure(session, build_dir, exe, marker, name, index)
            print(line, flush=True)
            if was_loaded:
                loaded.append(name)
    print(f"planted_dll: {arch}, {time.monotonic() - started:.1f} s in all")
    print(f"loaded into the updater: {', '.join(loaded) or 'none'}; not loaded: "
          f"{', '.join(n for n in NAMES if n not in loaded) or 'none'}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
