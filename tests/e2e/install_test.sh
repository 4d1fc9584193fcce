#!/bin/sh
# `make install` into a scratch prefix from an already built tree, the installed program run
# from there, then `make uninstall`: it must remove exactly what was installed and leave the
# files the program wrote (CHAT.ENV and the like).
# Usage: install_test.sh BUILD_DIRECTORY
set -eu
[ $# -eq 1 ] || { echo "usage: $0 BUILD_DIRECTORY" >&2; exit 2; }
BUILD=$(cd "$1" && pwd)
SOURCE=$(cd "$(dirname "$0")/../.." && pwd)
PREFIX=$(mktemp -d "${TMPDIR:-/tmp}/chat3-install-XXXXXX")
trap 'rm -rf "$PREFIX"' EXIT
LIB=$PREFIX/lib/chat3
INSTALLED="chat3 chat3-host CHAT3.KEY CHAT3.HLP CHAT.SEL chat3.conf.example"
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# -o build-installed: the tree is built already; neither rebuild nor reconfigure it.
make -s -C "$SOURCE" -o build-installed install BUILD="$BUILD" PREFIX="$PREFIX"

for f in $INSTALLED; do
    [ -f "$LIB/$f" ] || fail "$LIB/$f not installed"
    cmp -s "$BUILD/$f" "$LIB/$f" || fail "$LIB/$f differs from the built $f"
done
[ -x "$LIB/chat3" ] && [ -x "$LIB/chat3-host" ] || fail "programs not executable"
for f in chat3 chat3-host; do
    [ -L "$PREFIX/bin/$f" ] && [ "$(readlink -f "$PREFIX/bin/$f")" = "$(readlink -f "$LIB/$f")" ] ||
        fail "$PREFIX/bin/$f does not lead to $LIB/$f"
done
MANUAL_PAGES="chat3.1 chat3-host.1"
for page in $MANUAL_PAGES; do
    installed=$PREFIX/share/man/man1/$page
    if [ ! -f "$installed" ]; then
        fail "manual page $page not installed"
        continue
    fi
    cmp -s "$SOURCE/doc/$page" "$installed" || fail "$installed differs from doc/$page"
    # Rendered as man shows it (preconv reads the UTF-8 of the Japanese texts), the page must not make groff warn.
    if command -v groff >/dev/null 2>&1; then
        warnings=$(groff -k -ww -man -Tutf8 "$installed" 2>&1 >/dev/null)
        [ -z "$warnings" ] || fail "groff warns about $page: $warnings"
    fi
done

# The usage text, byte for byte through a pipe: each line after CR LF, CR LF at the end.
expected=$PREFIX/usage.expected
{
    for line in \
        "/I n　　　　　初期化 n はポート番号 1～2" \
        "/E ﾊﾟｽ名　　　環境ファイル(CHAT.ENV)パス指定" \
        "/K1 　　　　　ＦＥＰコントロール可" \
        "/K0 　　　　　同・抑止" \
        "/A1 　　　　　A～T でウインド項目選択可" \
        "/A0 　　　　　同・抑止" \
        "/T3 　　　　　経過時間表示、時刻記録" \
        "/T2 　　　　　経過時間表示" \
        "/T1 　　　　　時刻記録" \
        "/T0 　　　　　どちらもしない" \
        "/B0 　　　　　バックログ行数(最大799)"; do
        printf '\r\n%s' "$line"
    done
    printf '\r\n'
} >"$expected"
status=0
(cd / && LANG=C.UTF-8 "$PREFIX/bin/chat3" '/?' </dev/null >"$PREFIX/usage.out") || status=$?
[ "$status" -eq 0 ] || fail "chat3 /? ended with $status"
cmp -s "$expected" "$PREFIX/usage.out" || fail "chat3 /? printed other bytes than the usage text"
[ -e "$LIB/CHAT.ENV" ] && fail "chat3 /? wrote CHAT.ENV"
rm -f "$expected" "$PREFIX/usage.out"

# The example of chat3.conf is documentation, not read where it is installed; copied where the
# user's own file goes, it is a file chat3 reads, with the profiles it describes.
config_home=$PREFIX/config
mkdir -p "$config_home/chat3"
cp "$LIB/chat3.conf.example" "$config_home/chat3/chat3.conf"
printf 'bbs\ttelnet:bbs.example.jp:23\nshell\texec:ssh -tt me@chat.example.jp\nmodem\t/dev/ttyUSB0,charset=UTF-8\n' >"$PREFIX/list.expected"
status=0
(cd / && XDG_CONFIG_HOME=$config_home LANG=C.UTF-8 "$PREFIX/bin/chat3" --list </dev/null >"$PREFIX/list.out") || status=$?
[ "$status" -eq 0 ] || fail "chat3 --list with the example ended with $status"
cmp -s "$PREFIX/list.expected" "$PREFIX/list.out" || fail "chat3 --list printed other than the example's profiles: $(cat "$PREFIX/list.out")"
rm -rf "$config_home" "$PREFIX/list.expected" "$PREFIX/list.out"

# The installed program on a terminal: labels from its key file, its help; it saves CHAT.ENV.
if ! CHAT3_INSTALLED_PREFIX=$PREFIX "$BUILD/tests/e2e/chat3_e2e_tests" \
    --gtest_filter='Installed.*' >"$PREFIX/e2e.log" 2>&1 ||
    grep -q SKIPPED "$PREFIX/e2e.log" || ! grep -q 'PASSED.*1 test' "$PREFIX/e2e.log"; then
    cat "$PREFIX/e2e.log" >&2
    fail "the installed program did not start as it should"
fi
rm -f "$PREFIX/e2e.log"
[ -f "$LIB/CHAT.ENV" ] || fail "the installed program wrote no CHAT.ENV beside itself"
echo "user file" >"$LIB/CHAT.MES.keep"

# What is there now besides the installed files belongs to the user.
user_files=$(cd "$LIB" && ls -A | grep -vxF -e chat3 -e chat3-host -e CHAT3.KEY -e CHAT3.HLP -e CHAT.SEL -e chat3.conf.example || true)

make -s -C "$SOURCE" uninstall BUILD="$BUILD" PREFIX="$PREFIX"

for f in $INSTALLED; do [ -e "$LIB/$f" ] && fail "$LIB/$f left by uninstall"; done
for f in chat3 chat3-host; do [ -e "$PREFIX/bin/$f" ] || [ -L "$PREFIX/bin/$f" ] && fail "$PREFIX/bin/$f left"; done
for page in $MANUAL_PAGES; do
    [ -e "$PREFIX/share/man/man1/$page" ] && fail "manual page $page left by uninstall"
done
left=$(cd "$LIB" 2>/dev/null && ls -A || true)
[ "$left" = "$user_files" ] || fail "uninstall changed the user's files: before [$user_files] after [$left]"

if [ "$failures" -ne 0 ]; then
    echo "install test: $failures failure(s)" >&2
    exit 1
fi
echo "install test: passed"
