#!/bin/sh
# SPDX-License-Identifier: MIT
# scripts/install-deps on made-up machines: a PATH of stand-in commands,
# with apt-get and apt-cache stubs that record what they are asked for.
# Usage: deps_test.sh SOURCE_DIR
set -u
script=$1/scripts/install-deps
work=$(mktemp -d "${TMPDIR:-/tmp}/parvel-deps.XXXXXX")
trap 'rm -rf "$work"' EXIT
status=0
fail() { printf 'FAIL: %s\n' "$*"; status=1; }

# A machine: the real shell tools install-deps uses, and a stub of each
# command named; "apt" adds apt-get and apt-cache, "dpkg" a dpkg-query that
# knows nothing is installed.
machine() { # NAME COMMAND...
    bin=$work/$1
    shift
    mkdir -p "$bin"
    for tool in sh id cut grep cat; do ln -s "$(command -v $tool)" "$bin/$tool"; done
    for tool in "$@"; do
        case $tool in
        apt)
            printf '#!/bin/sh\necho "$*" >>"%s/apt.log"\n' "$bin" >"$bin/apt-get"
            printf '#!/bin/sh\n[ "$2" = libclang-rt-16-dev ] && echo "Package: $2"\nexit 0\n' >"$bin/apt-cache"
            chmod +x "$bin/apt-get" "$bin/apt-cache"
            ;;
        dpkg) printf '#!/bin/sh\nexit 1\n' >"$bin/dpkg-query" && chmod +x "$bin/dpkg-query" ;;
        clang++) # clang 16 without its libFuzzer runtime
            printf '#!/bin/sh\n[ "$1" = -dumpversion ] && { echo 16.0.6; exit 0; }\nexit 1\n' >"$bin/clang++"
            chmod +x "$bin/clang++"
            ;;
        *) printf '#!/bin/sh\nexit 0\n' >"$bin/$tool" && chmod +x "$bin/$tool" ;;
        esac
    done
}
run() { # NAME ARG...: status, messages in $work/NAME.err
    name=$1
    shift
    PATH=$work/$name CI= sh "$script" "$@" >"$work/$name.out" 2>"$work/$name.err"
}
expect() { # NAME STATUS GOT
    [ "$3" = "$2" ] || { fail "$1: status $3, not $2"; cat "$work/$1.err"; }
}
asked() { # NAME: what apt-get was asked to install
    grep '^install' "$work/$1/apt.log" 2>/dev/null | sed 's/.*--no-install-recommends //'
}

# The build's commands there, no dpkg, no apt-get: nothing to do.
machine nodpkg flex bison cmake g++ make
run nodpkg build
expect nodpkg 0 $?
run nodpkg --check build
expect nodpkg 0 $?

# flex missing: the check names it and the way to get it, installs nothing.
machine noflex bison cmake g++ make apt dpkg
run noflex --check build
expect noflex 1 $?
grep -q "make build needs: flex" "$work/noflex.err" || fail "noflex: flex not named: $(cat "$work/noflex.err")"
grep -q "'make deps'" "$work/noflex.err" || fail "noflex: make deps not named"
[ ! -f "$work/noflex/apt.log" ] || fail "--check ran apt-get: $(cat "$work/noflex/apt.log")"
run noflex build
expect noflex 0 $?
[ "$(asked noflex)" = flex ] || fail "noflex: apt-get asked for '$(asked noflex)', not flex"

# Neither flex nor Bison: both asked for, in one apt-get.
machine nogen cmake g++ make apt dpkg
run nogen build
expect nogen 0 $?
[ "$(asked nogen)" = "flex bison" ] || fail "nogen: apt-get asked for '$(asked nogen)', not flex and bison"

# make fuzz: clang's own runtime package, found by its version, and no TeX.
machine fuzz flex bison cmake g++ make clang++ apt dpkg
run fuzz fuzz
expect fuzz 0 $?
[ "$(asked fuzz)" = libclang-rt-16-dev ] || fail "fuzz: apt-get asked for '$(asked fuzz)'"

# Test tools that cannot be installed: skipped outside CI, a failure in it.
machine notools flex bison cmake g++ make
run notools test
expect notools 0 $?
grep -q 'their tests are skipped' "$work/notools.err" || fail "notools: no word of skipped tests"
PATH=$work/notools CI=true sh "$script" test >/dev/null 2>&1
expect notools 1 $?

[ $status = 0 ] && echo "ok: install-deps checks commands first and installs only what a target needs"
exit $status
