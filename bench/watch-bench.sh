#!/usr/bin/env bash
# What a watch costs, in one run, as ratios:
#   round cost  CPU time (user + system) per round of `fdcensus --watch 0.1
#               --rounds R` beside one `fdcensus` census, on 200 processes x
#               100 sockets (a round is one census; it must not cost more),
#               both with the /proc walk: the kernel scan's few milliseconds
#               of CPU are below what time(1) can tell apart
#   memory      the RSS of one watch after WATCH_ROUNDS rounds (default
#               10000) beside its RSS after 10 rounds, on a churning load:
#               socket holders that come and go all the time, so that pids
#               are always new
#
#   bench/watch-bench.sh [BUILD_DIR]
#
# BUILD_DIR defaults to build/ (configured and built when needed). The long
# run takes WATCH_ROUNDS / 10 seconds at least.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=${1:-$root/build}
long_rounds=${WATCH_ROUNDS:-10000}
cost_rounds=50

"$root/scripts/ensure-packages.sh" bench
if [[ ! -f "$build/CMakeCache.txt" ]]; then
    cmake -S "$root" -B "$build" --log-level=WARNING -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" --target fdcensus census_load -j "$(nproc)" >/dev/null
build=$(cd "$build" && pwd)
work=$(mktemp -d)
unset DISPLAY

load_dir=$work
load_timeout=900
bench_name=watch-bench
# shellcheck source=bench/loads.sh
source "$here/loads.sh"
churn_pid=
stop_all() {
    [[ -n "$churn_pid" ]] && kill "$churn_pid" 2>/dev/null || true
    stop_loads
    rm -rf "$work"
}
trap stop_all EXIT
trap 'exit 130' INT TERM

# measure OUT CMD...: runs CMD with its output to /dev/null; OUT gets
# "user+system seconds" and "peak RSS KiB" on one line.
measure() {
    local out=$1
    shift
    /usr/bin/time -f '%U %S %M' -o "$out.time" "$@" >/dev/null 2>&1
    awk '{ printf "%.3f %d\n", $1 + $2, $3 }' "$out.time" >"$out"
}

# The median of the first column of the files given.
median_cpu() { cat "$@" | awk '{ print $1 }' | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

echo "watch bench: $(nproc) processors, $long_rounds rounds for the memory check"

start_load 200x100 --procs 200 --sockets 100 --files 16
for i in 1 2 3 4 5; do
    measure "$work/watch-$i" "$build/fdcensus" --watch 0.1 --rounds "$cost_rounds" --top 20 --scan proc
    for j in $(seq 1 10); do measure "$work/census-$i-$j" "$build/fdcensus" --top 20 --scan proc; done
done
watch_cpu=$(median_cpu "$work"/watch-*)
census_cpu=$(median_cpu "$work"/census-*)
stop_loads

# rss_after_round ROUND PID OUT: the watch's resident set once it printed ROUND.
rss_after_round() {
    until grep -q "^watch: round $1, " "$3"; do
        if ! kill -0 "$2" 2>/dev/null; then
            echo "watch-bench: the watch ended early" >&2
            exit 1
        fi
        sleep 0.05
    done
    awk '/^VmRSS:/ { print $2 }' "/proc/$2/status"
}

# Churn: every 0.2 s ten new processes with 20 sockets each, gone a second later.
(
    while :; do
        "$build/census_load" --procs 10 --sockets 20 --timeout 1 >/dev/null 2>&1 &
        sleep 0.2
    done
) &
churn_pid=$!
sleep 2 # until the churn is at its steady state: ten starting, ten ending, every 0.2 s
"$build/fdcensus" --watch 0.1 --top 20 >"$work/watch.out" 2>/dev/null &
watch_pid=$!
short_rss=$(rss_after_round 10 "$watch_pid" "$work/watch.out")
long_rss=$(rss_after_round "$long_rounds" "$watch_pid" "$work/watch.out")
kill "$watch_pid" "$churn_pid" 2>/dev/null || true
churn_pid=

awk -v watch="$watch_cpu" -v census="$census_cpu" -v rounds="$cost_rounds" \
    -v short="$short_rss" -v long="$long_rss" \
    -v long_rounds="$long_rounds" 'BEGIN {
        per_round = watch / rounds
        printf "round cost (200x100): %.2f ms CPU per round, %.2f ms per census: %.2fx (goal <= 1.05x)\n",
            per_round * 1000, census * 1000, per_round / census
        printf "memory (churning load): RSS %d KiB after 10 rounds, %d KiB after %d rounds: %+.1f%% (goal within 10%%)\n",
            short, long, long_rounds, (long / short - 1) * 100
    }'
