#!/usr/bin/env bash
# What finding every process near its limit or growing costs, in one run,
# as ratios to the same census built from an earlier revision (BASE_REV,
# default main), both timed side by side in shuffled rounds:
#   watch     CPU time (user + system) of `fdcensus --watch 0.1 --rounds 20
#             --top 20` beside the earlier build's, on 2000 processes x 20
#             sockets: growth judged for every socket holder each round,
#             and the descriptor counts a projection keeps
#   limits    wall time of `fdcensus --top 20 --limits` beside the earlier
#             build's, on 2000x20 and 200x100, by the /proc walk and by the
#             kernel scan: every process's limit read, and those near it
#             listed
# Goals: watch <= 1.05x, limits <= 1.15x on both loads; exits 1 when one is
# missed.
#
#   bench/headroom-bench.sh [BUILD_DIR]
#
# BUILD_DIR defaults to build/ (configured and built when needed); the
# earlier revision is exported with git archive and built beside it, in a
# temporary directory. HEADROOM_ROUNDS (default 9) sets the timed rounds,
# JOBS the build's parallel jobs.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=${1:-$root/build}
base_rev=${BASE_REV:-main}
rounds=${HEADROOM_ROUNDS:-9}
jobs=${JOBS:-$(nproc)}

"$root/scripts/ensure-packages.sh" bench
if [[ ! -f "$build/CMakeCache.txt" ]]; then
    cmake -S "$root" -B "$build" --log-level=WARNING -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" --target fdcensus census_load census_rounds -j "$jobs" >/dev/null
build=$(cd "$build" && pwd)
work=$(mktemp -d)
unset DISPLAY

load_dir=$work
load_timeout=900
bench_name=headroom-bench
# shellcheck source=bench/loads.sh
source "$here/loads.sh"
stop_all() {
    stop_loads
    rm -rf "$work"
}
trap stop_all EXIT
trap 'exit 130' INT TERM

echo "headroom bench: $(nproc) processors, against $base_rev ($(git -C "$root" rev-parse --short "$base_rev"))"
mkdir -p "$work/base-src"
git -C "$root" archive "$base_rev" | tar -x -C "$work/base-src"
cmake -S "$work/base-src" -B "$work/base" --log-level=WARNING -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DFDC_TESTS=OFF -DFDC_BENCH=OFF >/dev/null
cmake --build "$work/base" --target fdcensus -j "$jobs" >/dev/null
base=$work/base/fdcensus
new=$build/fdcensus

kernel=yes
"$new" --scan kernel --top 1 >/dev/null 2>&1 || kernel=no

tsv=$work/headroom.tsv
# time_load LABEL COMMANDS...: the shuffled rounds of one load.
time_load() {
    local label=$1
    shift
    mkdir -p "$work/$label"
    "$build/census_rounds" --rounds "$rounds" --out "$work/$label" --load "$label" --sockets 0 \
        --baseline limits-base --tsv "$tsv" "$@"
}
limits_commands() {
    local commands=("limits-base=$base --top 20 --limits --scan proc"
        "limits=$new --top 20 --limits --scan proc")
    if [[ $kernel == yes ]]; then
        commands+=("klimits-base=$base --top 20 --limits --scan kernel"
            "klimits=$new --top 20 --limits --scan kernel")
    fi
    printf '%s\n' "${commands[@]}"
}

start_load 2000x20 --procs 2000 --sockets 20 --files 16
mapfile -t limits < <(limits_commands)
time_load 2000x20 "${limits[@]}" \
    "watch-base=$base --watch 0.1 --rounds 20 --top 20 --scan proc" \
    "watch=$new --watch 0.1 --rounds 20 --top 20 --scan proc"
stop_loads
start_load 200x100 --procs 200 --sockets 100 --files 16
time_load 200x100 "${limits[@]}"
stop_loads

# column LOAD NAME FIELD: one field of a command's row (4 median ms, 10 cpu ms).
column() { awk -F'\t' -v load="$1" -v name="$2" -v f="$3" '$1 == load && $3 == name { print $f }' "$tsv"; }
missed=0
# goal TEXT LOAD NAME FIELD BOUND
goal() {
    local ratio
    ratio=$(awk -v a="$(column "$2" "$3" "$4")" -v b="$(column "$2" "$3-base" "$4")" \
        'BEGIN { printf "%.3f", a / b }')
    local met=yes
    awk -v r="$ratio" -v bound="$5" 'BEGIN { exit !(r <= bound) }' || met=no
    [[ $met == yes ]] || missed=1
    printf '| %s | %s | %sx | %s |\n' "$1" "$2" "$ratio" "$met"
}
echo
echo "| goal | load | measured | met |"
echo "|---|---|---:|---|"
goal "watch round CPU <= 1.05x" 2000x20 watch 10 1.05
for load in 2000x20 200x100; do
    goal "--limits (walk) <= 1.15x" "$load" limits 4 1.15
    [[ $kernel == no ]] || goal "--limits (kernel scan) <= 1.15x" "$load" klimits 4 1.15
done
exit "$missed"
