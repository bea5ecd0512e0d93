#!/usr/bin/env bash
# Turns one run of bench/kernel_scan_bench.sh into markdown: the census
# beside its peers per load, on all processors and pinned to two, the
# kernel scan's two forms, the goals it is held to, then the raw tables, the
# per-process costs and the refusal costs.
#   bench/kernel_scan_report.sh TSV TABLES COSTS REFUSAL ELAPSED_SECONDS
set -euo pipefail
tsv=$1 tables=$2 costs=$3 refusal=$4 elapsed=$5

rounds=$(awk '/rounds \(seed/ { for (i = 1; i <= NF; i++) if ($(i + 1) ~ /^rounds/) { print $i; exit } }' "$tables")
echo "## Kernel scan"
echo
echo "Command: \`KERNEL_SCAN_BEFORE=<commit> bench/kernel_scan_bench.sh\`, run $(date +%Y-%m-%d)."
echo
echo "Machine: $(nproc) processors ($(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')), Linux $(uname -r)."
echo "The whole run took ${elapsed} s. Medians of ${rounds:-7} interleaved rounds (each round runs every"
echo "command once, in a fresh order); every command is a whole process (wall time around fork and"
echo "wait4; CPU = user + system; peak RSS from wait4). \"2 processors\" pins the command to the first"
echo "two. **before** is fdcensus built from the commit before the walks by process: its kernel scan is"
echo "the one walk of every task. Every fdcensus and kernel_scan_bench answer was checked against the"
echo "load."
echo

awk -F'\t' '
    { key = $1 SUBSEP $3; wall[key] = $4; cpu[key] = $10; rss[key] = $8
      if (!($1 in seen)) { seen[$1] = 1; loads[++n] = $1 } }
    function w(l, c) { return wall[l SUBSEP c] }
    function u(l, c) { return cpu[l SUBSEP c] }
    function has(l, c) { return (l SUBSEP c) in wall }
    function ms(l, c) { return has(l, c) ? sprintf("%.1f", w(l, c)) : "-" }
    function r(a, b) { return b > 0 ? sprintf("%.2f", a / b) : "-" }
    # today: the kernel scan of the commit before, else the walk of every task of this one
    function ref(l, s) { return has(l, "before" s) ? "before" s : "kernel-one" s }
    function better(l, s) { return w(l, "kernel" s) < w(l, "proc" s) ? w(l, "kernel" s) : w(l, "proc" s) }
    function goal(text, ok, shown) { printf "| %s | %s | %s |\n", text, shown, ok ? "yes" : "**no**" }
    # a row of the load'"'"'s medians, in ms, of the commands named in list
    function row(l, list,    names, k, count, line) {
        count = split(list, names, " "); line = "| " l
        for (k = 1; k <= count; k++) line = line " | " ms(l, names[k])
        print line " |"
    }
    END {
        print "### The census beside its peers (ms)"
        print ""
        print "| load | fdcensus (auto) | `--scan kernel` | before: `--scan kernel` | `--scan proc` | 8-thread /proc floor | find | ss -p | lsfd | lsof |"
        print "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
        for (i = 1; i <= n; i++) row(loads[i], "auto kernel before proc floor-8 find ss lsfd lsof")
        print ""
        print "### On two processors (ms)"
        print ""
        print "| load | fdcensus (auto) | `--scan kernel` | before: `--scan kernel` | `--scan proc` |"
        print "|---|---:|---:|---:|---:|"
        for (i = 1; i <= n; i++) row(loads[i], "auto-2cpu kernel-2cpu before-2cpu proc-2cpu")
        print ""
        print "### The kernel scan: its choice, the one walk, by process (same build)"
        print ""
        print "| load | kernel / before | kernel CPU / before CPU | kernel / floor-8 | by process / one walk | by process CPU / one walk CPU | on 2 processors: kernel / before | by process / one walk | kernel ms | one walk ms | by process ms | kernel peak RSS KiB |"
        print "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
        for (i = 1; i <= n; i++) {
            l = loads[i]
            printf "| %s | %s | %s | %s | %s | %s | %s | %s | %.1f | %.1f | %.1f | %d |\n", l,
                r(w(l, "kernel"), w(l, ref(l, ""))), r(u(l, "kernel"), u(l, ref(l, ""))),
                r(w(l, "kernel"), w(l, "floor-8")),
                r(w(l, "kernel-process"), w(l, "kernel-one")),
                r(u(l, "kernel-process"), u(l, "kernel-one")),
                r(w(l, "kernel-2cpu"), w(l, ref(l, "-2cpu"))),
                r(w(l, "kernel-process-2cpu"), w(l, "kernel-one-2cpu")),
                w(l, "kernel"), w(l, "kernel-one"), w(l, "kernel-process"), rss[l SUBSEP "kernel"]
        }
        print ""
        print "### Goals"
        print ""
        print "| goal | measured | met |"
        print "|---|---|---|"
        l = "50x2000"
        if (has(l, "kernel")) {
            a = w(l, "kernel") / w(l, "floor-8"); b = w(l, "kernel") / w(l, ref(l, ""))
            goal("50x2000: kernel <= 0.25x floor-8 and <= 0.5x " ref(l, ""), a <= 0.25 && b <= 0.5,
                 sprintf("%.2fx, %.2fx", a, b))
        }
        for (k = 1; k <= 2; k++) {
            l = k == 1 ? "200x100" : "2000x5"
            if (!has(l, "kernel")) continue
            a = w(l, "kernel") / w(l, ref(l, "")); b = w(l, "kernel") / w(l, "floor-8")
            goal(l ": kernel <= 1.0x " ref(l, "") " and <= 0.5x floor-8", a <= 1.0 && b <= 0.5,
                 sprintf("%.2fx, %.2fx", a, b))
        }
        for (i = 1; i <= n; i++) if (loads[i] ~ /^1x/) {
            l = loads[i]; a = w(l, "kernel") / w(l, ref(l, ""))
            goal(l ": kernel <= 1.0x " ref(l, ""), a <= 1.0, sprintf("%.2fx", a))
        }
        worst = 0; where = ""; worst_cpu = 0; where_cpu = ""; worst_auto = 0; where_auto = ""
        for (i = 1; i <= n; i++) {
            l = loads[i]
            if (l == "52x19500") continue
            v = w(l, "kernel-2cpu") / w(l, ref(l, "-2cpu"))
            if (v > worst) { worst = v; where = l }
            v = u(l, "kernel") / u(l, ref(l, ""))
            if (v > worst_cpu) { worst_cpu = v; where_cpu = l }
            for (k = 0; k < 2; k++) {
                s = k == 0 ? "" : "-2cpu"
                v = w(l, "auto" s) / better(l, s)
                if (v > worst_auto) { worst_auto = v; where_auto = l (k ? ", 2 processors" : "") }
            }
        }
        goal("on 2 processors: kernel <= 1.0x today on every load", worst <= 1.0,
             sprintf("worst %.2fx (%s)", worst, where))
        goal("kernel CPU <= 1.2x today on every load", worst_cpu <= 1.2,
             sprintf("worst %.2fx (%s)", worst_cpu, where_cpu))
        goal("auto <= 1.1x the better scan on every load, idle and 2 processors included",
             worst_auto <= 1.1, sprintf("worst %.2fx (%s)", worst_auto, where_auto))
        l = "52x19500"
        if (has(l, "kernel"))
            printf "| a million sockets (52x19500: 1,014,000): measured once | kernel %.0f ms (%s %.0f ms, floor-8 %.0f ms), fdcensus peak RSS %d KiB | - |\n",
                w(l, "kernel"), ref(l, ""), w(l, ref(l, "")), w(l, "floor-8"), rss[l SUBSEP "kernel"]
        print ""
    }' "$tsv"

echo "### Medians per load"
echo
echo '```'
cat "$tables"
echo '```'
echo
echo "### What a walk by process costs (kernel_scan_bench costs, inside one process)"
echo
echo '```'
cat "$costs"
echo '```'
echo
echo "### A refused load (kernel_scan_bench refusal)"
echo
echo '```'
cat "$refusal"
echo '```'
