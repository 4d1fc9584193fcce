#!/bin/sh
# Starts the demo chat room on a pseudo-terminal and chat3 connected to it;
# leaving chat3 stops the room.
set -e
build=${1:-build}
[ $# -gt 0 ] && shift
host_log=$(mktemp)
"$build/chat3-host" --pty --handle "${CHAT3_DEMO_HANDLE:-you}" >"$host_log" 2>&1 &
host_pid=$!
trap 'kill $host_pid 2>/dev/null; rm -f "$host_log"' EXIT INT TERM
port=""
for _ in $(seq 1 100); do
    port=$(sed -n 's/^CHAT3_PORT0=//p' "$host_log" | head -n 1)
    [ -n "$port" ] && break
    sleep 0.05
done
if [ -z "$port" ]; then
    echo "the demo host did not start:" >&2
    cat "$host_log" >&2
    exit 1
fi
CHAT3_PORT0=$port "$build/chat3" "$@"
