#!/bin/sh
# Makes doc/screenshot.png from a real session in the seven-window layout.
set -e
build=${1:-build}
cmake --build "$build" --target chat3_screenshot >/dev/null
"$build/tools/chat3_screenshot" "$build/screenshot.svg"
rsvg-convert -o doc/screenshot.png "$build/screenshot.svg"
echo "doc/screenshot.png written"
