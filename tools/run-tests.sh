#!/bin/sh
# Runs the test suite of one build and keeps the terminal readable: the whole
# ctest output goes to a log in the build, and what is printed is every test
# that failed, in full (its name and everything it wrote, for an end-to-end test
# the screen it saw), then ctest's summary, in which every skipped test carries
# the reason it gave. The exit status is ctest's.
#
# The tests make their scratch directories under TMPDIR; the run gives them a
# directory of its own there, names whatever a test left in it, and removes it.
# Its name is short: some tests put their scratch paths into the program's
# path texts of 63 and 80 bytes.
# Usage: run-tests.sh BUILD_DIRECTORY JOBS
set -u
[ $# -eq 2 ] || { echo "usage: $0 BUILD_DIRECTORY JOBS" >&2; exit 2; }
build=$1
jobs=$2
log=$build/Testing/ctest-output.log
details=$build/Testing/Temporary/LastTest.log
mkdir -p "$build/Testing"
scratch=$(mktemp -d "${TMPDIR:-/tmp}/chat3-XXXXXX") || exit 2
trap 'rm -rf "$scratch"' EXIT
trap 'exit 130' INT TERM HUP
# Passed through by the tests that run a program as an unprivileged user.
chmod 711 "$scratch"
echo "Testing $build (the whole output goes to $log)"
status=0
(cd "$build" && TMPDIR=$scratch ctest --output-on-failure -j "$jobs" --timeout 300) >"$log" 2>&1 ||
    status=$?
# A result line ends a test's block; a failed one opens a block that lasts up
# to the next line ctest writes about a test. The summary comes last and names
# the skipped tests, each followed here by its reason from ctest's record of
# every test's output: the message of a skipped GoogleTest test, else the last
# line a skipped script wrote.
awk -v details="$details" '
    BEGIN {
        while ((getline line < details) > 0) {
            if (line ~ /^[0-9]+\/[0-9]+ Test: /) {
                name = line
                sub(/^[0-9]+\/[0-9]+ Test: /, "", name)
                output = 0
            } else if (line == "Output:") {
                output = 1; skip = 0; gtest = 0; last = ""; reason = ""
            } else if (output && line == "<end of output>") {
                reasons[name] = gtest ? (reason == "" ? "no reason given" : reason) : last
                output = 0
            } else if (output && line ~ /: Skipped$/) {
                skip = 1; gtest = 1
            } else if (output && skip && line ~ /^\[  SKIPPED \]/) {
                skip = 0
            } else if (output && skip) {
                reason = reason (reason == "" ? "" : " ") line
            } else if (output && line !~ /^-+$/ && line != "") {
                last = line
            }
        }
    }
    /^ *Start +[0-9]+: / { failed = 0; next }
    /^ *[0-9]+\/[0-9]+ Test +#[0-9]+: / {
        failed = ($0 !~ /(Passed|\*\*\*Skipped) +[0-9.]+ sec$/)
        if (failed) print ""
    }
    /^[0-9]+% tests passed/ { summary = 1; print "" }
    summary && /^\t *[0-9]+ - .* \(Skipped\)$/ {
        name = $0
        sub(/^\t *[0-9]+ - /, "", name)
        sub(/ \(Skipped\)$/, "", name)
        if (name in reasons && reasons[name] != "") {
            print $0 ": " reasons[name]
            next
        }
    }
    failed || summary { print }
    END { exit !summary }
' "$log" || tail -n 20 "$log"
left=$(ls -A "$scratch")
[ -z "$left" ] || echo "Left behind by the tests in TMPDIR:" $left
exit "$status"
