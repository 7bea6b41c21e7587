#!/bin/sh
# SPDX-License-Identifier: MIT
# The CTAN bundle: `make ctan`'s zip is named by the version and holds
# parvel/ (README.md, LICENSE, parvel.sty, the manual where built, pandoc/) and
# parvel.tds.zip beside it, plain files only; the TDS zip, unpacked as a
# TeX tree, gives TeX the package.
# Usage: ctan_test.sh PARVEL BUILD_DIR
set -u
parvel=$1
build=$(cd "$2" && pwd)
status=0
fail() { printf 'FAIL: %s\n' "$*"; status=1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/parvel-ctan.XXXXXX")
trap 'rm -rf "$work"' EXIT

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
cmake --build "$build" --target ctan >"$work/log" 2>&1 || { cat "$work/log"; fail "ctan target"; exit 1; }
zip=$build/parvel-$version.zip
[ -f "$zip" ] || { fail "no $zip"; exit 1; }
mkdir "$work/bundle" "$work/texmf"
(cd "$work/bundle" && cmake -E tar xf "$zip") || fail "cannot unpack $zip"
(cd "$work/texmf" && cmake -E tar xf "$work/bundle/parvel.tds.zip") || fail "cannot unpack parvel.tds.zip"

# What each zip must hold, the manual's files where they were made.
pandoc="pandoc/msc.xml pandoc/parvel.lua"
expected="parvel.tds.zip parvel/LICENSE parvel/README.md parvel/parvel.sty $(echo " $pandoc" | sed 's| | parvel/|g')"
tds_expected="doc/latex/parvel/LICENSE doc/latex/parvel/README.md tex/latex/parvel/parvel.sty
    $(echo " $pandoc" | sed 's| | doc/latex/parvel/|g')"
for manual in parvel-doc.pdf parvel-doc.tex; do
    if [ -f "$work/bundle/parvel/$manual" ]; then
        expected="$expected parvel/$manual"
        tds_expected="$tds_expected doc/latex/parvel/$manual"
    fi
done
listing() { (cd "$1" && find . -mindepth 1 ! -type d | sed 's|^\./||' | sort | tr '\n' ' ' | sed 's/ $//'); }
sorted() { echo $1 | tr ' ' '\n' | sort | tr '\n' ' ' | sed 's/ $//'; }
[ "$(listing "$work/bundle")" = "$(sorted "$expected")" ] ||
    fail "bundle holds: $(listing "$work/bundle")"
[ "$(listing "$work/texmf")" = "$(sorted "$tds_expected")" ] ||
    fail "parvel.tds.zip holds: $(listing "$work/texmf")"
executable=$(find "$work/bundle" "$work/texmf" -type f -perm /111)
[ -z "$executable" ] || fail "executable files: $executable"
grep -q "Version $version\\." "$work/bundle/parvel/README.md" || fail "README.md names no version $version"
grep -q 'MIT' "$work/bundle/parvel/LICENSE" || fail "LICENSE is not the MIT licence"
grep -q "^.ProvidesPackage{parvel}\[[^]]* v$version " "$work/bundle/parvel/parvel.sty" ||
    fail "parvel.sty states no version $version"
cmp -s "$work/bundle/parvel/parvel.sty" "$work/texmf/tex/latex/parvel/parvel.sty" ||
    fail "the two zips hold different parvel.sty"

if command -v kpsewhich >/dev/null 2>&1; then
    found=$(HOME=$work TEXMFAUXTREES=$work/texmf, kpsewhich parvel.sty)
    [ "$found" = "$work/texmf/tex/latex/parvel/parvel.sty" ] || fail "kpsewhich in the TDS tree gives '$found'"
fi
if command -v pdflatex >/dev/null 2>&1; then
    printf 'msc a;\n' | "$parvel" >"$work/chart.tex"
    printf '%s\n' '\documentclass{article}\usepackage{parvel}' \
        '\begin{document}\parvelinput{chart.tex}\end{document}' >"$work/doc.tex"
    (cd "$work" && HOME=$work TEXMFAUXTREES=$work/texmf, pdflatex -halt-on-error \
        -interaction=batchmode doc.tex >/dev/null 2>&1) || fail "a chart does not compile with the TDS tree"
elif [ $status = 0 ]; then
    echo "SKIPPED: no pdflatex to compile a chart with the TDS tree"
    exit 77
fi
[ $status = 0 ] && echo "ok: parvel-$version.zip laid out for CTAN, its TDS zip a working TeX tree"
exit $status
