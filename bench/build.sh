#!/bin/sh
# SPDX-License-Identifier: MIT
# make bench's builds: BENCH_BUILD with the project's flex table option,
# and BENCH_BUILD-OPTION for each further table option given, each with the
# bare scanner and without tests. With -g, which leaves the code as it is,
# callgrind tells the scanner's instructions from those of the writer
# inlined into it.
#   sh bench/build.sh BENCH_BUILD JOBS [OPTION...]
set -eu
bench_build=$1
jobs=$2
shift 2
src=$(cd "$(dirname "$0")/.." && pwd)
for tables in "" "$@"; do
    if [ -z "$tables" ]; then table_option=-UPARVEL_FLEX_TABLES; else table_option=-DPARVEL_FLEX_TABLES=$tables; fi
    cmake -S "$src" -B "$bench_build$tables" -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS=-g \
        -DBUILD_TESTING=OFF -DPARVEL_BARE_SCANNER=ON "$table_option" >&2
    cmake --build "$bench_build$tables" -j "$jobs" >&2
done
