#!/usr/bin/env bash
# Runs each fuzz target built in build-asan/ for SECONDS, JOBS of them at a
# time, with tight limits per input: 10 s, 64 MiB for one allocation and
# 512 MiB in all, so that work or memory out of proportion to an input (a
# forged count or size) counts as a finding. AddressSanitizer's quarantine
# of freed memory is kept small, so that it does not count against the
# limit. Seeds are copied to a scratch corpus so the fuzzer's finds never
# land in tests/. A target's output goes to its log, which is printed when
# it fails.
#   scripts/fuzz-run.sh SECONDS JOBS TARGET...
set -euo pipefail

cd "$(dirname "$0")/.."
seconds=$1
jobs=$2
shift 2
export ASAN_OPTIONS="quarantine_size_mb=16${ASAN_OPTIONS:+:$ASAN_OPTIONS}"

# Inputs large enough for a chunk whose boxes become many times their bytes
# to pass the limits above: the readers of boxes and chunks take 2 MiB; the
# pushed stream, repeated up to eight times through a ring as small as a
# byte, 256 KiB. The muxing targets read no byte past their last frame: the
# 96th, 203 bytes in, and the 64th of long chunks, 132 bytes in. The other
# targets keep the fuzzer's default.
max_len() {
    case $1 in
        box_sequence_fuzz | cmafunits_fuzz | demux_trackfile_fuzz) echo "-max_len=2097152" ;;
        demux_pushed_fuzz) echo "-max_len=262144" ;;
        mux_track_fuzz) echo "-max_len=206" ;;
        mux_long_chunk_fuzz) echo "-max_len=132" ;;
    esac
}
export -f max_len

# An input of long chunks takes up to a second, one of short chunks a few
# milliseconds: the fuzzer gives the quicker inputs more of its time.
schedule() {
    case $1 in
        mux_long_chunk_fuzz) echo "-entropic_scale_per_exec_time=1" ;;
    esac
}
export -f schedule

run_target() {
    local target=$1 seconds=$2
    local corpus=build-asan/corpus/$target artifacts=build-asan/artifacts/$target/ log=build-asan/logs/$target.log
    mkdir -p "$corpus" "$artifacts" build-asan/logs
    if [ -d "tests/fuzz/corpus/$target" ]; then
        cp -r "tests/fuzz/corpus/$target/." "$corpus/"
    fi
    if build-asan/fuzz/"$target" -timeout=10 -malloc_limit_mb=64 -rss_limit_mb=512 $(max_len "$target") $(schedule "$target") \
        -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$artifacts" "$corpus" > "$log" 2>&1; then
        echo "== $target: $(grep -E '^Done' "$log")"
    else
        cat "$log"
        echo "== $target FAILED (artifacts in $artifacts)"
        return 1
    fi
}
export -f run_target

printf '%s\n' "$@" | xargs -P "$jobs" -I{} bash -c 'run_target "$@"' _ {} "$seconds"
