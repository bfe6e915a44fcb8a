#!/usr/bin/env python3
"""The benchmark's call counting (--calls) on hand-written relay traces: whose calls count, and the
per-file figure taken between two trees.

    python3 bench/run_bench_test.py
"""

import json
import struct
import sys
import tempfile
import unittest
from pathlib import Path

sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parent))
import run_bench  # noqa: E402

PROGRAM = "0220:0224:"
PROGRAM_THREAD = "0220:0230:"
DRIVER = "0200:0204:"


def fake_image(folder, name, size):
    """Enough of a PE file for SizeOfImage: the header offset at 0x3C, the field at +24+56."""
    data = bytearray(0x200)
    struct.pack_into("<I", data, 0x3C, 0x80)
    struct.pack_into("<I", data, 0x80 + 24 + 56, size)
    path = Path(folder) / name
    path.write_bytes(bytes(data))
    return path


def trace(files):
    """A run of update.exe (image at 00400000, 0x1000 bytes) copying `files` files, beside a driver."""
    lines = [DRIVER + 'trace:loaddll:build_module Loaded L"Z:\\\\e2e_driver.exe" at 00400000: native',
             DRIVER + "Call KERNEL32.CopyFileExW(0 0 0 0 0 0) ret=00400100",  # the driver's: not counted
             PROGRAM + 'trace:loaddll:build_module Loaded L"Z:\\\\build\\\\UPDATE.EXE" at 00400000: native',
             PROGRAM + "Call KERNEL32.GetCommandLineW() ret=00400010"]
    for _ in range(files):
        lines += [PROGRAM + "Call KERNEL32.CopyFileExW(0 0 0 0 0 0) ret=00400200",
                  PROGRAM + "Call ntdll.NtCreateFile(0 0 0) ret=7b001000",  # beneath it: every call counts
                  PROGRAM + "Ret  KERNEL32.CopyFileExW() retval=00000001 ret=00400200",
                  PROGRAM + "Call msvcrt.memcmp(0 0 4) ret=00400300",
                  PROGRAM_THREAD + "Call msvcrt.memmove(0 0 4) ret=7b002000",  # another thread, a library's
                  PROGRAM + "Call user32.SendMessageW(0 402 0 0) ret=00401000"]  # just past the image
    return "\n".join(lines) + "\n"


class ProgramCalls(unittest.TestCase):
    def test_counts_the_program_process_only_and_its_own_calls_apart(self):
        with tempfile.TemporaryDirectory() as folder:
            program = fake_image(folder, "update.exe", 0x1000)
            log = Path(folder) / "relay.log"
            log.write_text(trace(3), encoding="utf-8")
            total, runtime, own = run_bench.program_calls(log, program)
        self.assertEqual(total, 1 + 3 * 5)
        self.assertEqual(runtime, 3 * 2)
        self.assertEqual(dict(own), {"KERNEL32.GetCommandLineW": 1, "KERNEL32.CopyFileExW": 3, "msvcrt.memcmp": 3})

    def test_a_trace_without_the_program_is_an_error(self):
        with tempfile.TemporaryDirectory() as folder:
            log = Path(folder) / "relay.log"
            log.write_text(trace(1), encoding="utf-8")
            with self.assertRaises(RuntimeError):
                run_bench.program_calls(log, fake_image(folder, "bench_floor.exe", 0x1000))


class PerFile(unittest.TestCase):
    def test_growth_between_the_trees_divided_by_the_files_added(self):
        """Start and end cost the same in both trees, so they drop out of the figure."""
        with tempfile.TemporaryDirectory() as folder:
            class FakeBench:
                env = None
                update = fake_image(folder, "update.exe", 0x1000)
                floor = fake_image(folder, "bench_floor.exe", 0x1000)

                def run_copy(self, variant, tree):
                    self.last_log = Path(folder) / f"{variant}-{tree['name']}.log"
                    text = trace(tree["files"] * (2 if variant == "upd-rec" else 1))
                    self.last_log.write_text(text.replace("UPDATE.EXE", "bench_floor.exe")
                                             if variant.startswith("floor") else text, encoding="utf-8")

            trees = [{"name": "a", "files": 5}, {"name": "b", "files": 15}]
            counted = run_bench.run_calls(FakeBench(), trees)
            copy_only = run_bench.calls_markdown(
                run_bench.run_calls(FakeBench(), trees, run_bench.CALLS_VARIANTS_BYTE_STRING), trees)
        self.assertEqual(counted["upd"], {"all": 5.0, "runtime": 2.0,
                                          "own": {"KERNEL32.CopyFileExW": 1.0, "msvcrt.memcmp": 1.0}})
        self.assertEqual(counted["upd-rec"]["all"], 10.0)
        table = run_bench.calls_markdown(counted, [{"files": 5}, {"files": 15}])
        self.assertIn("| copy, every call of the process | 5.0 | 5.0 | 1.000 |", table)
        self.assertIn("| copy, outside the C runtime | 3.0 | 3.0 | 1.000 |", table)
        self.assertIn("| KERNEL32.CopyFileExW | 1.00 | 1.00 | 1.00 | 1.00 |", table)
        self.assertNotIn("check", copy_only)
        self.assertIn("| KERNEL32.CopyFileExW | 1.00 | 1.00 |\n", copy_only)


class Pool(unittest.TestCase):
    def test_round_ratios_of_every_run_pooled_by_install_and_tree(self):
        def saved(folder, name, install, upd, floor):
            runs = {"s4k": {"upd": [{"copy": x} for x in upd], "floor": [{"copy": y} for y in floor],
                            "upd-rec": [{"check": float("nan")}], "floor-hash": [{"check": 1.0}]},
                    "smoke": {"upd": [{"copy": 1.0}], "floor": [{"copy": 9.0}]}}
            path = Path(folder) / name
            path.write_text(json.dumps({"meta": {"install": install}, "runs": runs}))
            return path

        with tempfile.TemporaryDirectory() as folder:
            table = run_bench.pool([saved(folder, "a.json", "ja_JP", [110, 90], [100, 100]),
                                    saved(folder, "b.json", "ja_JP", [120], [100]),
                                    saved(folder, "c.json", "en", [300], [100])])
        rows = [line for line in table.splitlines() if line.startswith("| ja_JP") or line.startswith("| en")]
        # Three rounds 1.1, 0.9, 1.2: mean 1.067, sd 0.153, standard error 0.088; the smoke tree,
        # the other install and the check without a time stay out of them.
        self.assertEqual(rows, ["| ja_JP | updater / floor, copy phase | s4k | 3 | 1.100 | 1.067 | 0.153 | 0.088 | 1.243 |",
                                "| en | updater / floor, copy phase | s4k | 1 | 3.000 | 3.000 | nan | nan | nan |"])


if __name__ == "__main__":
    unittest.main()
