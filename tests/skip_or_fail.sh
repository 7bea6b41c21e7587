#!/bin/sh
# SPDX-License-Identifier: MIT
# Runs a test command. Status 77 means that a tool the test needs is
# missing, with the reason on standard output: ctest reports the test
# skipped, except in CI (CI=true), where every tool must be there.
# Usage: skip_or_fail.sh COMMAND [ARG...]
#        skip_or_fail.sh --missing REASON   (found missing when configuring)
if [ "${1:-}" = --missing ]; then
    echo "SKIPPED: $2"
    status=77
else
    "$@"
    status=$?
fi
if [ "$status" -eq 77 ] && [ "${CI:-}" = true ]; then
    echo "FAIL: skipped, and CI=true needs every test to run"
    exit 1
fi
exit "$status"
