#!/usr/bin/env bash
# Every benchmark, one step each. Called by `make bench` with the build dir.
#   bench/run-all.sh [BUILD_DIR]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$(dirname "$here")/build}

"$here/census-bench.sh" "$build"   # census beside the syscall floor, find, ss and lsof
"$here/watch-bench.sh" "$build"    # a watch round beside a census; memory over many rounds
"$here/whose-bench.sh" "$build"    # --owner, --cmdline, --group and --pid beside the plain census
"$here/headroom-bench.sh" "$build" # every limit read, growth for every holder, beside main
"$build/png_bench" 7                # PNG writing and checksums beside memcpy and zlib; capture
"$build/draw_bench"                 # sprite rendering and composing, cached and not
"$build/frame_bench"                # steady frames of the main window: time, requests, transfers
"$build/totals_bench" "$build/fdcensus" # socket totals by sock_diag and /proc/net; stop at 100k
"$build/catch_bench"                # three loops with and without the refusal count program
"$build/states_bench" --binary "$build/fdcensus" # --states on both scans beside ss -tanp; the counts equal
