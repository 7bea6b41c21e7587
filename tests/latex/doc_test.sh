#!/bin/sh
# SPDX-License-Identifier: MIT
# The recipe of `make doc` builds the manual with every reference resolved
# and every example chart typeset by the package; the manual's Makefile and
# latexmk recipes convert charts as it says.
# Usage: doc_test.sh PARVEL SOURCE_DIR
set -u
parvel=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
src=$(cd "$2" && pwd)
for tool in latexmk pdflatex pdftotext; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "SKIPPED: no $tool (make test-deps installs it)"
        exit 77
    fi
done
out=$(mktemp -d "${TMPDIR:-/tmp}/parvel-doc.XXXXXX")
trap 'rm -rf "$out"' EXIT
status=0
fail() { echo "FAIL: $*"; status=1; }

sh "$src/doc/build.sh" "$parvel" "$out" || { echo "FAIL: doc/build.sh"; exit 1; }
text=$(pdftotext -layout "$out/parvel-doc.pdf" -) || fail "pdftotext"
# A word of each chart the manual converts: the sample, call.msc,
# hello.msc and the parvelmsc example, wide.msc.
for word in connection_ Dial hello Configure; do
    printf '%s\n' "$text" | grep -q "$word" || fail "the manual shows no chart with $word"
done
for ref in '??'; do
    printf '%s\n' "$text" | grep -qF "$ref" && fail "the manual reads: $ref"
done
# The manual's build recipes, run as printed: doc/recipes/.
sty="$src/latex//:"
bin=$out/bin
paper() { # $1: folder, $2: the name \parvelinput reads
    mkdir -p "$1/charts"
    cp "$src/doc/call.msc" "$1/charts/"
    printf '%s\n' '\documentclass{article}' '\usepackage{parvel}' '\begin{document}' \
        "\\parvelinput{$2}" '\end{document}' > "$1/paper.tex"
}
"$parvel" -n < "$src/doc/call.msc" > "$out/want.tex"
have_make=true
command -v make >/dev/null 2>&1 || have_make=false
if $have_make; then
    paper "$out/make" charts/call.msc.tex
    PATH="$bin:$PATH" TEXINPUTS=$sty make -s -C "$out/make" -f "$src/doc/recipes/Makefile" \
        > "$out/make.out" 2>&1 || fail "the Makefile recipe: $(tail -5 "$out/make.out")"
    cmp -s "$out/want.tex" "$out/make/charts/call.msc.tex" ||
        fail "the Makefile recipe: charts/call.msc.tex is not what parvel -n writes"
    [ -f "$out/make/paper.pdf" ] || fail "the Makefile recipe made no paper.pdf"
    # A parvel that fails leaves no converted file behind.
    mkdir -p "$out/broken"
    printf '#!/bin/sh\necho half\nexit 2\n' > "$out/broken/parvel"
    chmod +x "$out/broken/parvel"
    touch "$out/make/charts/call.msc"
    rm "$out/make/charts/call.msc.tex"
    PATH="$out/broken:$PATH" TEXINPUTS=$sty make -s -C "$out/make" -f "$src/doc/recipes/Makefile" \
        > "$out/make.out" 2>&1 && fail "the Makefile recipe succeeded with a failing parvel"
    [ -e "$out/make/charts/call.msc.tex" ] && fail "a failing parvel left charts/call.msc.tex"
elif [ "${CI:-}" = true ]; then
    fail "no make to run the Makefile recipe"
fi
paper "$out/lmk" charts/call
cp "$src/doc/recipes/latexmkrc" "$out/lmk/latexmkrc"
(cd "$out/lmk" && PATH="$bin:$PATH" TEXINPUTS=$sty latexmk -pdf -interaction=nonstopmode paper.tex \
    > ../lmk.out 2>&1) || fail "the latexmk recipe: $(tail -5 "$out/lmk.out")"
cmp -s "$out/want.tex" "$out/lmk/charts/call.tex" ||
    fail "the latexmk recipe: charts/call.tex is not what parvel -n writes"
# An edited chart is converted again on the next run.
sleep 1
printf 'msc edited;\n' >> "$out/lmk/charts/call.msc"
(cd "$out/lmk" && PATH="$bin:$PATH" TEXINPUTS=$sty latexmk -pdf -interaction=nonstopmode paper.tex \
    > ../lmk.out 2>&1) || fail "the latexmk recipe, second run: $(tail -5 "$out/lmk.out")"
grep -q edited "$out/lmk/charts/call.tex" || fail "the latexmk recipe missed an edited chart"

[ $status = 0 ] && echo "ok: manual built, references resolved, $(ls "$out/parvel-cache" | wc -l) charts converted; recipes work"
exit $status
