#!/usr/bin/env bash
# Runs each fuzz target built in build-fuzz/ for SECONDS, JOBS of them at a
# time, each with a memory limit so that a huge allocation from a forged size
# counts as a finding. Seeds are copied to a scratch corpus so the fuzzer's
# finds never land in tests/. A target's output goes to its log, which is
# printed when it fails.
#   scripts/fuzz-run.sh SECONDS JOBS TARGET...
set -euo pipefail

cd "$(dirname "$0")/.."
seconds=$1
jobs=$2
shift 2

run_target() {
    local target=$1 seconds=$2
    local corpus=build-fuzz/corpus/$target artifacts=build-fuzz/artifacts/$target/ log=build-fuzz/logs/$target.log
    mkdir -p "$corpus" "$artifacts" build-fuzz/logs
    if [ -d "tests/fuzz/corpus/$target" ]; then
        cp -r "tests/fuzz/corpus/$target/." "$corpus/"
    fi
    if build-fuzz/fuzz/"$target" -rss_limit_mb=1024 -malloc_limit_mb=256 -max_total_time="$seconds" \
        -print_final_stats=1 -artifact_prefix="$artifacts" "$corpus" > "$log" 2>&1; then
        echo "== $target: $(grep -E '^Done' "$log")"
    else
        cat "$log"
        echo "== $target FAILED (artifacts in $artifacts)"
        return 1
    fi
}
export -f run_target

printf '%s\n' "$@" | xargs -P "$jobs" -I{} bash -c 'run_target "$@"' _ {} "$seconds"
