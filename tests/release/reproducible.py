#!/usr/bin/env python3
"""The release is the same bytes from any clone: builds it twice and compares every file.

    python3 tests/release/reproducible.py [--keep]

Clones the current commit (HEAD; changes not committed are not built, and the first line says so)
into two temporary folders of different names and depths, and runs scripts/release.sh in each:
the second under another umask and time zone, and later. Both dist/ folders must hold the same
files with the same bytes; so must the archives, member by member. A difference is named with its
file and the first differing bytes; a program that holds the path of its clone is named too. Prints both builds' SHA256SUMS lines for the archive and a
closing "N passed, N failed" line. Python 3 standard library only.
"""

import argparse
import io
import os
import shutil
import subprocess
import sys
import tempfile
import time
import zipfile
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
# (folder below the temporary root, umask, TZ): the paths differ in length and depth.
BUILDS = [("one", 0o022, "UTC"), ("second/build-of-the-same-commit", 0o077, "Asia/Tokyo")]
SHOWN = 16  # bytes shown on each side of a difference


def git(*args, cwd=ROOT):
    return subprocess.run(["git", *args], cwd=cwd, check=True, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE).stdout.decode().strip()


def build(commit, folder, mask, zone, log_path):
    """Clones COMMIT into FOLDER and builds its release there, under MASK and ZONE; the time taken."""
    started = time.monotonic()
    env = dict(os.environ, TZ=zone)
    env.pop("SOURCE_DATE_EPOCH", None)
    folder.parent.mkdir(parents=True, exist_ok=True)
    with open(log_path, "wb") as log:
        for command, cwd in ((["git", "clone", "--quiet", "--no-checkout", str(ROOT), str(folder)], None),
                             (["git", "checkout", "--quiet", "--detach", commit], folder),
                             (["bash", "scripts/release.sh", "--skip-setup"], folder)):
            code = subprocess.run(command, cwd=cwd, env=env, stdout=log, stderr=subprocess.STDOUT,
                                  preexec_fn=lambda: os.umask(mask)).returncode
            if code != 0:
                tail = Path(log_path).read_text(errors="replace").splitlines()[-30:]
                raise RuntimeError(f"{' '.join(command)} failed in {folder} (exit code {code}):\n" + "\n".join(tail))
    return time.monotonic() - started


def first_difference(a, b):
    """Where two byte strings first differ, and the bytes there on both sides."""
    at = next((i for i in range(min(len(a), len(b))) if a[i] != b[i]), min(len(a), len(b)))
    start = max(0, at - SHOWN)
    return (f"first difference at byte {at} (0x{at:X}) of {len(a)} and {len(b)}:\n"
            f"    one:    {a[start:at + SHOWN].hex(' ')}\n    second: {b[start:at + SHOWN].hex(' ')}")


def zip_members(data):
    with zipfile.ZipFile(io.BytesIO(data)) as archive:
        return {info.filename: (info, archive.read(info)) for info in archive.infolist()}


def differences(dist_a, dist_b):
    """One line or block per file that differs between the two dist/ folders."""
    found = []
    names_a = sorted(p.name for p in dist_a.iterdir())
    names_b = sorted(p.name for p in dist_b.iterdir())
    if names_a != names_b:
        found.append(f"dist/ holds {names_a} in one build and {names_b} in the other")
    for name in sorted(set(names_a) & set(names_b)):
        a, b = (dist_a / name).read_bytes(), (dist_b / name).read_bytes()
        if a == b:
            continue
        found.append(f"dist/{name} differs: {first_difference(a, b)}")
        if name.endswith(".zip"):
            members_a, members_b = zip_members(a), zip_members(b)
            if sorted(members_a) != sorted(members_b):
                found.append(f"  its entries differ: {sorted(set(members_a) ^ set(members_b))}")
            for member in sorted(set(members_a) & set(members_b)):
                (info_a, data_a), (info_b, data_b) = members_a[member], members_b[member]
                if data_a != data_b:
                    found.append(f"  {member} differs: {first_difference(data_a, data_b)}")
                for field in ("date_time", "external_attr", "create_system", "compress_type"):
                    if getattr(info_a, field) != getattr(info_b, field):
                        found.append(f"  {member}: {field} {getattr(info_a, field)} and {getattr(info_b, field)}")
    return found


def build_paths(dist, clone):
    """The archive's members that hold the path of the clone they were built in."""
    zipped = next(dist.glob("*.zip")).read_bytes()
    return [f"{member} holds the build path {clone}" for member, (_, data) in sorted(zip_members(zipped).items())
            if str(clone).encode() in data]


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--keep", action="store_true", help="keep the two clones and their builds")
    args = parser.parse_args(argv)

    commit = git("rev-parse", "HEAD")
    dirty = git("status", "--porcelain", "--untracked-files=no")
    print(f"reproducible: commit {commit[:12]}" +
          (" (the work tree has changes not committed: they are not built)" if dirty else ""))
    root = Path(tempfile.mkdtemp(prefix="release-repro-"))
    failed = 0
    try:
        dists = []
        for index, (folder, mask, zone) in enumerate(BUILDS):
            if index:
                time.sleep(2)  # a later clock, whole seconds apart
            clone = root / folder
            seconds = build(commit, clone, mask, zone, root / f"build-{index + 1}.log")
            print(f"reproducible: build {index + 1} in {clone} (umask {mask:03o}, TZ={zone}): {seconds:.0f} s")
            dists.append(clone / "dist")
        for index, dist in enumerate(dists):
            sums = (dist / "SHA256SUMS").read_text(encoding="utf-8").splitlines()
            print(f"reproducible: build {index + 1}: {sums[0]}")
        found = differences(*dists)
        for dist in dists:
            found += build_paths(dist, dist.parent)
        for line in found:
            print("FAIL - " + line)
        failed = 1 if found else 0
        if not found:
            print(f"ok   - the two builds' dist/ are identical, {len(list(dists[0].iterdir()))} files")
    except (RuntimeError, OSError, subprocess.CalledProcessError) as error:
        print(f"FAIL - {error}")
        failed = 1
    finally:
        if args.keep:
            print(f"reproducible: kept {root}")
        else:
            shutil.rmtree(root, ignore_errors=True)
    print(f"{1 - failed} passed, {failed} failed")
    return failed


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
