#!/usr/bin/env bash
# Every benchmark, one step each. Called by `make bench` with the build dir.
#   bench/run-all.sh [BUILD_DIR]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$(dirname "$here")/build}

"$here/census-bench.sh" "$build"
"$build/png_bench"
"$build/frame_bench"
