#!/usr/bin/env bash
# The kernel scan beside the /proc walk and the floor, on the census bench's
# generated loads, on all processors and pinned to two, in one run:
#   floor-1, floor-8  census_floor with 1 / 8 threads (the /proc floor)
#   walk              kernel_scan_bench once proc: scan_processes, one worker per processor
#   walk-1            kernel_scan_bench once proc-1: scan_processes with one worker
#   kernel            kernel_scan_bench once kernel: load, walk, comm of the socket holders
#   walk-kinds, kernel-kinds   the same counting sockets by protocol name too
#   auto              kernel_scan_bench once auto: the kernel scan where the census's
#                     own auto rule takes it, else the walk
# Every command is a whole process (wall time, and CPU time: user + system).
# Then checks every tool's per-process counts of the generated processes
# against the load, and profiles load and walk inside one process.
#
#   bench/kernel_scan_bench.sh [BUILD_DIR [OUT_DIR]]
#
# Needs root (the kernel scan loads a BPF program). BUILD_DIR defaults to
# build/, OUT_DIR to BUILD_DIR/bench-kernel-scan; KERNEL_SCAN_ROUNDS
# (default 5) sets the timed rounds, KERNEL_SCAN_PIN the pinned set (default 0,1).
# Writes OUT_DIR/kernel-scan.tsv and OUT_DIR/kernel-scan-results.md.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=${1:-$root/build}
rounds=${KERNEL_SCAN_ROUNDS:-5}
pin=${KERNEL_SCAN_PIN:-0,1}
load_timeout=900

if [[ $(id -u) -ne 0 ]]; then
    echo "kernel_scan_bench.sh: needs root (the kernel scan loads a BPF program)" >&2
    exit 2
fi
if [[ ! -f "$build/CMakeCache.txt" ]]; then
    cmake -S "$root" -B "$build" --log-level=WARNING -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" --target kernel_scan_bench census_load census_floor -j "$(nproc)" >/dev/null
build=$(cd "$build" && pwd)
out=${2:-$build/bench-kernel-scan}
mkdir -p "$out"
out=$(cd "$out" && pwd)
rm -f "$out/kernel-scan.tsv" "$out/tables.txt" "$out/profiles.txt"
bench=$build/kernel_scan_bench

load_dir=$out
bench_name=kernel_scan_bench.sh
# shellcheck source=bench/loads.sh
source "$here/loads.sh"
trap stop_loads EXIT
trap 'exit 130' INT TERM

failures=0
# check NAME OUT WANT: every generated pid has the wanted count in OUT ("PID COUNT" lines).
check() {
    local verdict
    verdict=$(awk 'FILENAME == ARGV[1] { want[$1] = $2; wanted++; next } NF == 2 { got[$1] = $2 }
        END {
            bad = 0; msg = ""
            for (p in want) if (!(p in got) || got[p] != want[p]) {
                bad++; if (bad <= 3) msg = msg " pid " p ": " (p in got ? got[p] : "missing") " not " want[p]
            }
            if (bad) print "WRONG (" bad "):" msg; else print "OK " wanted
        }' "$3" "$2")
    if [[ "$verdict" == OK* ]]; then
        echo "  check $1: agrees on ${verdict#OK } generated processes"
    else
        echo "  check $1: $verdict" >&2
        failures=$((failures + 1))
    fi
}

commands=(
    "floor-1=$build/census_floor --threads 1"
    "floor-8=$build/census_floor --threads 8"
    "walk=$bench once proc"
    "walk-1=$bench once proc-1"
    "kernel=$bench once kernel"
    "walk-kinds=$bench once proc-kinds"
    "kernel-kinds=$bench once kernel-kinds"
    "auto=$bench once auto"
)

run_load() {
    local label=$1 dir="$out/$1"
    mkdir -p "$dir"
    echo "file-nr: $(cat /proc/sys/fs/file-nr)" | tee -a "$out/tables.txt"
    "$bench" compare --rounds "$rounds" --out "$dir" --label "$label" --tsv "$out/kernel-scan.tsv" \
        "${commands[@]}" | tee -a "$out/tables.txt"
    "$bench" compare --rounds "$rounds" --out "$dir" --label "$label" --pin "$pin" \
        --tsv "$out/kernel-scan.tsv" "${commands[@]}" | tee -a "$out/tables.txt"
    echo "auto took: $(cat "$dir/auto.out.err")" | tee -a "$out/tables.txt"
    { echo "load $label"; "$bench" profile --rounds 11; echo; } | tee -a "$out/profiles.txt"
    cat "$out"/load-*.txt 2>/dev/null | awk 'NF == 2' >"$dir/want.txt" || true
    local tool
    for tool in floor-1 floor-8 walk walk-1 kernel walk-kinds kernel-kinds auto; do
        check "$tool" "$dir/$tool.out" "$dir/want.txt"
    done
    echo
}

started=$(date +%s)
echo "kernel scan bench: $(nproc) processors, $rounds rounds, pinned set $pin, output in $out"
echo
"$bench" refusal --rounds 101 | tee "$out/refusal.txt"
echo
run_on_every_load run_load
elapsed=$(($(date +%s) - started))

"$here/kernel_scan_report.sh" "$out/kernel-scan.tsv" "$out/tables.txt" "$out/profiles.txt" \
    "$out/refusal.txt" "$elapsed" "$pin" >"$out/kernel-scan-results.md"
echo "report: $out/kernel-scan-results.md"
if ((failures > 0)); then
    echo "kernel_scan_bench.sh: $failures wrong answers" >&2
    exit 1
fi
