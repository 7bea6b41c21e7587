#!/bin/sh
# SPDX-License-Identifier: MIT
# The recipe of `make doc` builds the manual with every reference resolved
# and every example chart typeset by the package.
# Usage: doc_test.sh PARVEL SOURCE_DIR
set -u
parvel=$1
src=$2
for tool in latexmk pdflatex pdftotext; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "SKIPPED: no $tool (make test-deps installs it)"
        [ "${CI:-}" = true ] && exit 1
        exit 77
    fi
done
out=$(mktemp -d "${TMPDIR:-/tmp}/parvel-doc.XXXXXX")
trap 'rm -rf "$out"' EXIT
status=0
fail() { echo "FAIL: $*"; status=1; }

sh "$src/doc/build.sh" "$parvel" "$out" || { echo "FAIL: doc/build.sh"; exit 1; }
text=$(pdftotext -layout "$out/parvel-doc.pdf" -) || fail "pdftotext"
# A word of each chart the manual converts: the sample, call.msc
# and the parvelmsc example.
for word in connection_ Dial hello; do
    printf '%s\n' "$text" | grep -q "$word" || fail "the manual shows no chart with $word"
done
for ref in '??'; do
    printf '%s\n' "$text" | grep -qF "$ref" && fail "the manual reads: $ref"
done
[ $status = 0 ] && echo "ok: manual built, references resolved, $(ls "$out/parvel-cache" | wc -l) charts converted"
exit $status
