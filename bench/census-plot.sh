#!/usr/bin/env bash
# Plots census time against the host's socket count, one line per command,
# from the census bench's rows. Needs gnuplot, installed from Debian when
# missing (as root); the product itself never depends on it.
#
#   bench/census-plot.sh CENSUS_TSV OUTPUT_PNG
set -euo pipefail

tsv=$1
png=$2

if ! command -v gnuplot >/dev/null; then
    if [[ $(id -u) -ne 0 ]]; then
        echo "census-plot: gnuplot is missing; install it with: sudo apt-get install -y gnuplot-nox" >&2
        exit 1
    fi
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq >&2
    apt-get install -y -qq --no-install-recommends gnuplot-nox >&2
fi

data=$(mktemp -d)
trap 'rm -rf "$data"' EXIT
# Loads of many processes are joined by a line; the load of one process
# holding all its sockets ("1x...") is drawn apart, as an open circle. A load
# with fewer sockets than the axis starts at (the idle host) is left out.
commands=(fdcensus fdcensus-1cpu fdcensus-kernel fdcensus-auto floor-1 floor-8 find ss lsof)
# One colour each; gnuplot's own cycle has only eight.
colours=('#9400d3' '#009e73' '#56b4e9' '#e69f00' '#b8a000' '#0072b2' '#e51e10' '#000000' '#ff69b4')
plots=()
colour=0
for command in "${commands[@]}"; do
    awk -F'\t' -v c="$command" '$3 == c && $1 !~ /^1x/ && $2 >= 100 { print $2, $4 }' "$tsv" | sort -n >"$data/$command.many"
    awk -F'\t' -v c="$command" '$3 == c && $1 ~ /^1x/ { print $2, $4 }' "$tsv" >"$data/$command.one"
    plots+=("'$data/$command.many' using 1:2 with linespoints lc rgb '${colours[colour]}' lw 2 pt 7 title '$command'")
    plots+=("'$data/$command.one' using 1:2 with points lc rgb '${colours[colour]}' pt 6 ps 2 lw 2 notitle")
    colour=$((colour + 1))
done
joined=$(IFS=,; echo "${plots[*]}")
loads=$(awk -F'\t' '$1 !~ /^1x/ && $2 >= 100 && !seen[$1]++ { printf "%s%s", sep, $1; sep = ", " }' "$tsv")
one=$(awk -F'\t' '$1 ~ /^1x/ { print $1; exit }' "$tsv")

gnuplot <<EOF
set terminal pngcairo size 960,600 noenhanced font ",11"
set output '$png'
set title 'Socket census: median wall time against sockets on the host ($(nproc) processors)'
set xlabel 'sockets on the host (log scale); filled: ${loads}'
set ylabel 'median time per census (ms, log scale)'
set logscale xy
set xrange [100:200000]
set grid
set key outside right top
set label 1 'open circles: ${one:-one process} (one process)' at graph 0.02, graph 0.95
plot $joined
EOF
