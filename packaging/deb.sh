#!/bin/sh
# SPDX-License-Identifier: MIT
# make deb: configures BUILD with the flags Debian builds with, builds it
# and packs BUILD/parvel_VERSION-1_ARCH.deb with CPack.
#   sh packaging/deb.sh BUILD DOC_PDF JOBS
# As a Debian package build: dpkg-buildflags gives the hardening flags and
# reads DEB_BUILD_OPTIONS (noopt: -O0); nostrip keeps the symbols
# (packaging/deb.cmake); the user's CPPFLAGS, CXXFLAGS and LDFLAGS come
# last, so that they win. The build type None adds no flags of CMake's own
# (Release would put -O3 after them all).
set -eu
build=$1
doc_pdf=$2
jobs=$3
src=$(cd "$(dirname "$0")/.." && pwd)
if command -v dpkg-buildflags >/dev/null 2>&1; then
    DEB_BUILD_MAINT_OPTIONS=hardening=+all
    export DEB_BUILD_MAINT_OPTIONS
    cppflags=$(dpkg-buildflags --get CPPFLAGS)
    cxxflags=$(dpkg-buildflags --get CXXFLAGS)
    ldflags=$(dpkg-buildflags --get LDFLAGS)
else
    cppflags=
    cxxflags="-g -O2"
    ldflags=
    case " ${DEB_BUILD_OPTIONS:-} " in *" noopt "*) cxxflags="-g -O0" ;; esac
fi
# CMake itself reads CXXFLAGS and LDFLAGS only on a first configure, and
# CPPFLAGS never.
cxxflags="$cppflags ${CPPFLAGS:-} $cxxflags ${CXXFLAGS:-}"
ldflags="$ldflags ${LDFLAGS:-}"
cmake -S "$src" -B "$build" -DCMAKE_BUILD_TYPE=None -DBUILD_TESTING=OFF -DPARVEL_DEB=ON \
    -DPARVEL_DOC_PDF="$doc_pdf" "-DCMAKE_CXX_FLAGS=$cxxflags" "-DCMAKE_EXE_LINKER_FLAGS=$ldflags" >&2
cmake --build "$build" -j "$jobs" >&2
cd "$build"
rm -f parvel_*.deb
cpack -G DEB >&2
ls "$(pwd)"/parvel_*.deb
