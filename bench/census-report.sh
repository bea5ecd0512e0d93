#!/usr/bin/env bash
# Turns the census bench's rows into a Markdown report on standard output:
# the machine, the ratios the goals are stated in, and the raw tables.
#
#   bench/census-report.sh CENSUS_TSV TABLES_TXT [SECONDS_TAKEN]
set -euo pipefail

tsv=$1
tables=$2
seconds=${3:-}

cpu=$(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo)
memory=$(awk '/^MemTotal/ { printf "%.1f GiB", $2 / 1048576 }' /proc/meminfo)
rounds=$(awk '/rounds \(seed/ { for (i = 1; i <= NF; i++) if ($(i + 1) ~ /^rounds/) { print $i; exit } }' "$tables")

cat <<EOF
## Census

Command: \`bench/census-bench.sh\` (also \`make bench\`), run $(date -u +%Y-%m-%d).

Machine: $(nproc) processors (\`nproc\`), ${cpu:-unknown CPU}, ${memory}, Linux $(uname -r).
${seconds:+The whole run took ${seconds} s. }Each number is the median of ${rounds:-5} shuffled rounds; every
command's per-process socket counts for the generated processes were checked against the floor.

- **floor-1 / floor-8**: \`census_floor\`, only the unavoidable syscalls (list /proc, open each
  fd directory relative to the /proc fd, \`readlinkat\` each entry relative to the directory fd),
  one thread / 8 threads.
- **fdcensus**: \`fdcensus --top 20\` with its scan workers (one per processor, at most 8;
  a descriptor directory of more than 1000 entries is read by up to four of them at once);
  **-2cpu** and **-1cpu** pin it to two processors / one processor (one worker: the
  single-threaded scan); **-kinds** and **-limits** add \`--kinds\` (one \`getxattr\` per
  socket) and \`--limits\` (the shown rows' limits files); **-json** and **-prometheus** print
  the same census as \`--json\` and \`--prometheus\` instead of the table; **-kernel**,
  **-proc** and **-auto** choose the scan with \`--scan\` (the kernel scan, load included;
  the /proc walk; the auto rule), each also pinned to two processors (**-2cpu**).
- Peers: \`find /proc/*/fd -lname 'socket:*'\`, \`ss -xatunp\`, \`lsof -n -P -w\`.
- Loads: P processes x S sockets (socket pairs and UDP sockets on 127.0.0.1) plus 16 other
  descriptors each; "host sockets" counts every socket on the machine during the run.

### Ratios

| load | host sockets | 1cpu / floor-1 | fdcensus / floor-8 | 2cpu / floor-1 | 1cpu / 2cpu | find / fdcensus | ss / fdcensus | lsof / fdcensus | kinds / fdcensus | limits / fdcensus | json / fdcensus | prometheus / fdcensus | fdcensus peak RSS KiB |
|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|
EOF

awk -F'\t' '
    { load[$1] = 1; order[$1] = order[$1] ? order[$1] : ++loads; sockets[$1] = $2; ms[$1, $3] = $4; rss[$1, $3] = $8 }
    END {
        for (l in load) name[order[l]] = l
        for (i = 1; i <= loads; i++) {
            l = name[i]
            f = ms[l, "fdcensus"]
            printf "| %s | %d | %.2f | %.2f | %.2f | %.2f | %.1f | %.1f | %.1f | %.2f | %.2f | %.3f | %.3f | %d |\n", l, sockets[l],
                ms[l, "fdcensus-1cpu"] / ms[l, "floor-1"], f / ms[l, "floor-8"],
                ms[l, "fdcensus-2cpu"] / ms[l, "floor-1"], ms[l, "fdcensus-1cpu"] / ms[l, "fdcensus-2cpu"],
                ms[l, "find"] / f, ms[l, "ss"] / f, ms[l, "lsof"] / f,
                ms[l, "fdcensus-kinds"] / f, ms[l, "fdcensus-limits"] / f,
                ms[l, "fdcensus-json"] / f, ms[l, "fdcensus-prometheus"] / f, rss[l, "fdcensus"]
        }
    }' "$tsv"

echo
echo "### The two scans"
echo
echo "Wall time of the whole process; CPU is user + system time."
echo
echo "| load | kernel / floor-8 | kernel / floor-1 | kernel-2cpu / floor-1 | kernel / proc | kernel CPU / proc CPU | auto / better scan | auto-2cpu / better scan | kernel ms | proc ms | kernel-2cpu ms | proc-2cpu ms |"
echo "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
awk -F'\t' '
    function better(a, b) { return a < b ? a : b }
    { load[$1] = 1; order[$1] = order[$1] ? order[$1] : ++loads; ms[$1, $3] = $4; cpu[$1, $3] = $10 }
    END {
        for (l in load) name[order[l]] = l
        for (i = 1; i <= loads; i++) {
            l = name[i]
            k = ms[l, "fdcensus-kernel"]; p = ms[l, "fdcensus-proc"]
            k2 = ms[l, "fdcensus-kernel-2cpu"]; p2 = ms[l, "fdcensus-proc-2cpu"]
            printf "| %s | %.2f | %.2f | %.2f | %.2f | %.2f | %.2f | %.2f | %.1f | %.1f | %.1f | %.1f |\n", l,
                k / ms[l, "floor-8"], k / ms[l, "floor-1"], k2 / ms[l, "floor-1"], k / p,
                cpu[l, "fdcensus-kernel"] / cpu[l, "fdcensus-proc"],
                ms[l, "fdcensus-auto"] / better(k, p), ms[l, "fdcensus-auto-2cpu"] / better(k2, p2),
                k, p, k2, p2
        }
    }' "$tsv"

echo
echo "### Goals"
echo
echo "| goal | measured | met |"
echo "|---|---|---|"
awk -F'\t' '
    function row(goal, measured, ok) { printf "| %s | %s | %s |\n", goal, measured, ok ? "yes" : "**no**" }
    { loads[$1] = 1; sockets[$1] = $2; ms[$1, $3] = $4; rss[$1, $3] = $8; cpu[$1, $3] = $10 }
    END {
        worst1 = 0; worstp = 0; worst2 = 0; slowest_peer = 1e9
        for (l in loads) {
            if (l == "idle") continue
            r = ms[l, "fdcensus-1cpu"] / ms[l, "floor-1"]; if (r > worst1) { worst1 = r; at1 = l }
            r = ms[l, "fdcensus"] / ms[l, "floor-8"]; if (r > worstp) { worstp = r; atp = l }
            r = ms[l, "fdcensus-2cpu"] / ms[l, "floor-1"]; if (r > worst2) { worst2 = r; at2 = l }
            split("find ss lsof", peers, " ")
            for (k in peers) {
                r = ms[l, peers[k]] / ms[l, "fdcensus"]
                if (r < slowest_peer) { slowest_peer = r; atpeer = peers[k] " on " l }
            }
            if (sockets[l] > big) { big = sockets[l]; bigload = l }
        }
        row("single-threaded census <= 1.1x floor-1 on every load", sprintf("worst %.2fx (%s)", worst1, at1), worst1 <= 1.1)
        row("parallel census <= 1.5x floor-8 on every load", sprintf("worst %.2fx (%s)", worstp, atp), worstp <= 1.5)
        row("on 2 processors <= 0.65x floor-1 on every load", sprintf("worst %.2fx (%s)", worst2, at2), worst2 <= 0.65)
        s = ms["200x100", "fdcensus-1cpu"] / ms["200x100", "fdcensus-2cpu"]
        row("parallel scan pays: >= 1.6x on 2 processors, 200x100", sprintf("%.2fx", s), s >= 1.6)
        row("fdcensus faster than every peer on every load", sprintf("closest peer %.1fx slower (%s)", slowest_peer, atpeer), slowest_peer > 1)
        split("200x100 50x2000", detail, " ")
        worstk = 0; worstl = 0; worstj = 0; worstpr = 0
        for (k in detail) {
            r = ms[detail[k], "fdcensus-json"] / ms[detail[k], "fdcensus"]; if (r > worstj) { worstj = r; atj = detail[k] }
            r = ms[detail[k], "fdcensus-prometheus"] / ms[detail[k], "fdcensus"]; if (r > worstpr) { worstpr = r; atpr = detail[k] }
            r = ms[detail[k], "fdcensus-kinds"] / ms[detail[k], "fdcensus"]; if (r > worstk) { worstk = r; atk = detail[k] }
            r = ms[detail[k], "fdcensus-limits"] / ms[detail[k], "fdcensus"]; if (r > worstl) { worstl = r; atl = detail[k] }
        }
        row("--limits <= 1.05x the plain census (200x100, 50x2000)", sprintf("worst %.2fx (%s)", worstl, atl), worstl <= 1.05)
        row("--kinds <= 2.0x the plain census (200x100, 50x2000)", sprintf("worst %.2fx (%s)", worstk, atk), worstk <= 2.0)
        row("--json <= 1.02x the table (200x100, 50x2000)", sprintf("worst %.3fx (%s)", worstj, atj), worstj <= 1.02)
        row("--prometheus <= 1.02x the table (200x100, 50x2000)", sprintf("worst %.3fx (%s)", worstpr, atpr), worstpr <= 1.02)
        r = ms[bigload, "lsof"] / ms[bigload, "fdcensus"]
        row("at 100k sockets >= 20x faster than lsof", sprintf("%.1fx (%s)", r, bigload), r >= 20)
        r = ms[bigload, "ss"] / ms[bigload, "fdcensus"]
        row("at 100k sockets >= 10x faster than ss", sprintf("%.1fx (%s)", r, bigload), r >= 10)
        k = ms["50x2000", "fdcensus-kernel"] / ms["50x2000", "floor-8"]
        row("--scan kernel <= 0.6x floor-8 at 50x2000", sprintf("%.2fx", k), k <= 0.6)
        k = ms["200x100", "fdcensus-kernel"] / ms["200x100", "floor-8"]
        row("--scan kernel <= 0.85x floor-8 at 200x100", sprintf("%.2fx", k), k <= 0.85)
        a = ms["200x100", "fdcensus-kernel-2cpu"] / ms["200x100", "floor-1"]
        b = ms["50x2000", "fdcensus-kernel-2cpu"] / ms["50x2000", "floor-1"]
        row("--scan kernel on 2 processors <= 0.2x floor-1 (200x100, 50x2000)", sprintf("%.2fx, %.2fx", a, b), a <= 0.2 && b <= 0.2)
        k = cpu["50x2000", "fdcensus-kernel"] / cpu["50x2000", "fdcensus-proc"]
        row("--scan kernel CPU <= 0.15x the parallel walk at 50x2000", sprintf("%.2fx", k), k <= 0.15)
        worsta = 0
        for (l in loads) {
            split("fdcensus fdcensus-2cpu", sets, " ")
            for (j in sets) {
                suffix = sets[j] == "fdcensus" ? "" : "-2cpu"
                k = ms[l, "fdcensus-kernel" suffix]; p = ms[l, "fdcensus-proc" suffix]
                r = ms[l, "fdcensus-auto" suffix] / (k < p ? k : p)
                if (r > worsta) { worsta = r; ata = l (suffix == "" ? "" : ", 2 processors") }
            }
        }
        row("--scan auto <= 1.1x the better scan on every load, idle included", sprintf("worst %.2fx (%s)", worsta, ata), worsta <= 1.1)
        r = rss[bigload, "fdcensus"] / rss["idle", "fdcensus"]
        row("peak RSS at 100k sockets within 10% of idle", sprintf("%d KiB vs %d KiB idle (%+.1f%%)", rss[bigload, "fdcensus"], rss["idle", "fdcensus"], (r - 1) * 100), r <= 1.10)
    }' "$tsv"

echo
echo "### Medians per load"
echo
echo '```'
cat "$tables"
echo '```'
