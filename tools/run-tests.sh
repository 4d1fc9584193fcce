#!/bin/sh
# Runs the test suite of one build and keeps the terminal readable: the whole
# ctest output goes to a log in the build, and what is printed is every test
# that failed, in full (its name and everything it wrote, for an end-to-end test
# the screen it saw), then ctest's summary. The exit status is ctest's.
# Usage: run-tests.sh BUILD_DIRECTORY JOBS
set -u
[ $# -eq 2 ] || { echo "usage: $0 BUILD_DIRECTORY JOBS" >&2; exit 2; }
build=$1
jobs=$2
log=$build/Testing/ctest-output.log
mkdir -p "$build/Testing"
echo "Testing $build (the whole output goes to $log)"
status=0
(cd "$build" && ctest --output-on-failure -j "$jobs" --timeout 300) >"$log" 2>&1 || status=$?
# A result line ends a test's block; a failed one opens a block that lasts up
# to the next line ctest writes about a test. The summary comes last and names
# the skipped tests too.
awk '
    /^ *Start +[0-9]+: / { failed = 0; next }
    /^ *[0-9]+\/[0-9]+ Test +#[0-9]+: / {
        failed = ($0 !~ /(Passed|\*\*\*Skipped) +[0-9.]+ sec$/)
        if (failed) print ""
    }
    /^[0-9]+% tests passed/ { summary = 1; print "" }
    failed || summary { print }
    END { exit !summary }
' "$log" || tail -n 20 "$log"
exit "$status"
