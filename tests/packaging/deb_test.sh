#!/bin/sh
# SPDX-License-Identifier: MIT
# The Debian package: `make deb` builds it, stripped, lintian finds no
# error, it recommends the TeX Live parts the LaTeX package loads; a build
# with DEB_BUILD_OPTIONS="noopt nostrip" and the user's CPPFLAGS is built
# with them. dpkg -i installs it, TeX finds the package through the
# refreshed file database, the sample chart compiles with the installed
# parvel and package, and dpkg --purge leaves no file of it behind. Needs root and dpkg; the
# package is removed again whatever happens.
# Usage: deb_test.sh PARVEL SOURCE_DIR [MANUAL_PDF]
set -u
parvel=$1
source=$(cd "$2" && pwd)
manual=${3:-}
status=0
fail() { printf 'FAIL: %s\n' "$*"; status=1; }
skip() {
    echo "SKIPPED: $1"
    exit 77
}
[ "$(id -u)" = 0 ] || skip "installs a Debian package: run as root"
. "$(dirname "$0")/../need_tools.sh"
need_tools dpkg dpkg-deb kpsewhich pdflatex make readelf
if dpkg-query -W -f='${Status}' parvel 2>/dev/null | grep -q 'installed'; then
    skip "a parvel package is installed already; left alone"
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/parvel-deb.XXXXXX")
installed=false
cleanup() {
    if $installed; then dpkg --purge parvel >/dev/null 2>&1 || echo "FAIL: dpkg --purge parvel"; fi
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' HUP INT TERM
HOME=$work/home
export HOME
mkdir "$HOME"
unset TEXINPUTS TEXMFAUXTREES TEXMFHOME

if ! make -C "$source" --no-print-directory deb BUILD="$work/build" DOC_PDF="$manual" >"$work/make.log" 2>&1; then
    tail -30 "$work/make.log"
    echo "FAIL: make deb"
    exit 1
fi
deb=$(ls "$work"/build-deb/parvel_*.deb)
dpkg-deb -c "$deb" >"$work/contents"
for file in ./usr/bin/parvel ./usr/share/man/man1/parvel.1.gz ./usr/share/doc/parvel/copyright \
    ./usr/share/doc/parvel/changelog.Debian.gz ./usr/share/texmf/tex/latex/parvel/parvel.sty \
    ./usr/share/parvel/pandoc/parvel.lua ./usr/share/parvel/pandoc/msc.xml \
    ./usr/bin/parvel-tex ./usr/share/man/man1/parvel-tex.1.gz \
    ./usr/share/texmf/tex/latex/parvel/parvel-chart.code.tex \
    ./usr/share/texmf/tex/latex/parvel/parvel-draw.code.tex; do
    grep -q " $file\$" "$work/contents" || fail "$file not in the package"
done
fields=$(dpkg-deb -f "$deb" Depends Recommends)
version=$(dpkg-deb -f "$deb" Version)
dpkg-deb --fsys-tarfile "$deb" | tar -xOf - ./usr/share/texmf/tex/latex/parvel/parvel.sty |
    grep -q "^.ProvidesPackage{parvel}\[[^]]* v${version%-*} " ||
    fail "the packaged parvel.sty states no version ${version%-*}"
echo "$fields" | grep -q '^Depends: libc6' || fail "Depends: $fields"
# fancyvrb and accsupp, which the LaTeX package loads.
recommends=$(dpkg-deb -f "$deb" Recommends)
for package in texlive-latex-recommended texlive-latex-extra; do
    case ", $recommends, " in *", $package, "*) ;; *) fail "Recommends: $recommends lacks $package" ;; esac
done
packaged_binary() { # DEB FILE
    dpkg-deb --fsys-tarfile "$1" | tar -xOf - ./usr/bin/parvel >"$2" && chmod +x "$2"
}
has_symbols() { readelf -S "$1" | grep -q '\.symtab'; }
packaged_binary "$deb" "$work/parvel.stripped"
! has_symbols "$work/parvel.stripped" || fail "the packaged parvel is not stripped"

# As a Debian build: -O0 and the symbols kept on request, the user's
# preprocessor flags on the compiler's command line.
if ! DEB_BUILD_OPTIONS="noopt nostrip" CPPFLAGS=-DPARVEL_USER_CPPFLAGS \
    make -C "$source" --no-print-directory deb BUILD="$work/opts" DOC_PDF= >"$work/opts.log" 2>&1; then
    tail -30 "$work/opts.log"
    fail "make deb with DEB_BUILD_OPTIONS=\"noopt nostrip\""
else
    flags=$(sed -n 's/^CXX_FLAGS = //p' "$work/opts-deb/CMakeFiles/parvel.dir/flags.make")
    case " $flags " in *" -O0 "*) ;; *) fail "noopt: compiled with $flags" ;; esac
    case " $flags " in *" -O2 "* | *" -O3 "*) fail "noopt: optimised all the same: $flags" ;; esac
    case " $flags " in *" -DPARVEL_USER_CPPFLAGS "*) ;; *) fail "CPPFLAGS not passed: $flags" ;; esac
    packaged_binary "$(ls "$work"/opts-deb/parvel_*.deb)" "$work/parvel.nostrip"
    has_symbols "$work/parvel.nostrip" || fail "nostrip: the packaged parvel is stripped"
    "$work/parvel.nostrip" -n <"$source/examples/chart.msc" >"$work/opts.tex"
    "$parvel" -n <"$source/examples/chart.msc" | cmp -s - "$work/opts.tex" ||
        fail "the -O0 build writes other bytes than the build's"
fi
if command -v lintian >/dev/null 2>&1; then
    lintian "$deb" >"$work/lintian" 2>&1
    ! grep -q '^E:' "$work/lintian" || fail "lintian: $(grep '^E:' "$work/lintian")"
else
    skipped="no lintian"
fi

# Set first: a signal during dpkg -i must still remove the package.
installed=true
dpkg -i "$deb" >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "dpkg -i"; }
found=$(kpsewhich parvel.sty)
[ "$found" = /usr/share/texmf/tex/latex/parvel/parvel.sty ] || fail "kpsewhich parvel.sty gives '$found'"
if [ -f "$manual" ]; then
    found=$(kpsewhich -format=doc parvel-doc.pdf)
    [ "$found" = /usr/share/texmf/doc/latex/parvel/parvel-doc.pdf ] ||
        fail "kpsewhich -format=doc parvel-doc.pdf gives '$found'"
fi
/usr/bin/parvel <"$source/examples/chart.msc" >"$work/chart.tex" || fail "/usr/bin/parvel exited $?"
/usr/bin/parvel -n <"$source/examples/chart.msc" >"$work/chart-n.tex" || fail "/usr/bin/parvel -n exited $?"
"$parvel" -n <"$source/examples/chart.msc" | cmp -s - "$work/chart-n.tex" ||
    fail "the packaged parvel writes other bytes than the build's"
(cd "$work" && pdflatex -halt-on-error -interaction=batchmode "$source/examples/sample.tex") >/dev/null 2>&1 ||
    fail "the sample chart does not compile with the installed package: $(tail -5 "$work/sample.log")"
grep -q '/usr/share/texmf/tex/latex/parvel/parvel.sty' "$work/sample.log" ||
    fail "the sample did not use the installed parvel.sty"

dpkg --purge parvel >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "dpkg --purge"; }
installed=false
# Every file of the package, and its folders named parvel, gone.
left=$(sed 's/.* \.\//\//' "$work/contents" | while read -r path; do
    case $path in
    */parvel/) [ -e "$path" ] && echo "$path" ;;
    */) ;;
    *) [ -e "$path" ] && echo "$path" ;;
    esac
done)
[ -z "$left" ] || fail "left after dpkg --purge: $left"
found=$(kpsewhich parvel.sty)
[ -z "$found" ] || fail "kpsewhich still finds $found after dpkg --purge"

if [ $status = 0 ] && [ -n "${skipped:-}" ]; then
    echo "SKIPPED: $skipped"
    exit 77
fi
[ $status = 0 ] && echo "ok: make deb, lintian clean, installed, found by TeX, sample compiled, purged clean"
exit $status
