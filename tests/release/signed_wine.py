#!/usr/bin/env python3
"""A signed release's tool commits and signs its update.exe, which then applies an update under Wine.

    python3 tests/release/signed_wine.py [--keep]

Builds the release of this work tree with a throwaway certificate (scripts/release.sh --sign-cert
--sign-key --out), unpacks the archive and checks it against its SHA256SUMS, then makes an update
from tests/preflight/build_fixtures with the release's own Linux preflight, which commits the
update.exe beside it to the update and signs it with a publisher's throwaway key: the released
update.exe must be unsigned (a signed updater without a record would accept any payload), the
built one's signature must verify and, without it, the file must be the released one but for the
record's digest and the header's checksum; under 32-bit Wine it must apply the update (every box,
exit code 0, the game folder then NEW). Then every command of the guide and of README.md's
sections for publishers runs as written in a copy of the unpacked release (tests/docs/doc_commands.py
--release: its ./preflight, its examples), the guide's Windows lines with its preflight.exe
under Wine, and the guide's try-out on Linux with its tryout.sh as a normal user
(tests/release/tryout_wine.py). Exit code 77 (skipped) where no 32-bit program can start.
Python 3 standard library only.
"""

import argparse
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.dont_write_bytecode = True
ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "e2e"))
sys.path.insert(0, str(ROOT / "tests" / "preflight"))
sys.path.insert(0, str(ROOT / "tests" / "docs"))
import build_wine  # noqa: E402
import doc_commands  # noqa: E402
import harness  # noqa: E402
import tryout_wine  # noqa: E402

SKIPPED = 77


def released(case_dir):
    """Builds and unpacks the signed release; (its folder, the certificate)."""
    cert, key = build_wine.throwaway_certificate(case_dir)
    dist = case_dir / "dist"
    if build_wine.run(["bash", ROOT / "scripts" / "release.sh", "--skip-setup", "--sign-cert", cert,
                       "--sign-key", key, "--out", dist], case_dir / "release.log") != 0:
        raise build_wine.Failure("scripts/release.sh failed:\n" + (case_dir / "release.log").read_text(errors="replace"))
    archive = next(dist.glob("*.zip"))
    # Unpacked as a Linux user would, by Info-ZIP's unzip, which restores the entries' Unix modes:
    # the Linux tool must come out runnable, the documents not.
    if build_wine.run(["unzip", "-q", archive, "-d", dist], case_dir / "unzip.log") != 0:
        raise build_wine.Failure("unzip failed:\n" + (case_dir / "unzip.log").read_text(errors="replace"))
    for name, executable in (("preflight", True), ("update.exe", True), ("LICENSE", False)):
        if bool((dist / archive.stem / name).stat().st_mode & 0o111) != executable:
            raise build_wine.Failure(f"unzip made {name} {'not ' if executable else ''}executable")
    if build_wine.run(["sha256sum", "--strict", "-c", "SHA256SUMS"], case_dir / "sums.log", cwd=dist) != 0:
        raise build_wine.Failure("sha256sum -c SHA256SUMS:\n" + (case_dir / "sums.log").read_text(errors="replace"))
    sums = (dist / "SHA256SUMS").read_text(encoding="utf-8")
    if f"{archive.stem}/preflight.exe (unsigned)" not in sums or "update.exe (unsigned)" in sums:
        raise build_wine.Failure("SHA256SUMS does not say that preflight.exe alone is signed:\n" + sums)
    return dist / archive.stem, cert, key


def case_signed_release(session, build_dir, case_dir):
    release, cert, key = released(case_dir)
    out = case_dir / "out"
    # No --updater: the release's tool takes the update.exe beside it.
    released_exe = (release / "update.exe").read_bytes()
    tag = b"payload commitment, SHA-256, v1\0"
    if build_wine.run(["osslsigncode", "verify", "-in", release / "update.exe"], case_dir / "unsigned.log") == 0 or \
            tag + bytes(32) not in released_exe:
        raise build_wine.Failure("the released update.exe is signed, or committed to an update")
    build_wine.build(release / "preflight", out, case_dir / "build.log", ["--sign-cert", cert, "--sign-key", key])
    build_wine.verify_signature(out, cert, case_dir / "verify.log")
    bare = case_dir / "bare.exe"
    if build_wine.run(["osslsigncode", "remove-signature", "-in", out / "update.exe", "-out", bare],
                      case_dir / "remove.log") != 0:
        raise build_wine.Failure("osslsigncode cannot take the built update.exe's signature off")
    built = bare.read_bytes()
    digest = released_exe.index(tag) + len(tag)
    checksum = int.from_bytes(released_exe[0x3C:0x40], "little") + 24 + 64
    differing = [i for i, (a, b) in enumerate(zip(built, released_exe)) if a != b]
    if len(built) != len(released_exe) or \
            any(not (digest <= i < digest + 32 or checksum <= i < checksum + 4) for i in differing):
        raise build_wine.Failure("the built update.exe differs from the released one beyond the record's digest")
    build_wine.apply_update(session, build_dir, out, case_dir, "release")
    guide_in_release(session, release, case_dir)
    tryout_wine.tryout_in_release(session, build_dir, release, case_dir)


def guide_in_release(session, release, case_dir):
    """The publishers' commands of the docs, as written, in copies of the unpacked release."""
    log = case_dir / "doc_commands.log"
    if build_wine.run([sys.executable, ROOT / "tests" / "docs" / "doc_commands.py", "--release", release], log) != 0:
        raise build_wine.Failure("the docs' commands in the unpacked release:\n" +
                                 log.read_text(errors="replace")[-3000:])
    problems = doc_commands.run_windows_lines(
        lambda argv, cwd, log_path: session.run_wine(argv, timeout=300, log_path=log_path, cwd=cwd),
        case_dir / "windows-lines", release=release)
    if problems:
        raise build_wine.Failure("the guide's Windows lines in the unpacked release:\n" + "\n".join(problems))


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--keep", action="store_true")
    args = parser.parse_args(argv)
    arch, why = harness.choose_arch("auto")
    print(f"signed_wine: {arch}: {why}")
    if arch != "win32":
        print("signed_wine: skipped: the release's update.exe is a PE32, and no 32-bit program starts here")
        return SKIPPED
    build_dir = harness.build(arch, str(ROOT / "build" / "{arch}"), log=lambda m: print("signed_wine: " + m),
                              targets=("e2e_driver",))
    started = time.monotonic()
    with harness.suite_session(arch, "signed_wine", keep=args.keep) as session:
        def attempt(n):
            case_dir = Path(tempfile.mkdtemp(prefix=f"signed-release-{n}-", dir=session.root))
            try:
                case_signed_release(session, build_dir, case_dir)
                return []
            except (build_wine.Failure, tryout_wine.Failure, OSError, subprocess.SubprocessError, StopIteration) as error:
                return [str(error).replace("\n", "\n    ") or type(error).__name__]

        problems, notes = harness.attempt_twice(session, attempt)
        session.failed = bool(problems)
        print(f"{'FAIL' if problems else 'PASS'} signed-release ({time.monotonic() - started:.0f} s)")
        for line in notes + problems:
            print("    " + line)
    print(f"{0 if problems else 1} passed, {1 if problems else 0} failed")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
