#!/usr/bin/env bash
# Turns one run of bench/kernel_scan_bench.sh into markdown: the ratios per
# load on all processors and pinned, the goals it is held to, then the raw tables,
# the in-process profiles and the refusal costs.
#   bench/kernel_scan_report.sh TSV TABLES PROFILES REFUSAL ELAPSED_SECONDS PIN
set -euo pipefail
tsv=$1 tables=$2 profiles=$3 refusal=$4 elapsed=$5 pin=$6

echo "## Kernel scan"
echo
echo "Command: \`bench/kernel_scan_bench.sh\`, run $(date +%Y-%m-%d)."
echo
echo "Machine: $(nproc) processors ($(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')), Linux $(uname -r)."
echo "The whole run took ${elapsed} s. Medians of shuffled rounds; every command is a whole process"
echo "(wall time around fork and wait4; CPU = user + system). \"pinned\" runs every command on"
echo "processors $pin. Every command's counts of the generated processes were checked against the load."
echo

awk -F'\t' -v pin="$pin" '
    { key = $1 SUBSEP $2 SUBSEP $3; wall[key] = $4; cpu[key] = $7
      if (!($1 in seen)) { seen[$1] = 1; loads[++n] = $1 } }
    function w(l, p, c) { return wall[l SUBSEP p SUBSEP c] }
    function u(l, p, c) { return cpu[l SUBSEP p SUBSEP c] }
    function r(a, b) { return b > 0 ? sprintf("%.2f", a / b) : "-" }
    function best(l, p) { return w(l, p, "kernel") < w(l, p, "walk") ? w(l, p, "kernel") : w(l, p, "walk") }
    function table(p, title) {
        print "### Ratios, " title
        print ""
        print "| load | kernel / floor-8 | kernel / floor-1 | kernel / walk | kernel / walk-1 | kernel CPU / walk CPU | kernel-kinds / walk-kinds | kernel-kinds / kernel | auto / better scan | kernel ms | walk ms | walk-1 ms | floor-8 ms |"
        print "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
        for (i = 1; i <= n; i++) {
            l = loads[i]
            printf "| %s | %s | %s | %s | %s | %s | %s | %s | %s | %.1f | %.1f | %.1f | %.1f |\n", l,
                r(w(l, p, "kernel"), w(l, p, "floor-8")), r(w(l, p, "kernel"), w(l, p, "floor-1")),
                r(w(l, p, "kernel"), w(l, p, "walk")), r(w(l, p, "kernel"), w(l, p, "walk-1")),
                r(u(l, p, "kernel"), u(l, p, "walk")),
                r(w(l, p, "kernel-kinds"), w(l, p, "walk-kinds")),
                r(w(l, p, "kernel-kinds"), w(l, p, "kernel")),
                r(w(l, p, "auto"), best(l, p)), w(l, p, "kernel"), w(l, p, "walk"), w(l, p, "walk-1"),
                w(l, p, "floor-8")
        }
        print ""
    }
    function goal(text, value, limit, shown) {
        printf "| %s | %s | %s |\n", text, shown, value <= limit ? "yes" : "no"
    }
    END {
        table("all", "all processors")
        table(pin, "pinned to " pin)
        print "### Goals"
        print ""
        print "| goal | measured | met |"
        print "|---|---|---|"
        v = w("50x2000", "all", "kernel") / w("50x2000", "all", "floor-8")
        goal("kernel <= 0.6x floor-8 at 50x2000, whole process", v, 0.6, sprintf("%.2fx", v))
        v = w("200x100", "all", "kernel") / w("200x100", "all", "floor-8")
        goal("kernel <= 0.85x floor-8 at 200x100, whole process", v, 0.85, sprintf("%.2fx", v))
        a = w("200x100", pin, "kernel") / w("200x100", pin, "floor-1")
        b = w("50x2000", pin, "kernel") / w("50x2000", pin, "floor-1")
        goal("kernel <= 0.2x floor-1 on two processors, 200x100 and 50x2000", a > b ? a : b, 0.2,
             sprintf("%.2fx, %.2fx", a, b))
        v = u("50x2000", "all", "kernel") / u("50x2000", "all", "walk")
        goal("kernel CPU <= 0.15x the parallel walk'"'"'s at 50x2000", v, 0.15, sprintf("%.2fx", v))
        worst = 0; where = ""
        for (i = 1; i <= n; i++) for (k = 0; k < 2; k++) {
            p = k == 0 ? "all" : pin
            v = w(loads[i], p, "auto") / best(loads[i], p)
            if (v > worst) { worst = v; where = loads[i] (k == 0 ? "" : ", pinned") }
        }
        goal("auto <= 1.1x the better scan on every load, idle included", worst, 1.1,
             sprintf("worst %.2fx (%s)", worst, where))
        print ""
    }' "$tsv"

echo "### Medians per load"
echo
echo '```'
cat "$tables"
echo '```'
echo
echo "### Inside one process (kernel_scan_bench profile)"
echo
echo '```'
cat "$profiles"
echo '```'
echo
echo "### A refused load (kernel_scan_bench refusal)"
echo
echo '```'
cat "$refusal"
echo '```'
