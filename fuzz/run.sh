#!/bin/sh
# SPDX-License-Identifier: MIT
# Builds the libFuzzer target with clang and runs it, or minimises the corpus.
#   fuzz/run.sh [SECONDS [JOBS]]   fuzz for SECONDS (default 60) in JOBS processes
#   fuzz/run.sh merge              fold the inputs found into fuzz/corpus, minimised
# Found inputs collect in $FUZZ_BUILD/corpus; a violation or crash is saved
# in $FUZZ_BUILD/artifacts/ and ends the run.
# FUZZ_TARGET=reader fuzzes the chart reader of parvel-tex -d instead, with
# fuzz/reader-corpus, the reader's seeds and $FUZZ_BUILD/reader-corpus.
set -eu
cd "$(dirname "$0")/.."
build=${FUZZ_BUILD:-build-fuzz}
case $build in /*) ;; *) build=$(pwd)/$build ;; esac
name=${FUZZ_TARGET:-parvel}
case $name in
parvel) kept=fuzz/corpus found=corpus seeds=case-seeds hand=fuzz/seeds ;;
reader) kept=fuzz/reader-corpus found=reader-corpus seeds=reader-seeds hand=fuzz/reader-seeds ;;
*) echo "run.sh: FUZZ_TARGET is parvel or reader, not $name" >&2; exit 2 ;;
esac
target=$build/fuzz/fuzz_$name

CXX=${CXX:-clang++} cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPARVEL_FUZZ=ON >&2
cmake --build "$build" --target "fuzz_$name" fuzz_seeds fuzz_reader_seeds fuzz_dict -j "$(nproc)" >&2
mkdir -p "$build/$found" "$build/artifacts" "$kept"

if [ "${1:-}" = merge ]; then
    rm -rf "$build/merged"
    mkdir "$build/merged"
    "$target" -merge=1 -max_len=8192 "$build/merged" "$kept" "$build/$found"
    rm -rf "$kept"
    mv "$build/merged" "$kept"
    exit 0
fi

seconds=${1:-60}
jobs=${2:-1}
root=$(pwd)
set -- -dict="$build/fuzz/parvel.dict" -max_len=8192 -max_total_time="$seconds" \
    -artifact_prefix=artifacts/ "$found" "$root/$kept" "$build/fuzz/$seeds"
# Hand-made seeds that are no case, where there are any.
[ -d "$root/$hand" ] && set -- "$@" "$root/$hand"
# From the build directory, where parallel jobs leave their logs (fuzz-N.log).
cd "$build"
if [ "$jobs" -gt 1 ]; then
    exec "$target" -jobs="$jobs" -workers="$jobs" "$@"
fi
exec "$target" "$@"
