#!/bin/sh
# SPDX-License-Identifier: MIT
# Builds the libFuzzer target with clang and runs it, or minimises the corpus.
#   fuzz/run.sh [SECONDS [JOBS]]   fuzz for SECONDS (default 60) in JOBS processes
#   fuzz/run.sh merge              fold the inputs found into fuzz/corpus, minimised
# Found inputs collect in $FUZZ_BUILD/corpus; a violation or crash is saved
# in $FUZZ_BUILD/artifacts/ and ends the run.
set -eu
cd "$(dirname "$0")/.."
build=${FUZZ_BUILD:-build-fuzz}
case $build in /*) ;; *) build=$(pwd)/$build ;; esac
target=$build/fuzz/fuzz_parvel

CXX=${CXX:-clang++} cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPARVEL_FUZZ=ON >&2
cmake --build "$build" --target fuzz_parvel fuzz_seeds fuzz_dict -j "$(nproc)" >&2
mkdir -p "$build/corpus" "$build/artifacts"

if [ "${1:-}" = merge ]; then
    rm -rf "$build/merged"
    mkdir "$build/merged"
    "$target" -merge=1 -max_len=8192 "$build/merged" fuzz/corpus "$build/corpus"
    rm -rf fuzz/corpus
    mv "$build/merged" fuzz/corpus
    exit 0
fi

seconds=${1:-60}
jobs=${2:-1}
root=$(pwd)
set -- -dict="$build/fuzz/parvel.dict" -max_len=8192 -max_total_time="$seconds" \
    -artifact_prefix=artifacts/ corpus "$root/fuzz/corpus" "$build/fuzz/case-seeds"
# Hand-made seeds that are no case, where there are any.
[ -d "$root/fuzz/seeds" ] && set -- "$@" "$root/fuzz/seeds"
# From the build directory, where parallel jobs leave their logs (fuzz-N.log).
cd "$build"
if [ "$jobs" -gt 1 ]; then
    exec "$target" -jobs="$jobs" -workers="$jobs" "$@"
fi
exec "$target" "$@"
