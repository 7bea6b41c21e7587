#!/bin/sh
# SPDX-License-Identifier: MIT
# The man page against the program. Every word its KEYWORDS list holds, in
# both spellings, is set bold, and so is each all in capitals, as the page
# says; the other spellings and longer words it names are not; the list
# holds 94 words. The line its EXAMPLES convert comes out as the page
# shows.
# Usage: man_test.sh PARVEL MAN_PAGE
set -u
parvel=$1
page=$2
status=0
fail() { printf 'FAIL: %s\n' "$*"; status=1; }

words=$(sed -n '/^\.SH KEYWORDS/,/^\.SH /p' "$page" | sed -n '/^\.nf/,/^\.fi/p' | grep -v '^\.')
count=$(echo $words | wc -w)
[ "$count" = 188 ] || fail "KEYWORDS lists $count spellings, not 94 words in two"
# A word as the converter writes its text: "_" escaped.
text() { printf '%s' "$1" | sed 's/_/\\_\\,/g'; }
for word in $words; do
    out=$(printf '%s\n' "$word" | "$parvel")
    [ "$out" = "{\\bf $(text "$word")}\\\\" ] || fail "listed '$word' comes out as $out"
    upper=$(printf '%s' "$word" | tr a-z A-Z)
    out=$(printf '%s\n' "$upper" | "$parvel")
    [ "$out" = "{\\bf $(text "$upper")}\\\\" ] || fail "'$upper' (in capitals) comes out as $out"
done
for word in Endmsc EndMsc ENDInstance outer OUT_X TIMERS; do
    out=$(printf '%s\n' "$word" | "$parvel")
    [ "$out" = "$(text "$word")\\\\" ] || fail "'$word' (not listed) comes out as $out"
done
# The no-fill blocks after "The line" and after "becomes", roff's \e read
# as a backslash.
example() { # HEADING
    sed -n "/^$1/,/^\.fi/p" "$page" | sed -n '/^\.nf/,/^\.fi/p' | grep -v '^\.' | sed 's/\\e/\\/g'
}
line=$(example 'The line')
shown=$(example '(with a tab before the comment) becomes')
case $line in *"$(printf '\t')"*) ;; *) fail "the example line holds no tab: $line" ;; esac
out=$(printf '%s\n' "$line" | "$parvel")
[ -n "$shown" ] && [ "$out" = "$shown" ] || fail "the page shows '$line' becoming '$shown', parvel writes '$out'"

[ $status = 0 ] && echo "ok: the man page lists the keywords as parvel sets them, and its example as parvel writes it"
exit $status
