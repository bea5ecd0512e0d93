#!/usr/bin/env bash
# Takes the README's picture of the window: the program photographs itself
# (--screenshot) on a private Xvfb display.
#   scripts/readme-screenshot.sh [BUILD_DIR] [THEME]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
theme=${2:-nord}
scripts/ensure-packages.sh test
[[ -x "$build/fdcensus" ]] || make BUILD="$build" all

fifo=$(mktemp -u)
mkfifo "$fifo"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$fifo" >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null; rm -f "$fifo"' EXIT
read -r number <"$fifo"
DISPLAY=":$number" "$build/fdcensus" --theme "$theme" --screenshot docs/fdcensus-window.png
