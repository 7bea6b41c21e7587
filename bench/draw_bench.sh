#!/bin/sh
# SPDX-License-Identifier: MIT
# What \parveldraw costs: one chart of 100 messages between 5 instances,
# drawn (\parveldraw) and set as text (\parvelchart), on the first run
# (restricted shell escape, parvel-tex listed) and from the cache
# (-no-shell-escape), in each engine; the median of ROUNDS runs, as a
# Markdown table on standard output.
#
# Usage: sh bench/draw_bench.sh [BUILD] [ROUNDS]   (by hand; make bench does not run it)
set -eu
build=$(cd "${1:-build}" && pwd)
rounds=${2:-3}
engines=${ENGINES:-pdflatex lualatex xelatex}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
listed="$(kpsewhich -var-value shell_escape_commands),parvel-tex"

{
    echo "msc bench;"
    i=0
    while [ $i -lt 100 ]; do
        from=$((i % 5 + 1))
        to=$(((i + 1) % 5 + 1))
        echo "I$from: out m$i(x$i, $i) to I$to;"
        echo "I$to: in m$i(x$i, $i) from I$from;"
        i=$((i + 1))
    done
    echo "endmsc;"
} >"$work/big.msc"
for kind in draw text; do
    command='\parveldraw{big.msc}'
    [ $kind = text ] && command='\parvelchart{big.msc}'
    cat >"$work/$kind.tex" <<EOF
\\documentclass{article}
\\usepackage[T1]{fontenc}
\\usepackage[draw]{parvel}
\\begin{document}
$command
\\end{document}
EOF
done

# Seconds of one run of ENGINE on DOC (draw or text), the cache removed
# first when FIRST is 1.
run() {
    engine=$1 doc=$2 first=$3
    [ "$first" = 1 ] && rm -rf "$work/parvel-cache"
    flags=-no-shell-escape
    [ "$first" = 1 ] && flags=
    start=$(date +%s.%N)
    (cd "$work" && TEXINPUTS="$build/latex//:" PATH="$build:$PATH" shell_escape_commands="$listed" \
        $engine -halt-on-error -interaction=batchmode $flags "$doc.tex" >/dev/null) ||
        { echo "$engine $doc failed" >&2; exit 1; }
    end=$(date +%s.%N)
    echo "$end - $start" | bc
}
median() { sort -n | awk '{ v[NR] = $1 } END { printf "%.2f", v[int((NR + 1) / 2)] }'; }

echo "| engine | drawn, first run | drawn, cached | text, first run | text, cached | pages |"
echo "|---|---:|---:|---:|---:|---|"
for engine in $engines; do
    line="| $engine"
    for doc in draw text; do
        for first in 1 0; do
            r=0 times=""
            while [ $r -lt "$rounds" ]; do
                times="$times $(run "$engine" "$doc" "$first")"
                r=$((r + 1))
            done
            line="$line | $(echo "$times" | tr ' ' '\n' | grep . | median) s"
        done
    done
    pages=$(pdfinfo "$work/draw.pdf" | awk '/^Pages/ { print $2 }')/$(pdfinfo "$work/text.pdf" | awk '/^Pages/ { print $2 }')
    echo "$line | $pages |"
done
