# SPDX-License-Identifier: MIT
"""What the LaTeX checks share: their failures and how a check is run.

A check script names its checks and what they need; run_check() runs the
one on its command line: CHECK PARVEL SOURCE_DIR. Exit status 77
(skipped) when a tool is missing; where CI=true, ctest's wrapper
tests/skip_or_fail.sh turns that into a failure.
"""

import os
import shutil
import subprocess
import sys

SKIP = 77

failures = []


def fail(message):
    failures.append(message)
    print("FAIL: " + message)


def run_check(usage, checks, tools, files, make_env):
    """Runs checks[argv[1]] on make_env(parvel, source), with the programs
    `tools` and the TeX files `files` required; returns the exit status."""
    if len(sys.argv) != 4 or sys.argv[1] not in checks:
        print(usage)
        return 2
    missing = [tool for tool in tools if shutil.which(tool) is None]
    if not missing:
        missing = [f for f in files
                   if not subprocess.run(["kpsewhich", f], capture_output=True).stdout]
    if missing:
        print("SKIPPED: missing: " + " ".join(missing) + " (make test-deps installs them)")
        return SKIP
    env = make_env(os.path.abspath(sys.argv[2]), os.path.abspath(sys.argv[3]))
    try:
        checks[sys.argv[1]](env)
    finally:
        if failures:
            print("files kept in " + env.work)
        else:
            shutil.rmtree(env.work, ignore_errors=True)
    return 1 if failures else 0
