# SPDX-License-Identifier: MIT
"""Runs one LaTeX check (tests/latex/SCRIPT CHECK PARVEL SOURCE) in the
fixed folder KEEP, and keeps it: pdfTeX and LuaTeX put the file's path into
the PDF's /ID, so two runs compare only when the folders are the same.

Usage: run_kept.py KEEP SCRIPT CHECK PARVEL SOURCE
"""

import itertools
import os
import runpy
import shutil
import sys
import tempfile

keep, script, check, parvel, source = sys.argv[1:6]
counter = itertools.count()


def fixed_mkdtemp(suffix=None, prefix=None, dir=None):
    path = os.path.join(keep, "%s%d" % (prefix or "tmp", next(counter)))
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)
    return path


tempfile.mkdtemp = fixed_mkdtemp
shutil.rmtree = lambda *a, **k: None
sys.argv = [script, check, parvel, source]
sys.path.insert(0, os.path.dirname(os.path.abspath(script)))
sys.dont_write_bytecode = True
runpy.run_path(script, run_name="__main__")
