#!/bin/sh
# Installs the build into a temporary prefix and checks that the binary,
# the man page, the LaTeX package and its manual land, that texdoc finds
# the manual, and that the page lints clean.
# Usage: install_test.sh BUILD_DIR
set -u
build=$1
prefix=$(mktemp -d "${TMPDIR:-/tmp}/parvel-install.XXXXXX")
trap 'rm -rf "$prefix"' EXIT
status=0
fail() { echo "FAIL: $*"; status=1; }

if ! cmake --install "$build" --prefix "$prefix" >"$prefix.log" 2>&1; then
    cat "$prefix.log"; rm -f "$prefix.log"
    echo "FAIL: cmake --install"; exit 1
fi
rm -f "$prefix.log"

for file in bin/parvel share/man/man1/parvel.1 share/texmf/tex/latex/parvel/parvel.sty \
    share/texmf/doc/latex/parvel/parvel-doc.pdf; do
    [ -f "$prefix/$file" ] || fail "$file not installed"
done
[ -x "$prefix/bin/parvel" ] || fail "bin/parvel not executable"
out=$(printf 'msc a;\n' | "$prefix/bin/parvel") || fail "installed parvel exited $?"
[ "$out" = '{\bf msc} a;\\' ] || fail "installed parvel wrote: $out"

# texdoc finds the manual in the installed tree.
if command -v texdoc >/dev/null 2>&1; then
    out=$(TEXMFHOME=$prefix/share/texmf texdoc -l -M parvel 2>&1)
    case $out in
    *"$prefix/share/texmf/doc/latex/parvel/parvel-doc.pdf"*) ;;
    *) fail "texdoc parvel: $out" ;;
    esac
elif [ "${CI:-}" = true ]; then
    fail "no texdoc to look the manual up"
fi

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

if [ -z "$linted" ]; then
    if [ "${CI:-}" = true ]; then
        fail "neither mandoc nor groff to lint the man page"
    else
        [ $status = 0 ] && { echo "SKIPPED: neither mandoc nor groff to lint the man page"; exit 77; }
    fi
fi
[ $status = 0 ] && echo "ok: binary, man page, package and manual installed; page clean for:$linted"
exit $status
