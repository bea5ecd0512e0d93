#!/usr/bin/env bash
# The kernel scan beside the census's other scans and the peers, on generated
# loads, on all processors and pinned to two, in one run of interleaved
# rounds (census_rounds), every command a whole process:
#   auto            fdcensus --top 20: the scan the census chooses
#   kernel          fdcensus --top 20 --scan kernel: the kernel scan in the form it chooses
#   before          the same from the build of KERNEL_SCAN_BEFORE, when set (a commit, or
#                   an fdcensus binary): the kernel scan as it was there
#   kernel-one      kernel_scan_bench once kernel-one: the kernel census, the walk of every task
#   kernel-process  kernel_scan_bench once kernel-process: the same, by process
#   proc            fdcensus --top 20 --scan proc: the /proc walk
#   floor-8         census_floor with 8 threads (the /proc floor)
#   find, ss, lsfd, lsof   find /proc/*/fd -lname 'socket:*', ss -xatunp, lsfd, lsof -n -P -w
#   *-2cpu          the fdcensus and kernel_scan_bench entries pinned to two processors
# Then checks the per-process counts of the generated processes of every
# fdcensus and kernel_scan_bench answer against the load (census-bench.sh
# checks the peers'), and measures inside one process what the walks by
# process cost per process (kernel_scan_bench costs) and what a refused load
# costs (refusal).
#
#   bench/kernel_scan_bench.sh [BUILD_DIR [OUT_DIR]]
#
# Needs root (the kernel scan loads a BPF program). BUILD_DIR defaults to
# build/, OUT_DIR to BUILD_DIR/bench-kernel-scan; KERNEL_SCAN_ROUNDS
# (default 7) sets the rounds, KERNEL_SCAN_LOADS the loads (default
# "200x100 50x2000 1xmax 2000x5", after the idle host), KERNEL_SCAN_MILLION=1
# adds one run at 52 processes of 19500 sockets (a million, each process
# within a hard descriptor limit of 20000). Writes
# OUT_DIR/kernel-scan.tsv and OUT_DIR/kernel-scan-results.md.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=${1:-$root/build}
rounds=${KERNEL_SCAN_ROUNDS:-7}
read -r -a loads <<<"${KERNEL_SCAN_LOADS:-200x100 50x2000 1xmax 2000x5}"
load_timeout=1800

if [[ $(id -u) -ne 0 ]]; then
    echo "kernel_scan_bench.sh: needs root (the kernel scan loads a BPF program)" >&2
    exit 2
fi
if [[ ! -f "$build/CMakeCache.txt" ]]; then
    cmake -S "$root" -B "$build" --log-level=WARNING -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" --target fdcensus kernel_scan_bench census_load census_floor census_rounds \
    -j "$(nproc)" >/dev/null
build=$(cd "$build" && pwd)
out=${2:-$build/bench-kernel-scan}
mkdir -p "$out"
out=$(cd "$out" && pwd)
rm -f "$out/kernel-scan.tsv" "$out/tables.txt" "$out/costs.txt"
bench=$build/kernel_scan_bench
fdcensus=$build/fdcensus
unset DISPLAY # the census runs as a console command

# The kernel scan as it was at KERNEL_SCAN_BEFORE: that binary, or that
# commit's fdcensus built apart from this tree.
before=""
if [[ -n "${KERNEL_SCAN_BEFORE:-}" ]]; then
    if [[ -x "$KERNEL_SCAN_BEFORE" ]]; then
        before=$KERNEL_SCAN_BEFORE
    else
        rm -rf "$out/before-src"
        mkdir -p "$out/before-src"
        git -C "$root" archive "$KERNEL_SCAN_BEFORE" | tar -x -C "$out/before-src"
        cmake -S "$out/before-src" -B "$out/before-build" --log-level=WARNING \
            -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
        cmake --build "$out/before-build" --target fdcensus -j "$(nproc)" >/dev/null
        before=$out/before-build/fdcensus
    fi
fi

load_dir=$out
bench_name=kernel_scan_bench.sh
# shellcheck source=bench/loads.sh
source "$here/loads.sh"
trap stop_loads EXIT
trap 'exit 130' INT TERM

failures=0
# check NAME COUNTS WANT: every generated pid has the wanted count in COUNTS
# ("PID COUNT" lines); with FULL=0 only the pids shown (a top-20 table).
check() {
    local verdict
    verdict=$(awk -v full="$4" 'FILENAME == ARGV[1] { want[$1] = $2; wanted++; next } { got[$1] = $2 }
        END {
            bad = 0; seen = 0; msg = ""
            for (p in want) {
                if (p in got) { seen++; if (got[p] != want[p]) { bad++; if (bad <= 3) msg = msg " pid " p ": " got[p] " not " want[p] } }
                else if (full) { bad++; if (bad <= 3) msg = msg " pid " p " missing" }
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
table_counts() { awk '$1 ~ /^[0-9]+$/ && NF >= 3 && $3 ~ /^[0-9]+$/ { print $1, $3 }' "$1"; }
line_counts() { awk 'NF == 2' "$1"; }

# The census entries, on all processors and pinned to two.
census_commands() {
    local pin=$1 suffix=$2
    echo "auto$suffix=$pin$fdcensus --top 20"
    echo "kernel$suffix=$pin$fdcensus --top 20 --scan kernel"
    [[ -z "$before" ]] || echo "before$suffix=$pin$before --top 20 --scan kernel"
    echo "kernel-one$suffix=$pin$bench once kernel-one"
    echo "kernel-process$suffix=$pin$bench once kernel-process"
    echo "proc$suffix=$pin$fdcensus --top 20 --scan proc"
}

# run_load LABEL [PEERS]: times every command on whatever load is running,
# then checks; PEERS=0 leaves find, ss, lsfd and lsof out.
run_load() {
    local label=$1 peers=${2:-1} dir="$out/$1"
    mkdir -p "$dir"
    local commands
    mapfile -t commands < <(census_commands "" "" && census_commands "@2 " "-2cpu")
    commands+=("floor-8=$build/census_floor --threads 8")
    if ((peers)); then
        commands+=("find=find /proc/*/fd -lname 'socket:*'" "ss=ss -xatunp" "lsfd=lsfd"
            "lsof=lsof -n -P -w")
    fi
    {
        echo "file-nr: $(cat /proc/sys/fs/file-nr), loadavg: $(cat /proc/loadavg)"
        "$build/census_rounds" --rounds "$rounds" --out "$dir" --load "$label" \
            --sockets "$(awk '{ n += $2 } END { print n + 0 }' "$out"/load-*.txt 2>/dev/null || echo 0)" \
            --baseline floor-8 --tsv "$out/kernel-scan.tsv" "${commands[@]}"
        echo "kernel took: $("$fdcensus" --top 1 --scan kernel --verbose 2>&1 >/dev/null)"
        echo "auto took: $("$fdcensus" --top 1 --verbose 2>&1 >/dev/null)"
    } | tee -a "$out/tables.txt"
    { echo "load $label"; "$bench" costs --rounds 5; echo; } | tee -a "$out/costs.txt"
    "$fdcensus" --top 100000000 --scan kernel >"$dir/kernel-full.out"
    cat "$out"/load-*.txt 2>/dev/null | awk 'NF == 2' >"$dir/want.txt" || true
    table_counts "$dir/kernel-full.out" >"$dir/kernel-full.counts"
    check kernel-full "$dir/kernel-full.counts" "$dir/want.txt" 1
    local tool
    for tool in kernel-one kernel-process floor-8; do
        line_counts "$dir/$tool.out" >"$dir/$tool.counts"
        check "$tool" "$dir/$tool.counts" "$dir/want.txt" 1
    done
    for tool in auto kernel before proc; do
        [[ -f "$dir/$tool.out" ]] || continue
        table_counts "$dir/$tool.out" >"$dir/$tool.counts"
        check "$tool" "$dir/$tool.counts" "$dir/want.txt" 0
    done
    echo
}

started=$(date +%s)
echo "kernel scan bench: $(nproc) processors, $rounds rounds, output in $out"
echo
"$bench" refusal --rounds 101 | tee "$out/refusal.txt"
echo
run_on_every_load run_load "${loads[@]}"
if [[ "${KERNEL_SCAN_MILLION:-0}" == 1 ]]; then
    # Built once and measured in three rounds, without the peers.
    rounds=3
    start_named_load 52x19500
    run_load 52x19500 0
    stop_loads
fi
elapsed=$(($(date +%s) - started))

"$here/kernel_scan_report.sh" "$out/kernel-scan.tsv" "$out/tables.txt" "$out/costs.txt" \
    "$out/refusal.txt" "$elapsed" >"$out/kernel-scan-results.md"
echo "report: $out/kernel-scan-results.md"
if ((failures > 0)); then
    echo "kernel_scan_bench.sh: $failures wrong answers" >&2
    exit 1
fi
