#!/bin/sh
# SPDX-License-Identifier: MIT
# Instructions that pdflatex (ENGINE) takes for the 100 charts of
# cache_bench.sh, counted by callgrind (children traced, so xelatex's
# xdvipdfmx is counted too): pre-converted (\parvelinput of parvel -n's
# output), cached with the .aux of the run before, cached without it.
#   sh bench/tex_instructions.sh [BUILD [STY_DIR]]
# (ONLY=pre counts the pre-converted document alone.) KEYS: keys given to
# every chart (such as cif=hide, which has \parvelchart read the package
# form); PACKAGE=1: the pre-converted charts are parvel-tex -p's package
# form; PLAIN=1: the chart without its comments and its string.
# Counts vary by none from run to run, so that a change to the package
# that must keep its speed can be compared before and after.
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$here/build}" && pwd)
sty=$(cd "${2:-$build/latex}" && pwd)
engine=${ENGINE:-pdflatex}
charts=${CHARTS:-100}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
listed=$(kpsewhich -var-value shell_escape_commands)
case $listed in '' | *,) ;; *) listed="$listed," ;; esac
mkdir "$work/charts" "$work/bin"
ln -s "$build/parvel-tex" "$work/bin/parvel-tex"
i=1
while [ "$i" -le "$charts" ]; do
    { echo "msc bench_$i;"; tail -n +2 "$here/examples/chart.msc"; } >"$work/charts/c$i.msc"
    if [ "${PLAIN:-}" = 1 ]; then
        sed "s|/\*.*\*/||; s|'.*'|x|" "$work/charts/c$i.msc" >"$work/charts/plain.msc"
        mv "$work/charts/plain.msc" "$work/charts/c$i.msc"
    fi
    form=""
    [ "${PACKAGE:-}" = 1 ] && form=-p
    (cd "$work" && "$build/parvel-tex" -n $form "charts/c$i.msc" "charts/c$i.tex")
    i=$((i + 1))
done
# The same document as cache_bench.sh's: each chart pre-converted, or
# through \parvelchart.
{
    printf '%s\n' '\documentclass{article}' '\usepackage[T1]{fontenc}' '\usepackage{parvel}' \
        '\begin{document}'
    seq 1 "$charts" | sed "s|.*|\\\\parvelinput[${KEYS:-}]{charts/c&.tex}|"
    printf '%s\n' '\end{document}'
} >"$work/input.tex"
sed 's|\\parvelinput\(\[[^]]*\]\){charts/c\([0-9]*\)\.tex}|\\parvelchart\1{charts/c\2.msc}|' "$work/input.tex" >"$work/chart.tex"
run() { # $1 job, then the flags
    job=$1
    shift
    (cd "$work" && PATH="$work/bin:$PATH" TEXINPUTS="$sty//:" shell_escape_commands="${listed}parvel-tex" \
        "$engine" -interaction=batchmode -halt-on-error "$@" "$job.tex" >/dev/null 2>&1) ||
        { echo "tex_instructions: $job failed" >&2; exit 1; }
}
count() { # $1 job: the instructions of one run under callgrind
    rm -f "$work"/cg.*
    (cd "$work" && TEXINPUTS="$sty//:" valgrind --tool=callgrind --trace-children=yes \
        --callgrind-out-file="$work/cg.%p" "$engine" -interaction=batchmode -halt-on-error \
        -no-shell-escape "$1.tex" >/dev/null 2>&1) || { echo "tex_instructions: $1 failed" >&2; exit 1; }
    cat "$work"/cg.* | sed -n 's/^summary: //p' | awk '{ s += $1 } END { printf "%.0f\n", s }'
}
run input
run chart -shell-restricted
run chart -no-shell-escape
echo "pre-converted $(count input)"
[ "${ONLY:-}" = pre ] && exit 0
echo "cached $(count chart)"
rm -f "$work/chart.aux"
echo "cached-no-aux $(count chart)"
