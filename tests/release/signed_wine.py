#!/usr/bin/env python3
"""A signed release's update.exe applies an update under Wine.

    python3 tests/release/signed_wine.py [--keep]

Builds the release of this work tree with a throwaway certificate (scripts/release.sh --sign-cert
--sign-key --out), unpacks the archive and checks it against its SHA256SUMS, then makes an update
from tests/preflight/build_fixtures with the release's own Linux preflight, which ships the
update.exe beside it: that update.exe must be the released, signed file byte for byte, its
signature must verify, and under 32-bit Wine it must apply the update (every box, exit code 0, the
game folder then NEW). Exit code 77 (skipped) where no 32-bit program can start.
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
import build_wine  # noqa: E402
import harness  # noqa: E402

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
    if f"{archive.stem}/update.exe (unsigned)" not in sums:
        raise build_wine.Failure("SHA256SUMS does not say that update.exe is signed:\n" + sums)
    return dist / archive.stem, cert


def case_signed_release(session, build_dir, case_dir):
    release, cert = released(case_dir)
    out = case_dir / "out"
    # No --updater: the release's tool takes the update.exe beside it.
    build_wine.build(release / "preflight", out, case_dir / "build.log")
    if (out / "update.exe").read_bytes() != (release / "update.exe").read_bytes():
        raise build_wine.Failure("the update's update.exe is not the released one")
    build_wine.verify_signature(out, cert, case_dir / "verify.log")
    build_wine.apply_update(session, build_dir, out, case_dir, "release")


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
    session = harness.WineSession(arch)
    started = time.monotonic()
    problems = []
    try:
        session.start(log=lambda m: print("signed_wine: " + m))

        def attempt(n):
            case_dir = Path(tempfile.mkdtemp(prefix=f"signed-release-{n}-", dir=session.root))
            try:
                case_signed_release(session, build_dir, case_dir)
                return []
            except (build_wine.Failure, OSError, subprocess.SubprocessError, StopIteration) as error:
                return [str(error).replace("\n", "\n    ") or type(error).__name__]

        problems, notes = harness.attempt_twice(session, attempt)
        print(f"{'FAIL' if problems else 'PASS'} signed-release ({time.monotonic() - started:.0f} s)")
        for line in notes + problems:
            print("    " + line)
    finally:
        session.stop()
        if not args.keep and not problems:
            session.remove()
        else:
            print(f"signed_wine: kept {session.root}")
    print(f"{0 if problems else 1} passed, {1 if problems else 0} failed")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
