"""The runners' retry rule: a failed case runs once more only when Wine itself broke under it, the
second attempt decides, and the report says what happened. No Wine needed."""

import sys
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import harness  # noqa: E402


class FakeSession(harness.WineSession):
    """Starts nothing: each "program" appends its output to a log, as Wine's would."""

    def __init__(self, root):
        super().__init__("win32", root=root)
        self.log = Path(root) / "driver.log"

    def program(self, output):
        with open(self.log, "ab") as log_file:
            self.spawned.append((self.log, log_file.tell()))
            log_file.write(output)


class AttemptTwiceTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.session = FakeSession(self.folder.name)

    def tearDown(self):
        self.folder.cleanup()

    def run_attempts(self, outputs, results):
        """Attempt n writes outputs[n - 1] to the log and returns results[n - 1]."""
        ran = []

        def attempt(n):
            ran.append(n)
            self.session.program(outputs[n - 1])
            return results[n - 1]

        problems, notes = harness.attempt_twice(self.session, attempt)
        return ran, problems, notes

    def test_retried_only_when_wine_broke_during_a_failed_attempt(self):
        cases = [
            # (what the first attempt's programs printed, results, attempts made, problems left)
            (b"wine client error:238: partial write 64\n", [["box 2 missing"], []], [1, 2], []),
            (b"0024:err:x\nqemu: uncaught target signal 11 (Segmentation fault)\n", [["no exit"], ["no exit"]],
             [1, 2], ["no exit"]),
            (b"0024:fixme:ntdll:something\n", [["exit code 4, expected 0"], []], [1], ["exit code 4, expected 0"]),
            (b"wine client error:238: partial write 64\n", [[], []], [1], []),
        ]
        for output, results, attempts, left in cases:
            with self.subTest(output=output, results=results):
                ran, problems, notes = self.run_attempts([output, b""], results)
                self.assertEqual(ran, attempts)
                self.assertEqual(problems, left)
                if len(attempts) == 2:  # never silent: what broke and what the first attempt found
                    self.assertIn(output.splitlines()[-1].decode(), notes[0])
                    self.assertIn(results[0][0], notes[0])
                else:
                    self.assertEqual(notes, [])

    def test_a_fault_logged_before_the_case_is_not_its_own(self):
        self.session.program(b"wine client error:1c: partial write 64\n")
        ran, problems, notes = self.run_attempts([b"", b""], [["exit code 4, expected 0"], []])
        self.assertEqual((ran, problems, notes), ([1], ["exit code 4, expected 0"], []))


if __name__ == "__main__":
    unittest.main()
