"""What the preflight tool's tests under Wine share: their command line, and the builds they run
(the updater and the driver for the arch this machine runs, the Windows and the host tool)."""

import argparse
import subprocess
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "e2e"))
import harness  # noqa: E402


def arguments(argv, description):
    parser = argparse.ArgumentParser(description=description)
    parser.add_argument("--build-dir", default=str(ROOT / "build" / "{arch}"))
    parser.add_argument("--host-tool", default=str(ROOT / "build" / "host" / "tools" / "preflight" / "preflight"),
                        help="the host build of the tool, built when missing")
    parser.add_argument("--keep", action="store_true")
    parser.add_argument("--only", action="append", help="run only the named case (repeatable)")
    return parser.parse_args(argv)


def builds(args, name):
    """(arch, build folder, host tool), each built; the first line says which build runs."""
    arch, why = harness.choose_arch("auto")
    print(f"{name}: {arch}: {why}")
    build_dir = harness.build(arch, args.build_dir, log=lambda m: print(f"{name}: {m}"),
                              targets=("update", "e2e_driver", "preflight"))
    host_tool = Path(args.host_tool)
    if not host_tool.exists():
        with harness.build_lock(host_tool.parents[2]):
            subprocess.run(["cmake", "--build", str(host_tool.parents[2]), "-j2", "--target", "preflight"],
                           cwd=ROOT, check=True, stdout=subprocess.DEVNULL)
    return arch, build_dir, host_tool
