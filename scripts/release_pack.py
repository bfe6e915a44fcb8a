#!/usr/bin/env python3
"""Packs the release from the release builds: dist/<name>-<version>.zip and dist/SHA256SUMS.

    python3 scripts/release_pack.py [--sign-cert FILE --sign-key FILE [--sign-pass FILE]] [--out DIR]

Run by scripts/release.sh after it has built build/release-win32 and build/release-linux, with
SOURCE_DATE_EPOCH set to the commit's date. The archive, written by the Linux tool just built
(preflight pack --release: the project has one archive writer), depends on nothing but the files packed
and that date: entries sorted, each with the same time and a mode that says only whether it is a
program. With a certificate and key, preflight.exe is signed through osslsigncode, verified, and
shown to differ from the build only by its signature; SHA256SUMS then also gives the unsigned
build's sum, which a build of the same commit reproduces. update.exe is never signed here: as
released it is committed to no update, and a signed updater without a record would accept any
payload under the release's name; the publisher's builder commits it to each update and signs it
with the publisher's key.
Python 3 standard library only.
"""

import argparse
import hashlib
import os
import shutil
import struct
import subprocess
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
NAME = "game-updater"
WIN32 = ROOT / "build" / "release-win32"
LINUX = ROOT / "build" / "release-linux"
STAGE_ROOT = ROOT / "build" / "release-stage"
DIST = ROOT / "dist"
SIGNED = ("preflight.exe",)
ZIP_EPOCH_MIN = 315532800  # 1980-01-01, the earliest time a zip entry can hold


class ReleaseError(Exception):
    pass


def run(command, **kwargs):
    result = subprocess.run([str(c) for c in command], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, **kwargs)
    return result.returncode, result.stdout.decode("utf-8", "replace")


def contents():
    """(path in the archive, source file, is a program), sorted by path."""
    files = [
        ("update.exe", WIN32 / "update.exe", True),
        ("preflight.exe", WIN32 / "tools" / "preflight" / "preflight.exe", True),
        ("preflight", LINUX / "tools" / "preflight" / "preflight", True),
        ("tryout.sh", ROOT / "tools" / "tryout" / "tryout.sh", True),
        ("LICENSE", ROOT / "LICENSE", False),
        ("THIRD_PARTY_NOTICES.txt", ROOT / "THIRD_PARTY_NOTICES.txt", False),
        ("README.txt", ROOT / "docs" / "release-readme.txt", False),
        ("docs/publishing.ja.md", ROOT / "docs" / "publishing.ja.md", False),
        ("docs/players.ja.txt", ROOT / "docs" / "players.ja.txt", False),
        ("TOOLCHAIN.txt", ROOT / "build" / "release-toolchain.txt", False),
    ]
    # The examples as committed (the update and the sample game it updates): a file left in the
    # folders by hand stays out of the release.
    code, listing = run(["git", "ls-files", "-z", "examples/update", "examples/game"], cwd=ROOT)
    if code != 0 or not listing:
        raise ReleaseError("git ls-files examples failed: " + listing)
    for path in listing.split("\0"):
        if path:
            files.append((path, ROOT / path, False))
    for _, source, _ in files:
        if not source.is_file():
            raise ReleaseError(f"{source} is missing: build it first (bash scripts/release.sh)")
    return sorted(files)


def check_programs(stage, version, epoch):
    """The programs about to ship carry the version, the commit's date as their PE time stamp, and
    pass the built-file checks."""
    for program, kind in (("update.exe", "updater"), ("preflight.exe", "preflight")):
        code, out = run([sys.executable, ROOT / "tests" / "exe" / "check_exe.py", "--program", kind,
                         "--version", version, stage / program])
        if code != 0:
            raise ReleaseError(f"the built-file checks fail on {program}:\n{out}")
        data = (stage / program).read_bytes()
        stamp = struct.unpack_from("<I", data, struct.unpack_from("<I", data, 0x3C)[0] + 8)[0]
        if stamp != epoch & 0xFFFFFFFF:
            raise ReleaseError(f"{program}: PE time stamp {stamp}, not SOURCE_DATE_EPOCH {epoch}: the linker "
                               "did not take it (binutils ld does; another may need --no-insert-timestamp)")
    code, out = run([stage / "preflight", "--version"])
    licence = (ROOT / "LICENSE").read_text(encoding="utf-8")
    if (code, out) != (0, f"preflight {version}\n\n{licence}"):
        raise ReleaseError(f"preflight --version: exit code {code}, {out[:200]!r}; expected preflight {version} "
                           "and the licence")


def sign(stage, args):
    """Signs the Windows programs in stage; returns {program: sha256 of the unsigned build}."""
    unsigned = {}
    for program in SIGNED:
        path = stage / program
        signed = path.with_name(program + ".signed")
        back = path.with_name(program + ".unsigned")
        command = ["osslsigncode", "sign", "-h", "sha256", "-certs", args.sign_cert, "-key", args.sign_key]
        if args.sign_pass:
            command += ["-readpass", args.sign_pass]
        code, out = run(command + ["-in", path, "-out", signed])
        if code != 0:
            raise ReleaseError(f"osslsigncode sign {program} failed:\n{out}")
        # Trusted through the certificate given (it may carry its chain), else the system's CAs.
        code, out = run(["osslsigncode", "verify", "-CAfile", args.sign_cert, "-in", signed])
        if code != 0:
            code, out = run(["osslsigncode", "verify", "-in", signed])
        if code != 0:
            raise ReleaseError(f"osslsigncode verify {program} failed:\n{out}")
        # What anyone can check: without its signature the file is the build, byte for byte.
        code, out = run(["osslsigncode", "remove-signature", "-in", signed, "-out", back])
        if code != 0 or back.read_bytes() != path.read_bytes():
            raise ReleaseError(f"{program} without its signature is not the build it was made from\n{out}")
        unsigned[program] = sha256(path)
        back.unlink()
        signed.replace(path)
        print(f"release: signed and verified {program}")
    return unsigned


def sha256(path):
    return hashlib.sha256(Path(path).read_bytes()).hexdigest()


def write_zip(zip_path, stage, files, epoch):
    """The archive, written by the release's own Linux tool (preflight pack --release): the update
    archive's rules, with each entry's Unix mode, so that the Linux tool unpacks runnable. What it
    packs says only what the release should: every file the commit's time, the programs
    executable, the rest not (whatever the umask made of them)."""
    when = max(epoch, ZIP_EPOCH_MIN)
    for arcname, _, program in files:
        (stage / arcname).chmod(0o755 if program else 0o644)
        os.utime(stage / arcname, (when, when))
    if zip_path.exists():
        zip_path.unlink()
    code, out = run([LINUX / "tools" / "preflight" / "preflight", "pack", "--release", stage, zip_path])
    if code != 0:
        raise ReleaseError(f"preflight pack --release failed:\n{out}")


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--sign-cert")
    parser.add_argument("--sign-key")
    parser.add_argument("--sign-pass")
    parser.add_argument("--out", default=str(DIST), help="where the archive and SHA256SUMS go (dist/)")
    args = parser.parse_args(argv)
    if bool(args.sign_cert) != bool(args.sign_key) or (args.sign_pass and not args.sign_cert):
        parser.error("--sign-cert and --sign-key go together (--sign-pass with them)")
    if "SOURCE_DATE_EPOCH" not in os.environ:
        parser.error("SOURCE_DATE_EPOCH is not set: run scripts/release.sh")
    epoch = int(os.environ["SOURCE_DATE_EPOCH"])
    version = (ROOT / "VERSION").read_text(encoding="utf-8").strip()
    folder = f"{NAME}-{version}"

    try:
        files = contents()
        # The folder's name is the archive's one folder.
        shutil.rmtree(STAGE_ROOT, ignore_errors=True)
        stage = STAGE_ROOT / folder
        for arcname, source, _ in files:
            (stage / arcname).parent.mkdir(parents=True, exist_ok=True)
            shutil.copyfile(source, stage / arcname)
        (stage / "preflight").chmod(0o755)
        check_programs(stage, version, epoch)
        unsigned = sign(stage, args) if args.sign_cert else {}

        dist = Path(args.out)
        dist.mkdir(parents=True, exist_ok=True)
        zip_path = dist / f"{folder}.zip"
        write_zip(zip_path, stage, files, epoch)
        lines = [f"{sha256(zip_path)}  {zip_path.name}"]
        lines += [f"{sha256(stage / arcname)}  {folder}/{arcname}" for arcname, _, _ in files]
        if unsigned:
            lines += ["# Signed (Authenticode): " + ", ".join(f"{folder}/{p}" for p in SIGNED) + ".",
                      "# Each differs from the build of the source only by its signature: without it",
                      "# (osslsigncode remove-signature -in FILE -out UNSIGNED) it has the sum below."]
            lines += [f"# {unsigned[p]}  {folder}/{p} (unsigned)" for p in SIGNED]
        else:
            lines += ["# Not signed: every file is the build of the source as it is."]
        (dist / "SHA256SUMS").write_text("\n".join(lines) + "\n", encoding="utf-8")
    except (ReleaseError, OSError) as error:
        print(f"release: {error}", file=sys.stderr)
        return 1
    print(f"release: {zip_path} and {dist / 'SHA256SUMS'} ({len(files)} files"
          f"{', signed' if unsigned else ''})")
    print(f"release: {lines[0]}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
