#!/usr/bin/env python3
"""Proves that the rules of dll_search.py reject a late or missing restriction: each case changes
a recorded relay trace (update.exe without info.txt under 32-bit Wine, fixtures/relay_no_info.log)
and expects exactly the problems named.

    python3 tests/e2e/dll_search_test.py
"""

import sys
import unittest
from pathlib import Path

sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parent))
import dll_search  # noqa: E402

FIXTURE = Path(__file__).resolve().parent / "fixtures" / "relay_no_info.log"
IMAGE_SIZE = 0x13000  # SizeOfImage of the update.exe that was traced
UPDATER = "0220:0224:"
DRIVER = "0200:0204:"
RESTRICT_CALL = UPDATER + "Call KERNEL32.SetDefaultDllDirectories(00000800) ret=00401c8f"
RESTRICT_RET = UPDATER + "Ret  KERNEL32.SetDefaultDllDirectories() retval=00000001 ret=00401c8f"


def recorded():
    return FIXTURE.read_text(encoding="utf-8").splitlines()


def index_of(lines, fragment):
    return next(i for i, line in enumerate(lines) if fragment in line)


def without_restriction(lines):
    return [line for line in lines if "SetDefaultDllDirectories" not in line]


def restriction_in_winmain(lines):
    """The look-up and the call moved to where WinMain starts (the info.txt read)."""
    moved = [line for line in lines if "SetDefaultDllDirectories" in line or "GetModuleHandleW" in line]
    rest = [line for line in lines if line not in moved]
    at = index_of(rest, "msvcrt.fopen(")
    return rest[:at] + moved + rest[at:]


def replaced(old, new):
    def change(lines):
        at = index_of(lines, old)
        return lines[:at] + [lines[at].replace(old, new)] + lines[at + 1:]
    return change


def inserted_after(fragment, *new):
    def change(lines):
        at = index_of(lines, fragment) + 1
        return lines[:at] + list(new) + lines[at:]
    return change


def restriction_in_other_process(lines):
    return inserted_after("e2e_driver.exe", RESTRICT_CALL.replace(UPDATER, DRIVER),
                          RESTRICT_RET.replace(UPDATER, DRIVER))(without_restriction(lines))


CASES = [
    ("no restriction at all", without_restriction,
     ["never called SetDefaultDllDirectories", "message box before", "loaded before", "other than look-ups"]),
    ("restriction at the start of WinMain", restriction_in_winmain,
     ["loaded before the DLL search was restricted: C:\\windows\\system32\\bcrypt.dll, "
      "C:\\windows\\system32\\crypt32.dll, C:\\windows\\system32\\rsaenh.dll",
      "other than look-ups before the DLL search was restricted: RtlInitializeCriticalSection, GetStartupInfoA"]),
    ("restriction failed", replaced("SetDefaultDllDirectories() retval=00000001", "SetDefaultDllDirectories() retval=00000000"),
     ["SetDefaultDllDirectories failed", "message box before", "loaded before", "other than look-ups"]),
    ("restriction with another flag", replaced("SetDefaultDllDirectories(00000800)", "SetDefaultDllDirectories(00001000)"),
     ["expected LOAD_LIBRARY_SEARCH_SYSTEM32"]),
    ("restriction made by another process", restriction_in_other_process,
     ["never called SetDefaultDllDirectories", "message box before", "loaded before", "other than look-ups"]),
    ("a library loaded by its bare name", inserted_after(
        "msvcrt.fopen(", UPDATER + 'Call KERNEL32.LoadLibraryExA(0061fc68 "comctl32.dll",00000000,00000800) ret=00401d38'),
     ["LoadLibraryExA('comctl32.dll'): not a full path"]),
    ("a library loaded from the program's folder", inserted_after(
        "msvcrt.fopen(", UPDATER + 'trace:loaddll:build_module Loaded L"Z:\\\\build\\\\win32\\\\uxtheme.dll" at 70D80000: native'),
     ["uxtheme.dll loaded from outside the system folder"]),
    ("another program's trace", lambda lines: [line.replace("update.exe", "other.exe") for line in lines],
     ["no trace of update.exe"]),
]


class RulesTest(unittest.TestCase):
    def test_recorded_trace_passes(self):
        found = dll_search.check_trace(recorded(), "update.exe", IMAGE_SIZE, expect_box=True)
        self.assertEqual(found.problems, [])
        self.assertEqual((found.restricted_at, found.before), (3, ["GetModuleHandleW", "GetProcAddress"]))
        self.assertEqual(len(found.by_loader), 12, found.by_loader)  # static imports, imm32 by user32
        self.assertEqual([p.rsplit("\\", 1)[1] for p in found.after][:3], ["bcrypt.dll", "crypt32.dll", "rsaenh.dll"])
        self.assertGreater(found.first_box, found.restricted_at)

    def test_faults_are_rejected(self):
        for name, change, expected in CASES:
            with self.subTest(name):
                found = dll_search.check_trace(change(recorded()), "update.exe", IMAGE_SIZE, expect_box=True)
                for fragment in expected:
                    self.assertTrue(any(fragment in problem for problem in found.problems),
                                    f"{fragment!r} not in {found.problems}")
                # Exactly the problems expected: one problem may match several fragments.
                unexplained = [p for p in found.problems if not any(f in p for f in expected)]
                self.assertEqual(unexplained, [])

    def test_escapes_in_paths(self):
        self.assertEqual(dll_search.unescape(r"C:\\windows\\system32\\x.dll"), "C:\\windows\\system32\\x.dll")
        self.assertEqual(dll_search.unescape(r"\x83C \"q\""), "\x83C \"q\"")


if __name__ == "__main__":
    unittest.main(verbosity=2)
