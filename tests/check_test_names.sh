#!/bin/sh
# Every test of the GoogleTest programs given must read well in a failure report: a full name
# of at most 120 characters, and a parameter printed as its meaning (a PrintTo or a name
# generator), never as the raw bytes GoogleTest falls back to.
# Usage: check_test_names.sh TEST_PROGRAM...
set -eu
status=0
list=$(mktemp "${TMPDIR:-/tmp}/test-names-XXXXXX")
trap 'rm -f "$list"' EXIT
for program in "$@"; do
    "$program" --gtest_list_tests >"$list" || {
        echo "$program: cannot list its tests" >&2
        status=1
        continue
    }
    awk -v program="$program" '
        /^[^ ]/ { suite = $1; next }
        {
            name = suite $1
            if (length(name) > 120) {
                printf "%s: a name over 120 characters: %s\n", program, name
                bad = 1
            }
            if ($0 ~ /GetParam\(\) = [0-9]+-byte object/) {
                printf "%s: its parameter shows as raw bytes: %s\n", program, name
                bad = 1
            }
        }
        END { exit bad }
    ' "$list" || status=1
done
exit "$status"
