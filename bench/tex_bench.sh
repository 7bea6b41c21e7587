#!/bin/sh
# SPDX-License-Identifier: MIT
# parvel-tex alone: N charts (the sample chart under N names) converted
# with -n into an empty cache folder, one process a chart as the package
# runs it today, and all in one process through -l; the medians of ROUNDS
# rounds, wall-clock and CPU time (user and system, of parvel-tex and of
# the shell loop that starts it). A Markdown table on standard output.
# Usage: tex_bench.sh PARVEL_TEX [N] [ROUNDS] [OLD_PARVEL_TEX]
# OLD_PARVEL_TEX, a parvel-tex without -l (an earlier build), is timed one
# process a chart beside it.
set -eu
abspath() { case $1 in /*) echo "$1" ;; *) echo "$PWD/$1" ;; esac; }
tex=$(abspath "$1")
charts=${2:-100}
rounds=${3:-9}
old=${4:+$(abspath "$4")}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
here=$(cd "$(dirname "$0")/.." && pwd)
i=0
while [ $i -lt "$charts" ]; do
    cp "$here/examples/chart.msc" "$work/c$i.msc"
    i=$((i + 1))
done
sum=$(md5sum "$work/c0.msc" | cut -c1-32)
i=0
while [ $i -lt "$charts" ]; do
    printf '%s\nn\nc%d.msc\ncache/c%d.tex\n' "$sum" $i $i
    i=$((i + 1))
done >"$work/list"

# One round: "wall cpu" in milliseconds.
round() { # MODE BINARY
    rm -rf "$work/cache"
    python3 - "$work" "$1" "$2" "$charts" <<'EOF'
import os, resource, subprocess, sys, time
work, mode, tex, charts = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
if mode == "list":
    command = [tex, "-l", "list"]
else:
    command = ["sh", "-c", 'i=0; while [ $i -lt %d ]; do "%s" -n c$i.msc cache/c$i.tex || exit 1; '
               'i=$((i + 1)); done' % (charts, tex)]
def used():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime
before = used()
start = time.perf_counter()
subprocess.run(command, cwd=work, check=True)
wall = time.perf_counter() - start
cpu = used() - before
print("%.1f %.1f" % (wall * 1000, cpu * 1000))
EOF
}

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

measure() { # MODE BINARY LABEL
    : >"$work/times"
    r=0
    while [ $r -lt "$rounds" ]; do
        round "$1" "$2" >>"$work/times"
        r=$((r + 1))
    done
    wall=$(cut -d' ' -f1 "$work/times" | median)
    cpu=$(cut -d' ' -f2 "$work/times" | median)
    echo "| $3 | $wall ms | $cpu ms | $(awk -v c="$cpu" -v n="$charts" 'BEGIN { printf "%.2f", c / n }') ms |"
}

echo "| $charts charts, \`-n\` | wall | CPU | CPU a chart |"
echo "|---|---|---|---|"
[ -n "$old" ] && measure each "$old" "earlier parvel-tex, one process a chart"
measure each "$tex" "parvel-tex, one process a chart"
measure list "$tex" "parvel-tex -l, one process"
