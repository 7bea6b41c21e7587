#!/bin/sh
# SPDX-License-Identifier: MIT
# Builds the manual, doc/parvel-doc.pdf, in OUTDIR with latexmk:
#   sh doc/build.sh PARVEL OUTDIR
# Its charts are converted by \parvelchart through restricted shell
# escape, parvel-tex (beside PARVEL) listed in shell_escape_commands.
# Fails on undefined references and on a run latexmk could not finish.
set -eu
src=$(cd "$(dirname "$0")/.." && pwd)
parvel=$1
out=$2
case $parvel in /*) ;; *) parvel=$(pwd)/$parvel ;; esac
mkdir -p "$out"
cd "$out"
# The program key would name it; on PATH, the manual shows the default.
mkdir -p bin
ln -sf "$parvel" bin/parvel
ln -sf "$(dirname "$parvel")/parvel-tex" bin/parvel-tex
cp "$src"/doc/*.msc "$src"/examples/chart.msc .
# The same sources give the same PDF: dated by the last commit.
if [ -z "${SOURCE_DATE_EPOCH:-}" ] && epoch=$(git -C "$src" log -1 --format=%ct 2>/dev/null); then
    SOURCE_DATE_EPOCH=$epoch
    FORCE_SOURCE_DATE=1
    export SOURCE_DATE_EPOCH FORCE_SOURCE_DATE
fi
# The charts are converted under restricted shell escape, parvel-tex listed.
listed="$(kpsewhich -var-value shell_escape_commands)"
case $listed in '' | *,) ;; *) listed="$listed," ;; esac
run_latexmk() {
    PATH="$(pwd)/bin:$PATH" TEXINPUTS="${PARVEL_STY_DIR:-$src/latex}//:$src/doc//:$src/examples//:" \
        shell_escape_commands="${listed}parvel-tex" \
        latexmk -pdf -interaction=nonstopmode -halt-on-error -silent "$@" \
        "$src/doc/parvel-doc.tex" > latexmk.out 2>&1 ||
        { tail -40 latexmk.out; grep -A5 '^!' parvel-doc.log; exit 1; }
}
run_latexmk
# latexmk tells a changed file by its time too, to the second: on a fast
# machine the charts converted in the first run can look unchanged, and it
# stops a run early. One forced run settles the references then.
if grep -q 'Rerun to get' parvel-doc.log; then
    run_latexmk -g
fi
if grep -E 'undefined|Label\(s\) may have changed|Rerun to get' parvel-doc.log; then
    echo "doc/build.sh: the manual has undefined references" >&2
    exit 1
fi
