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
