#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""parvel-tex -d as a process: the drawing data written under the file
rules of a conversion, its first line with the chart's MD5 sum, and what a
chart that cannot be drawn leaves behind: a message, status 2, no file.

Usage: draw_test.py PARVEL_TEX
"""

import hashlib
import os
import subprocess
import sys
import tempfile

failures = []


def expect(condition, message):
    print(("ok: " if condition else "FAIL: ") + message)
    if not condition:
        failures.append(message)


CHART = b"msc Ring;\nA: out ring(1) to B;\nB: in ring(1) from A;\nendmsc;\n"


def run(args, cwd, env):
    return subprocess.run(args, cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                          capture_output=True)


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    tex = os.path.abspath(sys.argv[1])
    work = tempfile.mkdtemp(prefix="parvel-draw-")
    env = dict(os.environ, openout_any="p", openin_any="a")
    # In a sanitizer build, standard error holds the messages alone.
    env["LSAN_OPTIONS"] = os.environ.get("LSAN_OPTIONS", "") + ":print_suppressions=0"

    def fresh(chart=CHART):
        folder = tempfile.mkdtemp(dir=work)
        with open(os.path.join(folder, "c.msc"), "wb") as f:
            f.write(chart)
        return folder

    # The data, its folder made; the first line names the chart's sum.
    folder = fresh()
    r = run([tex, "-d", "c.msc", "cache/c-draw.tex"], folder, env)
    path = os.path.join(folder, "cache", "c-draw.tex")
    expect(r.returncode == 0 and r.stderr == b"" and r.stdout == b"",
           "-d: status 0, nothing on standard output or error")
    data = open(path, "rb").read() if os.path.exists(path) else b""
    first = b"% parvel-tex draw 1 " + hashlib.md5(CHART).hexdigest().encode() + b"\n"
    expect(data.startswith(first), "-d: the first line carries the chart's MD5 sum")
    expect(b"\nmessage 1 1 1 2 {ring} {1} {}\n" in data and data.endswith(b"endmsc\n"),
           "-d: the message's record and the chart's end")
    expect(sorted(os.listdir(os.path.join(folder, "cache"))) == ["c-draw.tex"],
           "-d: no temporary file left")

    # -s: the sum TeX took; a chart changed since is refused, and -e
    # refuses a chart beside CHART.tex, as for a conversion.
    folder = fresh()
    good = hashlib.md5(CHART).hexdigest()
    r = run([tex, "-s", good, "-e", "-d", "c.msc", "o/d.tex"], folder, env)
    expect(r.returncode == 0 and os.path.exists(os.path.join(folder, "o", "d.tex")),
           "-d -s -e: drawn where the sum is the chart's")
    r = run([tex, "-s", "0" * 32, "-d", "c.msc", "p/d.tex"], folder, env)
    expect(r.returncode == 1 and b"changed while it was being converted" in r.stderr and
           not os.path.exists(os.path.join(folder, "p", "d.tex")),
           "-d -s: another sum refused, no file (got %d, %r)" % (r.returncode, r.stderr[:200]))
    open(os.path.join(folder, "c.msc.tex"), "wb").close()
    r = run([tex, "-s", good, "-e", "-d", "c.msc", "q/d.tex"], folder, env)
    expect(r.returncode == 1 and b"lies beside" in r.stderr,
           "-d -e: a chart beside CHART.tex refused (got %d, %r)" % (r.returncode, r.stderr[:200]))

    # A chart that cannot be drawn: its place on standard error, status 1,
    # as for any chart not converted, no file and no temporary one.
    broken = [
        (b"msc e;\nA: out m B;\nendmsc;\n", b"c.msc:2:10: expected 'to', found the name 'B'\n"),
        (b"msc e;\nA: call get to B;\nendmsc;\n",
         b"c.msc:2:4: method calls ('call') are read but not drawn yet\n"),
        # Brackets a hundred thousand deep: an error, not a deep recursion.
        (b"msc e;\nA: action x := " + b"(" * 100000 + b";\n",
         b"brackets or statements nested too deeply\n"),
    ]
    for chart, message in broken:
        folder = fresh(chart)
        r = run([tex, "-d", "c.msc", "out/d.tex"], folder, env)
        expect(r.returncode == 1 and r.stderr.startswith(b"c.msc:2:") and
               r.stderr.endswith(message + b"parvel-tex: c.msc cannot be drawn\n"),
               "-d refuses %r with %r (got %d, %r)" % (chart[:30], message, r.returncode,
                                                         r.stderr[:200]))
        # -t: the status line carries the reader's place and reason, for TeX's error.
        r = run([tex, "-t", "-d", "c.msc", "out/d.tex"], folder, env)
        expect(r.stdout == b"error c.msc cannot be drawn: " + r.stderr.split(b"\n")[0] + b"\n",
               "-d -t names the reader's reason in its status line (got %r)" % r.stdout[:200])
        left = os.listdir(os.path.join(folder, "out")) if os.path.isdir(
            os.path.join(folder, "out")) else []
        expect(left == [], "-d leaves no file for %r" % chart[:30])

    # The file rules of a conversion: names TeX may not write, a name that
    # is no .tex file, a folder that is a link, a chart that is a folder,
    # the command line.
    folder = fresh()
    os.symlink(work, os.path.join(folder, "link"))
    refusals = [
        (["-d", "c.msc", "../x.tex"], 1, b"refuses to write ../x.tex"),
        (["-d", "c.msc", ".x.tex"], 1, b"refuses to write .x.tex"),
        (["-d", "c.msc", "x.txt"], 1, b"the name must end in .tex"),
        (["-d", "c.msc", "link/x.tex"], 1, b"refuses a folder that is a link"),
        (["-d", ".", "x.tex"], 1, b"cannot read .: it is a folder, not a regular file"),
        (["-d", "missing.msc", "x.tex"], 1, b"cannot open missing.msc"),
        (["-d", "c.msc"], 2, b"CHART and OUTPUT.tex are both needed"),
        (["-d", "c.msc", "x.tex", "y.tex"], 2, b"too many arguments"),
        (["-d", "-n", "c.msc", "x.tex"], 2, b"-d takes CHART and OUTPUT.tex"),
    ]
    for args, status, message in refusals:
        r = run([tex] + args, folder, env)
        expect(r.returncode == status and message in r.stderr,
               "%s: status %d and %r (got %d, %r)" % (" ".join(args), status, message,
                                                     r.returncode, r.stderr))
    expect(sorted(os.listdir(folder)) == ["c.msc", "link"], "the refusals wrote nothing")
    expect(not os.path.exists(os.path.join(work, "x.tex")), "nothing written through the link")

    subprocess.run(["rm", "-rf", work])
    print("%d failed" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
