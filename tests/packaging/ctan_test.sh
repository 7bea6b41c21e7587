#!/bin/sh
# SPDX-License-Identifier: MIT
# The CTAN bundle: `make ctan`'s zip is named by the version and holds
# parvel/ (README.md, LICENSE, the package, the manual with what it reads,
# pandoc/, the program's sources) and parvel.tds.zip beside it, plain
# files only.
# Unpacked, the bundle alone rebuilds its manual with latexmk (no parvel,
# no shell escape) and its sources build and install, by its README's
# commands, a parvel and a parvel-tex that write the same bytes; the TDS zip, unpacked as a TeX tree, gives TeX the package; two
# clones of the sources give the same zip.
# Usage: ctan_test.sh PARVEL BUILD_DIR
set -u
parvel=$1
build=$(cd "$2" && pwd)
status=0
fail() { printf 'FAIL: %s\n' "$*"; status=1; }
. "$(dirname "$0")/../need_tools.sh"
need_tools latexmk pdflatex pdftotext kpsewhich
work=$(mktemp -d "${TMPDIR:-/tmp}/parvel-ctan.XXXXXX")
trap 'rm -rf "$work"' EXIT

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
source=$(sed -n 's/^parvel_SOURCE_DIR:STATIC=//p' "$build/CMakeCache.txt")
cmake --build "$build" --target ctan >"$work/log" 2>&1 || { cat "$work/log"; fail "ctan target"; exit 1; }
zip=$build/parvel-$version.zip
[ -f "$zip" ] || { fail "no $zip"; exit 1; }
mkdir "$work/bundle" "$work/texmf"
(cd "$work/bundle" && cmake -E tar xf "$zip") || fail "cannot unpack $zip"
(cd "$work/texmf" && cmake -E tar xf "$work/bundle/parvel.tds.zip") || fail "cannot unpack parvel.tds.zip"
pkg=$work/bundle/parvel

# What each zip must hold at least; every file of the bundle is in the TDS
# zip too, the package's under tex/, the sources under source/, the rest
# under doc/.
for file in parvel.tds.zip parvel/LICENSE parvel/README.md parvel/parvel.sty parvel/parvel-chars.code.tex \
    parvel/parvel-bytes.code.tex parvel/parvel-fields.code.tex parvel/parvel-breaklines.code.tex parvel/parvel-lines.code.tex \
    parvel/parvel-float.code.tex parvel/parvel-inline.code.tex parvel/parvel-chart.code.tex parvel/parvel-draw.code.tex parvel/parvel-doc.tex \
    parvel/parvel-doc.pdf parvel/chart.msc parvel/make/Makefile parvel/latexmk/latexmkrc \
    parvel/pandoc/parvel.lua parvel/pandoc/msc.xml \
    parvel/source/CMakeLists.txt parvel/source/src/scanner/scanner.l \
    parvel/source/src/tex/main.cc parvel/source/man/parvel-tex.1.in; do
    [ -f "$work/bundle/$file" ] || fail "the bundle lacks $file"
done
ls "$pkg"/parvel-cache/*.tex >/dev/null 2>&1 || fail "the bundle holds no parvel-cache/ of the manual's charts"
(cd "$pkg" && find . -type f | sed 's|^\./||') | while read -r file; do
    case $file in
    source/*) tds=source/latex/parvel/${file#source/} ;;
    *.sty | *.code.tex) tds=tex/latex/parvel/$file ;;
    *) tds=doc/latex/parvel/$file ;;
    esac
    cmp -s "$pkg/$file" "$work/texmf/$tds" || echo "FAIL: parvel/$file is not $tds in parvel.tds.zip"
done >"$work/tds-check"
[ -s "$work/tds-check" ] && { cat "$work/tds-check"; status=1; }
executable=$(find "$work/bundle" "$work/texmf" -type f -perm /111)
[ -z "$executable" ] || fail "executable files: $executable"
grep -q "Version $version\\." "$pkg/README.md" || fail "README.md names no version $version"
grep -q 'source/' "$pkg/README.md" || fail "README.md does not say where the program's sources are"
grep -q 'cmake --build' "$pkg/README.md" || fail "README.md does not say how to build the program"
grep -q 'parvel-tex' "$pkg/README.md" || fail "README.md does not name parvel-tex, which \\parvelchart runs"
grep -q 'MIT' "$pkg/LICENSE" || fail "LICENSE is not the MIT licence"
grep -q "^.ProvidesPackage{parvel}\[[^]]* v$version " "$pkg/parvel.sty" ||
    fail "parvel.sty states no version $version"
for file in parvel-chars parvel-bytes parvel-fields parvel-breaklines parvel-lines parvel-float parvel-inline parvel-chart; do
    grep -q "^.ProvidesFile{$file.code.tex}\[[^]]* v$version " "$pkg/$file.code.tex" ||
        fail "$file.code.tex states no version $version"
done

found=$(HOME=$work TEXMFAUXTREES=$work/texmf, kpsewhich parvel.sty)
[ "$found" = "$work/texmf/tex/latex/parvel/parvel.sty" ] || fail "kpsewhich in the TDS tree gives '$found'"
printf 'msc a;\n' | "$parvel" >"$work/chart.tex"
printf '%s\n' '\documentclass{article}\usepackage{parvel}' \
    '\begin{document}\parvelinput{chart.tex}\end{document}' >"$work/doc.tex"
(cd "$work" && HOME=$work TEXMFAUXTREES=$work/texmf, pdflatex -halt-on-error \
    -interaction=batchmode doc.tex >/dev/null 2>&1) || fail "a chart does not compile with the TDS tree"

# The manual from the unpacked bundle alone: its PDF removed, no parvel on
# PATH, no shell escape, nothing of the build's TeX setting.
cp -R "$pkg" "$work/rebuilt"
rm "$work/rebuilt/parvel-doc.pdf"
if ! (cd "$work/rebuilt" && env -u TEXINPUTS -u TEXMFAUXTREES HOME="$work/rebuilt" PATH=/usr/bin:/bin \
    latexmk -pdf -interaction=nonstopmode -halt-on-error parvel-doc.tex >"$work/latexmk.log" 2>&1); then
    grep -A3 '^!' "$work/rebuilt/parvel-doc.log" | head -20
    fail "the bundle's manual does not build from the bundle with latexmk"
else
    grep -E 'undefined|Rerun to get' "$work/rebuilt/parvel-doc.log" && fail "the rebuilt manual has undefined references"
    outside=$(grep '^INPUT .*/parvel[^/]*\.sty$' "$work/rebuilt/parvel-doc.fls" | grep -v '^INPUT \./')
    [ -z "$outside" ] || fail "the rebuilt manual loaded the package from outside the bundle: $outside"
    pdftotext -layout "$work/rebuilt/parvel-doc.pdf" "$work/rebuilt.txt"
    pdftotext -layout "$pkg/parvel-doc.pdf" "$work/bundled.txt"
    for word in connection_ Dial hello Configure; do
        grep -q "$word" "$work/rebuilt.txt" || fail "the rebuilt manual shows no chart with $word"
    done
    cmp -s "$work/rebuilt.txt" "$work/bundled.txt" || fail "the rebuilt manual reads otherwise than the bundled PDF"
fi

# The programs from the bundle's sources alone, by its README's commands:
# parvel writes the same bytes as the build's, and so does parvel-tex
# behind its first line.
if ! { cmake -S "$pkg/source" -B "$work/program" -DCMAKE_BUILD_TYPE=Release &&
    cmake --build "$work/program" -j "$(nproc 2>/dev/null || echo 2)" &&
    cmake --install "$work/program" --prefix "$work/installed"; } >"$work/program.log" 2>&1; then
    tail -20 "$work/program.log"
    fail "the bundle's sources do not build and install as its README says"
else
    cp "$source/examples/chart.msc" "$work/chart.msc"
    for flags in "" -n; do
        # shellcheck disable=SC2086
        "$parvel" $flags <"$work/chart.msc" >"$work/want.tex"
        # shellcheck disable=SC2086
        "$work/installed/bin/parvel" $flags <"$work/chart.msc" | cmp -s - "$work/want.tex" ||
            fail "the parvel built from the bundle's sources writes other bytes (flags '$flags')"
        rm -f "$work/tex-out.tex"
        # shellcheck disable=SC2086
        (cd "$work" && ./installed/bin/parvel-tex $flags chart.msc tex-out.tex) &&
            sed 1d "$work/tex-out.tex" | cmp -s - "$work/want.tex" ||
            fail "the parvel-tex built from the bundle's sources writes other bytes (flags '$flags')"
    done
    # A chart of the manual changed: the README's command converts it anew
    # through that parvel-tex, under restricted shell escape.
    cp -R "$pkg" "$work/changed"
    printf 'msc hello;\n\tinst A;\tinst Changed_B;\nendmsc;\n' >"$work/changed/hello.msc"
    listed=$(kpsewhich -var-value shell_escape_commands)
    case $listed in '' | *,) ;; *) listed="$listed," ;; esac
    if ! (cd "$work/changed" && env -u TEXINPUTS -u TEXMFAUXTREES HOME="$work/changed" \
        PATH="$work/installed/bin:/usr/bin:/bin" shell_escape_commands="${listed}parvel-tex" \
        latexmk -pdf -interaction=nonstopmode -halt-on-error parvel-doc.tex >"$work/changed.log" 2>&1); then
        grep -A3 '^!' "$work/changed/parvel-doc.log" | head -20
        fail "the bundle's manual with a changed chart does not build under restricted shell escape"
    else
        pdftotext "$work/changed/parvel-doc.pdf" - | grep -q 'Changed_B' ||
            fail "the changed chart is not in the rebuilt manual"
    fi
fi

# Two clones, at other paths and with other file times, make the same zip.
if git -C "$source" rev-parse --git-dir >/dev/null 2>&1; then
    latex_files=$(find "$build/latex" -type f | sort | tr '\n' ';' | sed 's/;$//')
    for clone in one two; do
        git clone -q "$source" "$work/clone-$clone" &&
            mkdir "$work/clone-$clone-build" &&
            cmake -DVERSION="$version" -DSOURCE="$work/clone-$clone" -DBINARY="$work/clone-$clone-build" \
                -DPARVEL="$parvel" "-DLATEX_FILES=$latex_files" \
                -P "$work/clone-$clone/packaging/ctan.cmake" >"$work/clone.log" 2>&1 ||
            { tail -20 "$work/clone.log"; fail "make ctan's script in clone $clone"; }
        sleep 1
    done
    cmp "$work/clone-one-build/parvel-$version.zip" "$work/clone-two-build/parvel-$version.zip" ||
        fail "two clones give different zips"
else
    echo "note: $source is no git checkout: the zips of two clones are not compared"
fi

[ $status = 0 ] && echo "ok: parvel-$version.zip laid out for CTAN; its manual rebuilds from the bundle," \
    "its sources build parvel, its TDS zip is a working TeX tree; two clones, one zip"
exit $status
