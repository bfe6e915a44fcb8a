#!/usr/bin/env bash
# Static analysis of the program's own sources (cppcheck: warnings, portability, performance).
set -euo pipefail
cd "$(dirname "$0")/.."
cppcheck --quiet -j 2 --enable=warning,portability,performance --std=c++17 --error-exitcode=1 \
    --inline-suppr -I . app settings install namelist update platform text
# The seam knows the worlds below the logic, never the logic above it (the forecast's world, which
# runs the updater's own rules, lives with the tool in tools/preflight/dryrun); only the program's
# entry point starts the run.
if grep -rnE '#include "(app|update|install|namelist|settings)/' platform |
    grep -v '^platform/win32/entry.cpp:[0-9]*:#include "app/'; then
    echo "static analysis: platform/ includes the logic above the seam (app/, update/, install/, namelist/," \
         "settings/)" >&2
    exit 1
fi
# The shell script the release ships to publishers.
shellcheck tools/tryout/tryout.sh
echo "static analysis: clean"
