#!/usr/bin/env bash
# What the words of "whose sockets" cost, in one run, as ratios to the plain
# census of the same scan on 2000 processes x 20 sockets, with one process
# of 1000 sockets among them:
#   --owner, --cmdline     their files are read for the shown rows alone:
#                          <= 1.05x the plain census
#   --group name           no read beyond the census: <= 1.15x
#   --group user, unit     every holder's owner or cgroup: <= 1.3x
#   --pid P                the process of 1000 sockets alone: <= 0.1x the
#                          whole census, with both scans; beside it --pid of
#                          no process, what every run pays whatever it reads
# Each goal is checked for the /proc walk and, where it loads (root), the
# kernel scan; and the answers are checked: the named process's row, and the
# group of the generated processes against the load.
#
#   bench/whose-bench.sh [BUILD_DIR [OUT_DIR]]
#
# BUILD_DIR defaults to build/ (configured and built when needed), OUT_DIR to
# BUILD_DIR/bench-whose. WHOSE_ROUNDS (default 11) sets the timed rounds.
# Writes OUT_DIR/whose.tsv and OUT_DIR/whose-results.md; exits 1 when an
# answer was wrong.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=${1:-$root/build}
rounds=${WHOSE_ROUNDS:-11}
load_timeout=900

"$root/scripts/ensure-packages.sh" bench
if [[ ! -f "$build/CMakeCache.txt" ]]; then
    cmake -S "$root" -B "$build" --log-level=WARNING -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" --target fdcensus census_load census_rounds -j "$(nproc)" >/dev/null
build=$(cd "$build" && pwd)
out=${2:-$build/bench-whose}
mkdir -p "$out"
out=$(cd "$out" && pwd)
rm -f "$out/whose.tsv" "$out"/*.out
unset DISPLAY

load_dir=$out
bench_name=whose-bench
# shellcheck source=bench/loads.sh
source "$here/loads.sh"
trap stop_loads EXIT
trap 'exit 130' INT TERM

fdcensus=$build/fdcensus
scans=(proc)
if "$fdcensus" --scan kernel --top 0 >/dev/null 2>&1; then scans+=(kernel); fi

started=$(date +%s)
echo "whose bench: $(nproc) processors, $rounds rounds, scans: ${scans[*]}, output in $out"
start_load 2000x20 --procs 2000 --sockets 20 --files 16
start_load 1x1000 --procs 1 --sockets 1000 --files 16
named=$(awk 'NF == 2 { print $1; exit }' "$load_dir/load-1x1000.txt")
generated=$(cat "$load_dir"/load-*.txt | awk 'NF == 2 { n++; s += $2 } END { print n, s }')
label=2000x20+1x1000
# A pid no process has: what a census of named processes costs with none to
# read, the start of a process (and for the kernel scan its program's load).
no_process=2147483647

commands=()
for scan in "${scans[@]}"; do
    base="$fdcensus --top 20 --scan $scan"
    commands+=("$scan=$base" "$scan-owner=$base --owner" "$scan-cmdline=$base --cmdline"
        "$scan-group-name=$base --group name" "$scan-group-user=$base --group user"
        "$scan-group-unit=$base --group unit" "$scan-pid=$base --pid $named"
        "$scan-pid-none=$base --pid $no_process")
done
"$build/census_rounds" --rounds "$rounds" --out "$out" --load "$label" \
    --sockets "$(awk '{ print $2 }' <<<"$generated")" --baseline proc --tsv "$out/whose.tsv" \
    "${commands[@]}" | tee "$out/medians.txt"

# The answers: the named process alone, with its 1000 sockets, and the
# generated processes as one group (their name, their user) with all of theirs.
failures=0
answer() {
    if [[ "$2" == "$3" ]]; then
        echo "  check $1: $2"
    else
        echo "  check $1: got '$2', want '$3'" >&2
        failures=$((failures + 1))
    fi
}
for scan in "${scans[@]}"; do
    answer "$scan --pid" "$(awk -v p="$named" '$1 == p { print $1, $3 }' "$out/$scan-pid.out")" \
        "$named 1000"
    answer "$scan --pid summary" "$(tail -n 1 "$out/$scan-pid.out")" \
        "1 processes hold sockets; top 1 hold 1000 of them."
    answer "$scan --group name" \
        "$(awk '$1 == "fdc-load" { print $2, $3 }' "$out/$scan-group-name.out")" "$generated"
done

ratio() { awk -F'\t' -v n="$1" '$3 == n { print $4 }' "$out/whose.tsv"; }
goal_rows=""
goals_missed=0
# goal NAME OVER LIMIT: the median of NAME over the median of OVER, at most LIMIT.
goal() {
    local verdict
    verdict=$(awk -v a="$(ratio "$1")" -v b="$(ratio "$2")" -v limit="$3" \
        'BEGIN { r = a / b; printf "%.3f %s", r, (r <= limit ? "yes" : "**no**") }')
    goal_rows+="| \`$1\` / \`$2\` <= ${3}x | ${verdict% *}x | ${verdict#* } |"$'\n'
    [[ "${verdict#* }" == yes ]] || goals_missed=$((goals_missed + 1))
}
for scan in "${scans[@]}"; do
    goal "$scan-owner" "$scan" 1.05
    goal "$scan-cmdline" "$scan" 1.05
    goal "$scan-group-name" "$scan" 1.15
    goal "$scan-group-user" "$scan" 1.3
    goal "$scan-group-unit" "$scan" 1.3
    goal "$scan-pid" "$scan" 0.1
done
# The same --pid ratio without what every run pays, whatever it reads.
net_rows=""
for scan in "${scans[@]}"; do
    net_rows+=$(awk -v a="$(ratio "$scan-pid")" -v b="$(ratio "$scan")" \
        -v z="$(ratio "$scan-pid-none")" -v s="$scan" \
        'BEGIN { printf "| %s | %.3fx | %.3fx | %.3fx |", s, z / b, a / b, (a - z) / (b - z) }')
    net_rows+=$'\n'
done
elapsed=$(($(date +%s) - started))

{
    echo "## Whose sockets"
    echo
    echo "Command: \`bench/whose-bench.sh\`, run $(date +%Y-%m-%d)."
    echo
    echo "Machine: $(nproc) processors, $(uname -sr). The whole run took $elapsed s; each"
    echo "number is the median of $rounds shuffled rounds of \`fdcensus --top 20 --scan SCAN\`"
    echo "with the word, on $label (the generated processes hold $(awk '{ print $2 }' <<<"$generated") sockets),"
    echo "beside the same census without it; \`--pid\` names the process of 1000 sockets."
    echo
    echo "| goal | measured | met |"
    echo "|---|---:|---|"
    printf '%s' "$goal_rows"
    echo
    echo "What every run pays: \`--pid\` of no process, over the whole census, beside \`--pid\`"
    echo "of the process of 1000 sockets, whole and without that fixed part:"
    echo
    echo "| scan | no process / census | \`--pid\` / census | net of the fixed part |"
    echo "|---|---:|---:|---:|"
    printf '%s' "$net_rows"
    echo
    echo '```'
    cat "$out/medians.txt"
    echo '```'
} >"$out/whose-results.md"
echo
cat "$out/whose-results.md"
echo "report: $out/whose-results.md ($goals_missed goals missed)"
if ((failures > 0)); then
    echo "whose-bench: $failures wrong answers" >&2
    exit 1
fi
