#!/bin/sh
# SPDX-License-Identifier: MIT
# The recipe of `make doc` builds the manual with every reference resolved
# and every example chart typeset by the package.
# Usage: doc_test.sh PARVEL SOURCE_DIR
set -u
parvel=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
src=$(cd "$2" && pwd)
. "$(dirname "$0")/../need_tools.sh"
need_tools latexmk pdflatex pdftotext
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
# Its metadata names it and its authors, as its section on PDF metadata says.
if command -v pdfinfo >/dev/null 2>&1; then
    info=$(pdfinfo "$out/parvel-doc.pdf")
    printf '%s\n' "$info" | grep -q '^Title: *parvel' || fail "the manual's PDF has no title"
    printf '%s\n' "$info" | grep -q '^Author: *the parvel authors' || fail "the manual's PDF has no author"
fi
# Every font an outline one: a bitmap (Type 3) font reads back without its
# ligatures ("A rst document") and blurs when zoomed.
if command -v pdffonts >/dev/null 2>&1; then
    type3=$(pdffonts "$out/parvel-doc.pdf" | grep -c 'Type 3')
    [ "$type3" = 0 ] || fail "the manual has $type3 Type 3 fonts"
fi
printf '%s\n' "$text" | grep -q '^1 *A first document' || fail "the manual's heading 'A first document' does not read back"
# Key examples print as typed, without the blank TeX puts after a
# control word it has read.
printf '%s\n' "$text" | grep -qF '\parvelchart[keywords=\color{blue}\bfseries]{call.msc}' ||
    fail "the manual does not show the keywords example as typed"
printf '%s\n' "$text" | grep -qF '\color {' && fail "the manual shows a key with a blank after a control word"
for ref in '??'; do
    printf '%s\n' "$text" | grep -qF "$ref" && fail "the manual reads: $ref"
done
# The recipes it shows are run by tests/packaging/recipes_test.sh.
[ $status = 0 ] && echo "ok: manual built, references resolved, $(ls "$out/parvel-cache" | wc -l) charts converted"
exit $status
