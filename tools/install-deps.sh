#!/bin/sh
# Installs what building and testing chat3 needs on a Debian machine, and
# nothing when it is all there already.
set -e
packages="cmake make g++ pkg-config libncurses-dev libvterm-dev libtelnet-dev zlib1g-dev
          libgtest-dev libgmock-dev clang libclang-rt-14-dev"
# The install test renders the manual pages with groff.
packages="$packages groff-base"
# Real hosts for the end-to-end tests: a telnet daemon and socat as a TCP host.
packages="$packages inetutils-telnetd socat"
# An ssh daemon of the test's own, reached through `exec:ssh -tt` as a user would.
packages="$packages openssh-server openssh-client"
# The terminal tests: GNU screen draws ambiguous characters two columns wide
# (cjkwidth) and is a real multiplexer peer, as tmux is; locales builds the
# EUC-JP locale of the locale test.
packages="$packages screen tmux locales"
# The README's picture needs an SVG renderer and a Japanese font.
[ "$1" = screenshot ] && packages="$packages librsvg2-bin fonts-ipafont-gothic"
missing=""
for p in $packages; do
    dpkg -s "$p" >/dev/null 2>&1 || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
# One line says what is installed; apt-get's and dpkg's progress goes to a log,
# shown only when the install fails.
echo "Installing:$missing"
log=$(mktemp "${TMPDIR:-/tmp}/chat3-install-deps-XXXXXX")
trap 'rm -f "$log"' EXIT
if ! { $SUDO apt-get update -qq &&
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq $missing; } >"$log" 2>&1; then
    cat "$log" >&2
    exit 1
fi
