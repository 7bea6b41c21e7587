#!/bin/sh
# SPDX-License-Identifier: MIT
# The man page's KEYWORDS list against the program: every word listed, in
# both its spellings, is set bold, and the same words all in capitals
# (bar those listed so) are not; the list holds 54 words.
# Usage: keywords_test.sh PARVEL MAN_PAGE
set -u
parvel=$1
page=$2
status=0
fail() { echo "FAIL: $*"; status=1; }

words=$(sed -n '/^\.SH KEYWORDS/,/^\.SH /p' "$page" | sed -n '/^\.nf/,/^\.fi/p' | grep -v '^\.')
count=$(echo $words | wc -w)
[ "$count" = 108 ] || fail "KEYWORDS lists $count spellings, not 54 words in two"
for word in $words; do
    out=$(printf '%s\n' "$word" | "$parvel")
    [ "$out" = "{\\bf $word}\\\\" ] || fail "listed '$word' comes out as $out"
    upper=$(printf '%s' "$word" | tr a-z A-Z)
    case " $(echo $words) " in *" $upper "*) continue ;; esac
    out=$(printf '%s\n' "$upper" | "$parvel")
    [ "$out" = "$upper\\\\" ] || fail "'$upper' (not listed) comes out as $out"
done
for word in out endinstance ENDMSC Endmsc; do
    out=$(printf '%s\n' "$word" | "$parvel")
    [ "$out" = "$word\\\\" ] || fail "'$word' (not listed) comes out as $out"
done
[ $status = 0 ] && echo "ok: the man page lists the keywords as parvel sets them"
exit $status
