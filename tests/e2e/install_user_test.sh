#!/bin/sh
# `make install` into a prefix that belongs to root, then the installed program run by an
# unprivileged user: the settings, canned messages and log land in that user's own directories
# (~/.config/chat3/, ~/.local/share/chat3/) and a key file copied there takes effect.
# Needs root to own the prefix and to make the user; exits 77 (skipped) otherwise.
# Usage: install_user_test.sh BUILD_DIRECTORY
set -eu
[ $# -eq 1 ] || { echo "usage: $0 BUILD_DIRECTORY" >&2; exit 2; }
if [ "$(id -u)" -ne 0 ]; then
    echo "SKIPPED: needs root for a root-owned prefix and an unprivileged user" >&2
    exit 77
fi
BUILD=$(cd "$1" && pwd)
SOURCE=$(cd "$(dirname "$0")/../.." && pwd)
PREFIX=$(mktemp -d "${TMPDIR:-/tmp}/chat3-install-user-XXXXXX")
USER_HOME=$(mktemp -d "${TMPDIR:-/tmp}/chat3-home-XXXXXX")
trap 'rm -rf "$PREFIX" "$USER_HOME" "$USER_HOME.log"' EXIT
chmod 755 "$PREFIX"

# -o build-installed: the tree is built already; neither rebuild nor reconfigure it.
make -s -C "$SOURCE" -o build-installed install BUILD="$BUILD" PREFIX="$PREFIX"

# The user that runs the installed program, and its home. Two useradd side by side can both
# add the user: every test makes it under one lock (see unprivileged_user.h).
flock /tmp/chat3-test-user.lock sh -c 'id chat3-test >/dev/null 2>&1 ||
    useradd --system --no-create-home --shell /usr/sbin/nologin chat3-test >/dev/null 2>&1' || true
if ! id chat3-test >/dev/null 2>&1; then
    echo "SKIPPED: useradd could not make the user chat3-test" >&2
    exit 77
fi
chown chat3-test: "$USER_HOME"

status=0
CHAT3_INSTALLED_PREFIX=$PREFIX CHAT3_INSTALLED_HOME=$USER_HOME \
    "$BUILD/tests/e2e/chat3_e2e_tests" --gtest_filter='InstalledForUser.*' \
    >"$USER_HOME.log" 2>&1 || status=$?
if [ "$status" -ne 0 ] || grep -q SKIPPED "$USER_HOME.log" || ! grep -q 'PASSED.*1 test' "$USER_HOME.log"; then
    cat "$USER_HOME.log" >&2
    rm -f "$USER_HOME.log"
    echo "install user test: failed" >&2
    exit 1
fi
rm -f "$USER_HOME.log"
# Nothing of the user's went beside the installed program.
left=$(cd "$PREFIX/lib/chat3" && ls -A | grep -vxF -e chat3 -e chat3-host -e CHAT3.KEY -e CHAT3.HLP -e CHAT.SEL -e chat3.conf.example || true)
[ -z "$left" ] || { echo "FAIL: the user's files went into the prefix: $left" >&2; exit 1; }
echo "install user test: passed"
