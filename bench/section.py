#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Puts a benchmark's section in place of its part of each RESULTS file:
between the two marks "<!-- NAME writes from here -->" and "<!-- NAME
writes up to here -->", or, where the marks are missing, first or last, as
asked.

Usage: section.py NAME SECTION_FILE first|last RESULTS...
"""

import os
import sys


def main():
    name, section_file, where, *results = sys.argv[1:]
    section = open(section_file).read()
    begin = "<!-- %s writes from here -->" % name
    end = "<!-- %s writes up to here -->" % name
    for path in results:
        old = open(path).read() if os.path.exists(path) else ""
        if begin in old and end in old:
            new = old[:old.index(begin)] + section.rstrip("\n") + old[old.index(end) + len(end):]
        elif where == "last":
            new = (old.rstrip("\n") + "\n\n" if old else "") + section
        else:
            new = section + ("\n" + old if old else "")
        with open(path, "w") as f:
            f.write(new)
    return 0


if __name__ == "__main__":
    sys.exit(main())
