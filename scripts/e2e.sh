#!/usr/bin/env bash
# End-to-end tests of update.exe under Wine: the table of scenarios (tests/e2e/run_e2e.py), the
# faults with their reruns (tests/e2e/run_faults.py), then the desktop's view of a long copy
# (tests/e2e/run_desktop.py) and the whole write (tests/e2e/run_whole_write.py). All take the same
# options: -k FILTER
# runs the cases whose name contains the text (a suite with none matching runs nothing), --long
# adds the slow cases (the 200,000-token name list, 24 kill points, 200 updates in a row).
# Builds what it needs in build/e2e-win32 or build/e2e-win64, or uses --build-dir DIR. Needs the
# packages scripts/setup.sh installs. Exit code 0 only when every case of every suite passed.
set -euo pipefail
cd "$(dirname "$0")/.."
status=0
python3 tests/e2e/run_e2e.py "$@" || status=1
python3 tests/e2e/run_faults.py "$@" || status=1
python3 tests/e2e/run_desktop.py "$@" || status=1
python3 tests/e2e/run_whole_write.py "$@" || status=1
exit "$status"
