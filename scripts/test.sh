#!/usr/bin/env bash
# Runs every test from a clean clone: installs what is missing (scripts/setup.sh), builds the
# Windows program (win32) and its 64-bit build (win64), runs the benchmark harness once over a tiny
# tree beside the static analysis (scripts/lint.sh) and a short run of every fuzz target, then,
# through CTest on the host build (AddressSanitizer and UndefinedBehaviorSanitizer), the unit
# tests, the publisher's tool's tests, the checks of the built .exe, the end-to-end suites under
# Wine and the release's reproducibility and signing.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

cmake --preset win32 >/dev/null
cmake --build --preset win32

# The benchmark harness once over a tiny tree, so that it keeps working; scripts/bench.sh runs it.
# It spends most of its time waiting on Wine's process starts, so it runs beside the builds,
# the analysis and the fuzzing below, its output shown when it ends.
mkdir -p build
bash scripts/bench.sh --smoke >build/bench-smoke.log 2>&1 &
bench=$!

# The same sources for 64-bit Windows, built so that they stay 64-bit clean; the end-to-end tests
# run the PE32 (scripts/e2e.sh --arch win64 runs them on this build).
cmake --preset win64 >/dev/null
cmake --build --preset win64

bash scripts/lint.sh

# Every fuzz target for a short while; scripts/fuzz.sh 600 runs them long.
bash scripts/fuzz.sh 5

cmake --preset host >/dev/null
cmake --build --preset host -j2

status=0
wait "$bench" || status=$?
cat build/bench-smoke.log
if [ "$status" -ne 0 ]; then
    echo "bench smoke: failed with exit code $status" >&2
    exit "$status"
fi

ctest --preset host -j2
