#!/bin/sh
# SPDX-License-Identifier: MIT
# Times a document of 100 charts three ways: \parvelchart on its first run
# (100 conversions through shell escape), \parvelchart again with every
# chart cached (no shell escape), and \parvelinput of the same charts
# converted beforehand. Prints a Markdown table (bench/latex-cache.md
# keeps one).
#
#   sh bench/cache_bench.sh [PARVEL] [ROUNDS]
#
# PARVEL defaults to build/parvel, ROUNDS (median taken) to 5; ENGINES
# (default "pdflatex lualatex xelatex") and CHARTS (100) are read from the
# environment.
set -eu

here=$(cd "$(dirname "$0")/.." && pwd)

parvel=${1:-$here/build/parvel}
case $parvel in /*) ;; *) parvel=$(pwd)/$parvel ;; esac
rounds=${2:-5}
engines=${ENGINES:-pdflatex lualatex xelatex}
charts=${CHARTS:-100}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Each chart is the sample chart under its own name, so that no two share
# a cache file.
mkdir "$work/charts" "$work/bin"
ln -s "$parvel" "$work/bin/parvel"
i=1
while [ "$i" -le "$charts" ]; do
    { echo "msc bench_$i;"; tail -n +2 "$here/examples/chart.msc"; } > "$work/charts/c$i.msc"
    i=$((i + 1))
done

document() { # $1: the command for chart i, with @ for its number
    {
        printf '%s\n' '\documentclass{article}'
        printf '%s\n' '\usepackage[T1]{fontenc}'
        printf '%s\n' '\usepackage{parvel}'
        printf '%s\n' '\begin{document}'
        i=1
        while [ "$i" -le "$charts" ]; do
            printf '%s\n' "$1" | sed "s/@/$i/g"
            i=$((i + 1))
        done
        printf '%s\n' '\end{document}'
    }
}
document '\parvelchart{charts/c@.msc}' > "$work/chart.tex"
document '\parvelinput{charts/c@.tex}' > "$work/input.tex"

now() { date +%s.%N; }
# Runs "$@" in $work; prints its wall time in seconds.
timed() {
    start=$(now)
    (cd "$work" && PATH="$work/bin:$PATH" TEXINPUTS="$here/latex//:" "$@" \
        -interaction=batchmode -halt-on-error > /dev/null 2>&1) ||
        { echo "cache_bench: failed: $*" >&2; tail -20 "$work"/*.log >&2; exit 1; }
    echo "$(now) - $start" | bc
}
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

convert_all() {
    i=1
    while [ "$i" -le "$charts" ]; do
        "$parvel" -n < "$work/charts/c$i.msc" > "$work/charts/c$i.tex"
        i=$((i + 1))
    done
}

echo "| engine | first run: $charts conversions | cached run | pre-converted, \\parvelinput | $charts parvel runs alone |"
echo "|---|---:|---:|---:|---:|"
for engine in $engines; do
    command -v "$engine" > /dev/null || { echo "cache_bench: no $engine" >&2; continue; }
    first="" cached="" input="" alone=""
    r=0
    while [ "$r" -lt "$rounds" ]; do
        rm -rf "$work/parvel-cache"
        first="$first $(timed "$engine" -shell-escape chart.tex)"
        cached="$cached $(timed "$engine" -no-shell-escape chart.tex)"
        start=$(now)
        convert_all
        alone="$alone $(echo "$(now) - $start" | bc)"
        input="$input $(timed "$engine" -no-shell-escape input.tex)"
        r=$((r + 1))
    done
    m() { echo "$1" | tr ' ' '\n' | grep . | median | awk '{ printf "%.2f s", $1 }'; }
    echo "| $engine | $(m "$first") | $(m "$cached") | $(m "$input") | $(m "$alone") |"
done
