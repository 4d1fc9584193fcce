#!/bin/sh
# Runs every fuzz target of a libFuzzer build at once for a fixed time, each
# on its own corpus directory, so that what a run finds stays in the corpus.
# A crash, a hang, a sanitizer report or a memory limit leaves its input in
# the corpus directory as crash-*/timeout-*/oom-*/leak-* and fails the run.
# Usage: run-fuzzers.sh BUILD_DIR SECONDS RSS_LIMIT_MB TIMEOUT_S [JOBS]
set -u
build=$(cd "$1" && pwd) seconds=$2 rss=$3 timeout=$4 jobs=${5:-6}
here=$(cd "$(dirname "$0")" && pwd)
logs=$build/fuzz-logs
mkdir -p "$logs"
targets=$(ls "$build"/fuzz/fuzz_* 2>/dev/null | grep -v '\.' )
[ -n "$targets" ] || { echo "no fuzz targets in $build/fuzz" >&2; exit 1; }

run_one() {
    target=$1 name=$(basename "$1")
    seeds=$here/corpus/$name
    corpus=$build/fuzz-corpus/$name
    mkdir -p "$seeds" "$corpus"
    # The run grows a working corpus in the build directory from the
    # committed seeds; only findings are written into the committed corpus,
    # where the ordinary test run replays them.
    ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        "$target" "$corpus" "$seeds" -max_total_time="$seconds" -rss_limit_mb="$rss" \
        -timeout="$timeout" -malloc_limit_mb="$rss" -max_len=8192 \
        -artifact_prefix="$seeds/" -print_final_stats=1 \
        >"$logs/$name.log" 2>&1
    status=$?
    execs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$logs/$name.log" | grep -o '[0-9]*$')
    if [ $status -eq 0 ]; then
        echo "$name: ${seconds}s, ${execs:-?} runs, no findings"
    else
        echo "$name: FAILED (exit $status), see $logs/$name.log"
    fi
    return $status
}

if [ "${RUN_ONE:-}" ]; then
    run_one "$RUN_ONE"
    exit $?
fi
# At most JOBS targets at a time; the others wait for a free slot.
echo "$targets" | tr ' ' '\n' | RUN_ONE= xargs -P "$jobs" -I{} \
    env RUN_ONE={} sh "$0" "$build" "$seconds" "$rss" "$timeout" "$jobs"
