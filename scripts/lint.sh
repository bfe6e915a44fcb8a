#!/usr/bin/env bash
# Static analysis of the program's own sources (cppcheck: warnings, portability, performance).
set -euo pipefail
cd "$(dirname "$0")/.."
cppcheck --quiet -j 2 --enable=warning,portability,performance --std=c++17 --error-exitcode=1 \
    --inline-suppr -I . app settings install namelist update platform text
# The seam knows the worlds below the logic, never the steps above it; only the program's entry
# point starts the run.
if grep -rnE '#include "(app|update)/' platform | grep -v '^platform/win32/entry.cpp:[0-9]*:#include "app/'; then
    echo "static analysis: platform/ includes the update's steps (app/, update/) above the seam" >&2
    exit 1
fi
echo "static analysis: clean"
