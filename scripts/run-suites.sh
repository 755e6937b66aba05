#!/usr/bin/env bash
# Runs the tests matching FILTER of each GoogleTest suite executable built in
# BUILD_DIR/bin, split into JOBS shards by GoogleTest's own sharding, JOBS
# processes at a time. Under a sanitizer every process start is slow, so a
# suite runs in a few processes rather than one per test, yet no suite keeps
# the others waiting on one core. The plug-ins' suites find libboxloom.so
# through the library path, which ASan's dlopen needs. A shard's output goes
# to its log, which is printed when it fails; any failed shard fails the run.
#   scripts/run-suites.sh BUILD_DIR JOBS FILTER SUITE...
set -euo pipefail

cd "$(dirname "$0")/.."
build=$1
jobs=$2
filter=$3
shift 3

run_shard() {
    local build=$1 filter=$2 suite=$3 shards=$4 index=$5
    local log=$build/logs/$suite.$index.log name="$suite shard $((index + 1))/$shards"
    if LD_LIBRARY_PATH=$build/lib GTEST_TOTAL_SHARDS=$shards GTEST_SHARD_INDEX=$index \
        "$build/bin/$suite" --gtest_brief=1 --gtest_filter="$filter" > "$log" 2>&1; then
        echo "== $name: $(grep -E '^\[  PASSED  \]' "$log")"
    else
        cat "$log"
        echo "== $name FAILED (log in $log)"
        return 1
    fi
}
export -f run_shard

mkdir -p "$build/logs"
for suite in "$@"; do
    if [ -x "$build/bin/$suite" ]; then
        for ((index = 0; index < jobs; ++index)); do
            echo "$suite $jobs $index"
        done
    fi
done | xargs -P "$jobs" -L 1 bash -c 'run_shard "$@"' _ "$build" "$filter"
