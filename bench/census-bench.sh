#!/usr/bin/env bash
# The census side by side with its floor and its peers, on an idle host and
# on four generated loads. For every load it times, in shuffled rounds (the
# fdcensus entries walk /proc, --scan proc, but for the -kernel and -auto ones):
#   fdcensus        fdcensus --top 20, one scan worker per core (at most 8)
#   fdcensus-2cpu   the same pinned to two processors
#   fdcensus-1cpu   the same pinned to one processor: the single-threaded scan
#   fdcensus-kinds  fdcensus --top 20 --kinds: one getxattr more per socket
#   fdcensus-limits fdcensus --top 20 --limits: the shown rows' limits files
#   fdcensus-json   fdcensus --top 20 --json: the same census as one JSON object
#   fdcensus-prometheus  fdcensus --top 20 --prometheus: as Prometheus text
#   fdcensus-kernel, fdcensus-proc, fdcensus-auto   fdcensus --top 20 --scan kernel|proc|auto,
#                   each also pinned to two processors (-2cpu); the kernel scan needs root
#   floor-1         census_floor: only the unavoidable syscalls, one thread
#   floor-8         census_floor with 8 threads
#   find            find /proc/*/fd -lname 'socket:*'
#   ss              ss -xatunp
#   lsof            lsof -n -P -w
# and then checks that every tool's per-process socket counts for the
# generated processes agree with the floor, and the floor with the load.
#
#   bench/census-bench.sh [BUILD_DIR [OUT_DIR]]
#
# BUILD_DIR defaults to build/ (configured and built when needed), OUT_DIR to
# BUILD_DIR/bench-census. CENSUS_ROUNDS (default 5) sets the timed rounds.
# Writes OUT_DIR/census.tsv, OUT_DIR/census-results.md and
# OUT_DIR/census-time.png; exits 1 when any tool gave a wrong count.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=${1:-$root/build}
rounds=${CENSUS_ROUNDS:-5}
load_timeout=900 # seconds; every generated process ends by itself after this

"$root/scripts/ensure-packages.sh" bench
if [[ ! -f "$build/CMakeCache.txt" ]]; then
    cmake -S "$root" -B "$build" --log-level=WARNING -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" --target fdcensus census_load census_floor census_rounds -j "$(nproc)" >/dev/null
build=$(cd "$build" && pwd)
out=${2:-$build/bench-census}
mkdir -p "$out"
out=$(cd "$out" && pwd)
rm -f "$out/census.tsv" "$out"/*.txt "$out"/*.out
unset DISPLAY # the census runs as a console command

load_dir=$out
bench_name=census-bench
# shellcheck source=bench/loads.sh
source "$here/loads.sh"
trap stop_loads EXIT
trap 'exit 130' INT TERM

# Per-process socket counts ("PID COUNT") from each tool's output.
counts_floor() { awk 'NF == 2 { print $1, $2 }' "$1"; }
counts_fdcensus() { awk '$1 ~ /^[0-9]+$/ && NF >= 3 && $3 ~ /^[0-9]+$/ { print $1, $3 }' "$1"; }
counts_fdcensus_json() { jq -r '.rows[] | "\(.pid) \(.sockets)"' "$1"; }
counts_fdcensus_prometheus() {
    awk -F'[{}" ]+' '/^fdcensus_process_sockets[{]/ { print $3, $NF }' "$1"
}
counts_find() { awk -F/ '$2 == "proc" && $4 == "fd" { n[$3]++ } END { for (p in n) print p, n[p] }' "$1"; }
counts_ss() {
    awk '{
        line = $0
        while (match(line, /pid=[0-9]+,fd=[0-9]+/)) {
            split(substr(line, RSTART + 4, RLENGTH - 4), part, ",fd=")
            key = part[1] " " part[2]
            if (!(key in seen)) { seen[key] = 1; n[part[1]]++ }
            line = substr(line, RSTART + RLENGTH)
        }
    } END { for (p in n) print p, n[p] }' "$1"
}
# lsof writes descriptors from 10000 on as "*" and their last three digits,
# so its lines are counted, not its descriptor numbers.
counts_lsof() {
    awk 'NR > 1 && $4 ~ /^[*]?[0-9]+[a-zA-Z]*$/ && ($5 == "unix" || $5 == "IPv4" || $5 == "IPv6" || $5 == "sock") {
        n[$2]++
    } END { for (p in n) print p, n[p] }' "$1"
}

failures=0
# check TOOL COUNTS_FILE WANT_FILE FULL: every generated pid must have the
# wanted count; with FULL=0 only the pids the tool shows (a top-N table).
check() {
    local verdict
    verdict=$(awk -v full="$4" 'FILENAME == ARGV[1] { want[$1] = $2; wanted++; next } { got[$1] = $2 }
        END {
            bad = 0; seen = 0; msg = ""
            for (p in want) {
                if (p in got) {
                    seen++
                    if (got[p] != want[p]) { bad++; if (bad <= 3) msg = msg " pid " p ": " got[p] " not " want[p] }
                } else if (full) { bad++; if (bad <= 3) msg = msg " pid " p " missing" }
            }
            if (wanted > 0 && seen == 0) { bad++; msg = msg " no generated process shown" }
            if (bad) print "WRONG (" bad "):" msg; else print "OK " seen
        }' "$3" "$2")
    if [[ "$verdict" == OK* ]]; then
        echo "  check $1: agrees on ${verdict#OK } generated processes"
    else
        echo "  check $1: $verdict" >&2
        failures=$((failures + 1))
    fi
}

host_sockets() { awk '{ n += $2 } END { print n + 0 }' "$1"; }

# run_load LABEL: times every command on whatever load is running, then checks.
run_load() {
    local label=$1
    local dir="$out/$label"
    mkdir -p "$dir"
    "$build/census_floor" >"$dir/host.txt"
    "$build/census_rounds" --rounds "$rounds" --out "$dir" --load "$label" \
        --sockets "$(host_sockets "$dir/host.txt")" --baseline floor-1 --tsv "$out/census.tsv" \
        "fdcensus=$build/fdcensus --top 20 --scan proc" \
        "fdcensus-2cpu=@2 $build/fdcensus --top 20 --scan proc" \
        "fdcensus-1cpu=@1 $build/fdcensus --top 20 --scan proc" \
        "fdcensus-kinds=$build/fdcensus --top 20 --kinds --scan proc" \
        "fdcensus-limits=$build/fdcensus --top 20 --limits --scan proc" \
        "fdcensus-json=$build/fdcensus --top 20 --json --scan proc" \
        "fdcensus-prometheus=$build/fdcensus --top 20 --prometheus --scan proc" \
        "fdcensus-kernel=$build/fdcensus --top 20 --scan kernel" \
        "fdcensus-proc=$build/fdcensus --top 20 --scan proc" \
        "fdcensus-auto=$build/fdcensus --top 20 --scan auto" \
        "fdcensus-kernel-2cpu=@2 $build/fdcensus --top 20 --scan kernel" \
        "fdcensus-proc-2cpu=@2 $build/fdcensus --top 20 --scan proc" \
        "fdcensus-auto-2cpu=@2 $build/fdcensus --top 20 --scan auto" \
        "floor-1=$build/census_floor --threads 1" \
        "floor-8=$build/census_floor --threads 8" \
        "find=find /proc/*/fd -lname 'socket:*'" \
        "ss=ss -xatunp" \
        "lsof=lsof -n -P -w" | tee -a "$out/tables.txt"
    "$build/fdcensus" --top 100000000 --scan proc >"$dir/fdcensus-full.out"

    cat "$out"/load-*.txt 2>/dev/null | awk 'NF == 2' >"$dir/want.txt" || true
    counts_floor "$dir/floor-1.out" >"$dir/floor-1.counts"
    check floor-1 "$dir/floor-1.counts" "$dir/want.txt" 1
    local tool
    for tool in floor-8 fdcensus-full find ss lsof; do
        case $tool in
        floor-8) counts_floor "$dir/$tool.out" ;;
        fdcensus-full) counts_fdcensus "$dir/$tool.out" ;;
        *) "counts_$tool" "$dir/$tool.out" ;;
        esac >"$dir/$tool.counts"
        check "$tool" "$dir/$tool.counts" "$dir/want.txt" 1
    done
    for tool in fdcensus fdcensus-2cpu fdcensus-1cpu fdcensus-kinds fdcensus-limits fdcensus-json \
        fdcensus-prometheus fdcensus-kernel fdcensus-proc fdcensus-auto fdcensus-kernel-2cpu \
        fdcensus-proc-2cpu fdcensus-auto-2cpu; do
        [[ -f "$dir/$tool.out" ]] || continue
        case $tool in
        fdcensus-json) counts_fdcensus_json "$dir/$tool.out" ;;
        fdcensus-prometheus) counts_fdcensus_prometheus "$dir/$tool.out" ;;
        *) counts_fdcensus "$dir/$tool.out" ;;
        esac >"$dir/$tool.counts"
        check "$tool" "$dir/$tool.counts" "$dir/want.txt" 0
    done
    echo
}

started=$(date +%s)
echo "census bench: $(nproc) processors, $rounds rounds per load, output in $out"
echo
run_on_every_load run_load
elapsed=$(($(date +%s) - started))

"$here/census-report.sh" "$out/census.tsv" "$out/tables.txt" "$elapsed" >"$out/census-results.md"
"$here/census-plot.sh" "$out/census.tsv" "$out/census-time.png" || echo "census-bench: no plot" >&2
echo "report: $out/census-results.md"
echo "plot:   $out/census-time.png"
if ((failures > 0)); then
    echo "census-bench: $failures wrong answers" >&2
    exit 1
fi
