#!/bin/sh
# SPDX-License-Identifier: MIT
# The build recipes of examples/, each on its example document: the first
# build converts the chart and makes the PDF, an edited chart is converted
# again and reaches the PDF, and a failed conversion leaves the last good
# file and no half one.
# Usage: recipes_test.sh PARVEL SOURCE_DIR
set -u
parvel=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
source=$(cd "$2" && pwd)
status=0
fail() { printf 'FAIL: %s\n' "$*"; status=1; }
. "$(dirname "$0")/../need_tools.sh"
need_tools latexmk pdflatex pdftotext make
work=$(mktemp -d "${TMPDIR:-/tmp}/parvel-recipes.XXXXXX")
trap 'rm -rf "$work"' EXIT
TEXINPUTS=${PARVEL_STY_DIR:-$source/latex}:
export TEXINPUTS
# A parvel that writes half a chart and fails.
printf '#!/bin/sh\nprintf "{\\\\bf msc"\nexit 1\n' >"$work/broken"
chmod +x "$work/broken"

shows() { # PDF WORD
    pdftotext "$1" - 2>/dev/null | grep -q "$2"
}
# Edits the chart, a second later than the last conversion.
edit() { # DIR WORD
    printf 'instance %s;\n' "$2" >>"$1/chart.msc"
    touch -d "@$(($(date +%s) + 2))" "$1/chart.msc"
}

check() { # NAME MADE BUILD...: the recipe run by BUILD in $work/NAME
    name=$1 made=$2
    shift 2
    dir=$work/$name
    (cd "$dir" && "$@") >"$dir.log" 2>&1 || { fail "$name: first build"; tail -20 "$dir.log"; return; }
    shows "$dir/report.pdf" Caller || fail "$name: the chart is not in the PDF"
    edit "$dir" Zebra
    (cd "$dir" && "$@") >"$dir.log" 2>&1 || { fail "$name: build after an edit"; tail -20 "$dir.log"; return; }
    shows "$dir/report.pdf" Zebra || fail "$name: the edited chart did not reach the PDF"
    cp "$dir/$made" "$work/good"
    edit "$dir" Yak
    (cd "$dir" && PARVEL=$work/broken "$@" PARVEL="$work/broken") >"$dir.log" 2>&1 &&
        fail "$name: a failed conversion went unnoticed"
    cmp -s "$dir/$made" "$work/good" || fail "$name: a failed conversion changed $made"
    [ -z "$(ls "$dir" | grep '\.tmp$')" ] || fail "$name: a failed conversion left $(ls "$dir" | grep '\.tmp$')"
}

mkdir "$work/make" "$work/latexmk"
cp "$source/examples/make/Makefile" "$source/examples/make/report.tex" "$source/examples/chart.msc" "$work/make"
check make chart.msc.tex make PARVEL="$parvel"
cp "$source/examples/latexmk/latexmkrc" "$source/examples/latexmk/report.tex" "$source/examples/chart.msc" "$work/latexmk"
PARVEL=$parvel
export PARVEL
check latexmk chart.msctex latexmk -pdf -interaction=nonstopmode report

[ $status = 0 ] && echo "ok: both recipes convert the chart, again after an edit, and never half"
exit $status
