# SPDX-License-Identifier: MIT
# What the LaTeX benchmarks share. bench_package NAME DEFAULT [PARVEL
# [ROUNDS]] sets $here (the source tree), $tex (parvel-tex, beside PARVEL,
# by default build/parvel), $sty (the package: the build's latex/ folder
# beside PARVEL, else latex/) and $rounds (ROUNDS, else DEFAULT).
bench_package() {
    here=$(cd "$(dirname "$0")/.." && pwd)
    parvel=${3:-$here/build/parvel}
    case $parvel in /*) ;; *) parvel=$(pwd)/$parvel ;; esac
    bindir=$(dirname "$parvel")
    tex=$bindir/parvel-tex
    [ -x "$tex" ] || { echo "$1: no $tex" >&2; exit 1; }
    sty=$here/latex
    [ -f "$bindir/latex/parvel.sty" ] && sty=$bindir/latex
    rounds=${4:-$2}
}
# A document of $1 charts, each the command $2 with @ for its number, the
# package loaded with the keys $3, on standard output.
bench_document() {
    printf '%s\n' '\documentclass{article}' '\usepackage[T1]{fontenc}'
    printf '%s\n' "\\usepackage[$3]{parvel}" '\begin{document}'
    i=1
    while [ "$i" -le "$1" ]; do
        printf '%s\n' "$2" | sed "s/@/$i/g"
        i=$((i + 1))
    done
    printf '%s\n' '\end{document}'
}
