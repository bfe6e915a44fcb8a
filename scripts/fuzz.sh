#!/usr/bin/env bash
# Runs every fuzz target for the given number of seconds each (default 60), two at a time, from the
# seed corpora in tests/fuzz/corpus. New inputs go to a scratch folder, not into the repository.
#   bash scripts/fuzz.sh 600     # ten minutes per target
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"

bash scripts/setup.sh >/dev/null
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j2

scratch=$(mktemp -d /tmp/updater-fuzz-XXXXXX)
trap 'rm -rf "$scratch"' EXIT
# Two targets at a time, one a core: each fuzzer runs on one thread.
run_one() {
    local target=$1 name
    name=$(basename "$target")
    mkdir -p "$scratch/$name"
    if "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
        -artifact_prefix="$scratch/$name-" "$scratch/$name" "tests/fuzz/corpus/$name" >"$scratch/$name.log" 2>&1; then
        echo ok >"$scratch/$name.status"
    else
        echo FAILED >"$scratch/$name.status"
    fi
}
targets=()
for target in build/fuzz/fuzz_*; do
    [ -x "$target" ] || continue
    targets+=("$target")
    run_one "$target" &
    while [ "$(jobs -rp | wc -l)" -ge 2 ]; do wait -n || true; done
done
wait

failed=0
summary=()
for target in "${targets[@]}"; do
    name=$(basename "$target")
    log="$scratch/$name.log"
    status=$(cat "$scratch/$name.status")
    if [ "$status" = FAILED ]; then
        failed=1
        tail -40 "$log"
        mkdir -p build/fuzz-findings && cp "$scratch/$name"-* build/fuzz-findings/ 2>/dev/null || true
    fi
    runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo 0)
    line="$name: $status, $runs executions in ${seconds}s"
    echo "$line"
    summary+=("$line")
done
echo "fuzz summary: ${#summary[@]} targets, $([ "$failed" -eq 0 ] && echo 'no findings' || echo 'FINDINGS in build/fuzz-findings')"
exit "$failed"
