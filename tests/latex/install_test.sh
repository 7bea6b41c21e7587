#!/bin/sh
# SPDX-License-Identifier: MIT
# Installs the build into a temporary prefix and checks that the binary,
# the man page, the LaTeX package and its manual land, that the page lints
# clean, that the README's words after an install let TeX and texdoc find
# the package and the manual and pandoc the filter, and that uninstalling,
# staged or not, leaves nothing of the install: no file, no folder it
# created; that one with another DESTDIR than the install's refuses and
# keeps the manifest.
# Usage: install_test.sh BUILD_DIR SOURCE_DIR
set -u
build=$1
source=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/parvel-install.XXXXXX")
prefix=$work/prefix
manifest=$build/install_manifest.txt
# The build's own manifest and records are those of the user's last
# install: keep them.
records="install_manifest.txt install_destdir.txt install_folders.txt"
mkdir "$work/saved"
for record in $records; do
    [ -f "$build/$record" ] && cp -p "$build/$record" "$work/saved/"
done
restore() {
    for record in $records; do
        if [ -f "$work/saved/$record" ]; then cp -p "$work/saved/$record" "$build/"; else rm -f "$build/$record"; fi
    done
    rm -rf "$work"
}
trap restore EXIT
status=0
fail() { printf 'FAIL: %s\n' "$*"; status=1; }
skipped=""
missing_tool() { skipped="$skipped; $1"; }

install_into() { # DESTDIR PREFIX
    if ! DESTDIR=$1 cmake --install "$build" --prefix "$2" >"$work/install.log" 2>&1; then
        cat "$work/install.log"
        echo "FAIL: cmake --install"
        exit 1
    fi
}

install_into "" "$prefix"
# The manual is installed where the build's PARVEL_DOC_PDF names a file.
manual=""
manual_pdf=$(sed -n 's/^PARVEL_DOC_PDF:[A-Z]*=//p' "$build/CMakeCache.txt")
[ -f "$manual_pdf" ] && manual=share/texmf/doc/latex/parvel/parvel-doc.pdf
latex=share/texmf/tex/latex/parvel
for file in bin/parvel bin/parvel-tex share/man/man1/parvel.1 share/man/man1/parvel-tex.1 \
    $latex/parvel.sty $latex/parvel-chars.code.tex $latex/parvel-bytes.code.tex \
    $latex/parvel-fields.code.tex $latex/parvel-breaklines.code.tex $latex/parvel-lines.code.tex $latex/parvel-float.code.tex \
    $latex/parvel-inline.code.tex $latex/parvel-chart.code.tex $latex/parvel-draw.code.tex $manual \
    share/parvel/pandoc/parvel.lua share/parvel/pandoc/msc.xml; do
    [ -f "$prefix/$file" ] || fail "$file not installed"
done
[ -x "$prefix/bin/parvel" ] || fail "bin/parvel not executable"
[ -x "$prefix/bin/parvel-tex" ] || fail "bin/parvel-tex not executable"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
grep -q "^.ProvidesPackage{parvel}\[[^]]* v$version " "$prefix/share/texmf/tex/latex/parvel/parvel.sty" ||
    fail "the installed package states no version $version: $(grep ProvidesPackage "$prefix/share/texmf/tex/latex/parvel/parvel.sty")"
out=$(printf 'msc a;\n' | "$prefix/bin/parvel") || fail "installed parvel exited $?"
[ "$out" = '{\bf msc} a;\\' ] || fail "installed parvel wrote: $out"

page=$prefix/share/man/man1/parvel.1
linted=""
if command -v mandoc >/dev/null 2>&1; then
    out=$(mandoc -Tlint "$page" 2>&1) || fail "mandoc -Tlint: $out"
    [ -z "$out" ] || fail "mandoc -Tlint: $out"
    linted="$linted mandoc"
fi
if command -v groff >/dev/null 2>&1; then
    out=$(groff -ww -man -Tutf8 -z "$page" 2>&1) || fail "groff: $out"
    [ -z "$out" ] || fail "groff -ww: $out"
    linted="$linted groff"
fi
if command -v man >/dev/null 2>&1 && command -v groff >/dev/null 2>&1; then
    out=$(MANWIDTH=80 man -l "$page" 2>&1 >/dev/null)
    [ -z "$out" ] || fail "man -l: $out"
    MANWIDTH=80 man -l "$page" 2>/dev/null | grep -q 'parvel - typeset' ||
        fail "man -l shows no NAME line"
    linted="$linted man"
fi
[ -n "$linted" ] || missing_tool "neither mandoc nor groff to lint the man page"
tex_page=$prefix/share/man/man1/parvel-tex.1
if command -v mandoc >/dev/null 2>&1; then
    out=$(mandoc -Tlint "$tex_page" 2>&1) || fail "mandoc -Tlint parvel-tex.1: $out"
    [ -z "$out" ] || fail "mandoc -Tlint parvel-tex.1: $out"
fi
if command -v groff >/dev/null 2>&1; then
    out=$(groff -ww -man -Tutf8 -z "$tex_page" 2>&1) || fail "groff parvel-tex.1: $out"
    [ -z "$out" ] || fail "groff -ww parvel-tex.1: $out"
fi
grep -q '^\.TH PARVEL 1 [^ ]* "parvel [0-9][0-9.]*"' "$page" ||
    fail "the man page's version was not filled in: $(grep '^\.TH' "$page")"

# The README's commands after an install, word for word, with the test's
# prefix in place of the README's and a home of the test's own.
readme_commands() { # PATTERN
    sed -n '/^## Installing/,/^## /p' "$source/README.md" | grep "^    $1" |
        sed -e 's/^    //' -e 's/  *#.*//' -e "s|\$HOME/.local|$prefix|g" -e "s|/usr/local|$prefix|g"
}
HOME=$work/home
export HOME
mkdir -p "$HOME/texmf/tex/latex/own"
: >"$HOME/texmf/tex/latex/own/own.sty"
doc=$prefix/share/texmf/doc/latex/parvel/parvel-doc.pdf
finds() { # WHAT: the package, the manual if installed, TeX's own and the user's files
    found=$(kpsewhich parvel.sty)
    [ "$found" = "$prefix/share/texmf/tex/latex/parvel/parvel.sty" ] ||
        fail "$1: kpsewhich parvel.sty gives '$found'"
    if [ -f "$doc" ]; then
        found=$(kpsewhich -format=doc parvel-doc.pdf)
        [ "$found" = "$doc" ] || fail "$1: kpsewhich -format=doc parvel-doc.pdf gives '$found'"
    fi
    [ -n "$(kpsewhich article.cls)" ] || fail "$1: article.cls no longer found"
    [ -n "$(kpsewhich own.sty)" ] || fail "$1: ~/texmf no longer searched"
    if [ -f "$doc" ] && command -v texdoc >/dev/null 2>&1; then
        out=$(texdoc -l -M parvel 2>&1)
        case $out in *"$doc"*) ;; *) fail "$1: texdoc parvel: $out" ;; esac
    fi
}
[ ! -f "$doc" ] || command -v texdoc >/dev/null 2>&1 || missing_tool "no texdoc to look the manual up"

if ! command -v kpsewhich >/dev/null 2>&1; then
    missing_tool "no kpsewhich to look the installed package up"
else
    mktexlsr_line=$(readme_commands mktexlsr)
    aux_line=$(readme_commands 'export TEXMFAUXTREES=')
    inputs_line=$(readme_commands 'export TEXINPUTS=')
    [ -n "$mktexlsr_line" ] && [ -n "$aux_line" ] && [ -n "$inputs_line" ] ||
        fail "README's Installing section lacks the mktexlsr, TEXMFAUXTREES or TEXINPUTS line"
    # Debian's /usr/local/share/texmf is TEXMFLOCAL, searched only through
    # its ls-R: the prefix's tree stands in for it.
    (
        TEXMFLOCAL=$prefix/share/texmf
        export TEXMFLOCAL
        [ -z "$(kpsewhich parvel.sty)" ] || fail "TEXMFLOCAL found parvel.sty before mktexlsr"
        eval "$mktexlsr_line" >/dev/null 2>&1 || fail "$mktexlsr_line failed"
        finds "$mktexlsr_line"
        [ $status = 0 ]
    ) || status=1
    rm -f "$prefix/share/texmf/ls-R"
    (
        eval "$aux_line"
        finds "$aux_line"
        if command -v pdflatex >/dev/null 2>&1; then
            mkdir "$work/doc" && cd "$work/doc" &&
                printf 'msc a;\n  inst b;\n' | "$prefix/bin/parvel" >chart.tex &&
                printf '%s\n' '\documentclass{article}\usepackage{parvel}' \
                    '\begin{document}\parvelinput{chart.tex}\end{document}' >doc.tex
            pdflatex -halt-on-error -interaction=batchmode doc.tex >/dev/null 2>&1 ||
                fail "$aux_line: pdflatex did not compile a chart with the installed package"
        fi
        # The README's two pandoc commands, with the installed filter and
        # syntax definition, and the installed parvel on PATH.
        if command -v pandoc >/dev/null 2>&1 && command -v pdflatex >/dev/null 2>&1; then
            readme_pandoc=$(sed -n '/^## Markdown, through pandoc/,/^## [^M]/p' "$source/README.md" |
                grep '^    pandoc ' | sed -e 's/^    //' -e "s|/usr/local|$prefix|g")
            [ "$(printf '%s\n' "$readme_pandoc" | grep -c .)" = 2 ] ||
                fail "README's pandoc section lacks its two commands"
            mkdir "$work/notes" && cd "$work/notes" &&
                printf '%s\n' 'A chart:' '' '```msc' 'msc a;' '  inst b;' '```' >notes.md
            PATH=$prefix/bin:$PATH
            printf '%s\n' "$readme_pandoc" | while IFS= read -r line; do
                eval "$line" >pandoc.log 2>&1 || { cat pandoc.log; exit 1; }
            done || fail "the README's pandoc commands failed with the installed files"
            pdftotext notes.pdf - 2>/dev/null | grep -q '^inst b;$' ||
                fail "notes.pdf from the README's command lacks the chart"
            grep -q '<span class="kw">inst</span>' notes.html 2>/dev/null ||
                fail "notes.html from the README's command shows no keyword"
        fi
        [ $status = 0 ]
    ) || status=1
    (
        eval "$inputs_line"
        found=$(kpsewhich parvel.sty)
        [ "$found" = "$prefix/share/texmf/tex/latex/parvel/parvel.sty" ] ||
            fail "$inputs_line: kpsewhich parvel.sty gives '$found'"
        [ -n "$(kpsewhich article.cls)" ] || fail "$inputs_line: article.cls no longer found"
        [ $status = 0 ]
    ) || status=1
fi

# Uninstall removes every file, and the folders the install made: here
# the prefix itself.
sh "$source/scripts/uninstall" "$manifest" >/dev/null || fail "uninstall failed"
[ ! -e "$prefix" ] || fail "left after uninstall: $(find "$prefix")"
# Staged, with a folder that was there before, empty, and stays.
stage=$work/stage
mkdir -p "$stage/usr/local/share/man/man1"
install_into "$stage" /usr/local
[ -f "$stage/usr/local/bin/parvel" ] || fail "DESTDIR install: no $stage/usr/local/bin/parvel"
# Another DESTDIR would remove other files: refused, nothing removed, the
# manifest kept for the right one. (Not tried without DESTDIR: were the
# refusal broken, that would remove the machine's own install.)
wrong=$work/other
mkdir -p "$wrong/usr/local/bin"
: >"$wrong/usr/local/bin/parvel"
if DESTDIR=$wrong sh "$source/scripts/uninstall" "$manifest" >"$work/out" 2>&1; then
    fail "uninstall with DESTDIR=$wrong after an install under $stage succeeded"
fi
grep -q "DESTDIR=$stage" "$work/out" || fail "the refusal names not the install's DESTDIR: $(cat "$work/out")"
[ -f "$manifest" ] || fail "uninstall with another DESTDIR removed the manifest"
[ -f "$stage/usr/local/bin/parvel" ] && [ -f "$wrong/usr/local/bin/parvel" ] ||
    fail "uninstall with another DESTDIR removed files"
DESTDIR=$stage sh "$source/scripts/uninstall" "$manifest" >/dev/null || fail "DESTDIR uninstall failed"
left=$(cd "$stage" && find . -mindepth 1 | sort | tr '\n' ' ')
[ "$left" = "./usr ./usr/local ./usr/local/share ./usr/local/share/man ./usr/local/share/man/man1 " ] ||
    fail "after DESTDIR uninstall, left of what was there before and not: $left"
[ ! -f "$manifest" ] || fail "uninstall kept the manifest"

if [ $status = 0 ] && [ -n "$skipped" ]; then
    echo "SKIPPED:${skipped#;}"
    exit 77
fi
[ $status = 0 ] && echo "ok: installed, found by TeX after the README's words, uninstalled; page clean for:$linted"
exit $status
