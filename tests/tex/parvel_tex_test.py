#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""parvel-tex as a process: the same bytes as parvel, the names it refuses,
and what it leaves behind.

Usage: parvel_tex_test.py PARVEL PARVEL_TEX
Each case runs parvel-tex in a fresh folder and compares OUTPUT byte for
byte with what parvel writes for the same chart, and the exit status.
"""

import hashlib
import os
import resource
import signal
import subprocess
import sys
import tempfile

failures = []


def expect(condition, message):
    print(("ok: " if condition else "FAIL: ") + message)
    if not condition:
        failures.append(message)


# Charts with every kind of byte: keywords, TeX's specials, tabs, NUL,
# bytes above 0x7F, broken UTF-8, no line feed at the end, none at all.
CHARTS = {
    "plain": b"msc a;\n  inst A: process P;\n\tout m(x - 1) to B;\t/* 100% */\nendmsc;\n",
    "specials": b"#$%&{}~_^\\|<>-'\"`, ^^5c ^^I \\immediate\\write18{x}\n",
    "bytes": bytes(range(256)) + b"\n" + bytes(range(255, -1, -1)),
    "utf8": "\ufeff  \u00e9t\u00e9 \u4e2d\u6587\tx\n\u0301*y\n".encode() + b"\xe4\xb8\n",
    "no line feed": b"msc last; endmsc;",
    "empty": b"",
    "star": b"a\n*b\n[c]\n*/\n",
}


def run(args, cwd, env=None, stdin=subprocess.DEVNULL):
    return subprocess.run(args, cwd=cwd, env=env, stdin=stdin, capture_output=True)


def main():
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    parvel, tex = (os.path.abspath(a) for a in sys.argv[1:])
    work = tempfile.mkdtemp(prefix="parvel-tex-")
    # kpathsea reads openin_any and openout_any from the environment first:
    # TeX Live's defaults, whatever this machine's texmf.cnf says.
    env = dict(os.environ, openout_any="p", openin_any="a")

    # The same bytes as parvel, with and without -n; the folder made.
    for name, chart in CHARTS.items():
        folder = tempfile.mkdtemp(dir=work)
        with open(os.path.join(folder, "c.msc"), "wb") as f:
            f.write(chart)
        for flags in ([], ["-n"]):
            want = subprocess.run([parvel] + flags, input=chart, capture_output=True).stdout
            got = run([tex] + flags + ["c.msc", "cache/out.tex"], folder, env)
            out = os.path.join(folder, "cache", "out.tex")
            data = open(out, "rb").read() if os.path.exists(out) else None
            expect(got.returncode == 0 and data == want and got.stdout == b"",
                   "%s %s: exit 0, OUTPUT holds exactly parvel's output" % (name, flags))
        expect(sorted(os.listdir(os.path.join(folder, "cache"))) == ["out.tex"],
               "%s: no temporary file left" % name)

    # -m: the MD5 sum on standard output, as md5sum gives it.
    # MD5's blocks are 64 bytes, its length field takes the last 8.
    edges = {"%d bytes" % n: bytes(range(n)) for n in (55, 56, 63, 64, 65, 119, 120)}
    for name, chart in dict(CHARTS, **edges).items():
        folder = tempfile.mkdtemp(dir=work)
        with open(os.path.join(folder, "c.msc"), "wb") as f:
            f.write(chart)
        got = run([tex, "-m", "c.msc"], folder, env)
        expect(got.returncode == 0 and got.stdout == hashlib.md5(chart).hexdigest().encode() + b"\n"
               and os.listdir(folder) == ["c.msc"], "-m %s: the MD5 sum, nothing written" % name)

    # -x: what XeTeX's \write makes of a chart, decoded back.
    folder = tempfile.mkdtemp(dir=work)
    chart = b"a^b\tc ^^I d\t\t^\n"
    written = chart.replace(b"^", b"^^5e").replace(b"\t", b"^^I")
    with open(os.path.join(folder, "w.msc"), "wb") as f:
        f.write(written)
    want = subprocess.run([parvel, "-n"], input=chart, capture_output=True).stdout
    got = run([tex, "-x", "-n", "w.msc", "x.tex"], folder, env)
    expect(got.returncode == 0 and open(os.path.join(folder, "x.tex"), "rb").read() == want,
           "-x: ^^I and ^^5e decoded to the chart XeTeX was given")

    # Refused: each leaves the linked file and the folder as they were.
    folder = tempfile.mkdtemp(dir=work)
    with open(os.path.join(folder, "c.msc"), "wb") as f:
        f.write(CHARTS["plain"])
    victim = os.path.join(work, "victim.txt")
    with open(victim, "wb") as f:
        f.write(b"victim\n")
    os.mkdir(os.path.join(folder, "real"))
    os.symlink(os.path.join(work, "elsewhere"), os.path.join(folder, "dangling"))
    os.symlink("real", os.path.join(folder, "linked"))
    os.symlink(work, os.path.join(folder, "up"))
    refused = [
        (os.path.join(folder, "abs.tex"), "an absolute name"),
        ("../up.tex", "a name with .."),
        ("real/../x.tex", "a name with .. inside"),
        (".dot.tex", "a dot file"),
        ("real/.dot.tex", "a dot file in a folder"),
        ("out.sh", "a name not ending in .tex"),
        ("out.tex.sh", "a name ending in .tex.sh"),
        (".tex", "the name .tex alone"),
        ("real/", "a folder"),
        ("linked/out.tex", "a folder that is a link"),
        ("up/victim.tex", "a folder that is a link out of the tree"),
        ("dangling/out.tex", "a folder that is a dangling link"),
        ("missing/deeper/out.tex", "two levels of folder missing"),
    ]
    for output, what in refused:
        got = run([tex, "c.msc", output], folder, env)
        expect(got.returncode != 0 and got.stderr.startswith(b"parvel-tex: ")
               and got.stdout == b"", "refused, with a message: %s (%s)" % (output, what))
    expect(os.listdir(os.path.join(folder, "real")) == [] and
           sorted(os.listdir(folder)) == ["c.msc", "dangling", "linked", "real", "up"],
           "refused names wrote nothing, made no folder")
    expect(open(victim, "rb").read() == b"victim\n" and not os.path.exists(
        os.path.join(work, "elsewhere")), "nothing written through a link")

    # An OUTPUT that is a link is replaced by the file; the target is kept.
    os.symlink(victim, os.path.join(folder, "link.tex"))
    got = run([tex, "c.msc", "link.tex"], folder, env)
    expect(got.returncode == 0 and not os.path.islink(os.path.join(folder, "link.tex"))
           and open(victim, "rb").read() == b"victim\n",
           "OUTPUT that is a link: the link is replaced, its target unchanged")
    # A file there already is replaced whole.
    with open(os.path.join(folder, "old.tex"), "wb") as f:
        f.write(b"x" * 100000)
    got = run([tex, "-n", "c.msc", "old.tex"], folder, env)
    want = subprocess.run([parvel, "-n"], input=CHARTS["plain"], capture_output=True).stdout
    expect(got.returncode == 0 and open(os.path.join(folder, "old.tex"), "rb").read() == want,
           "an older OUTPUT is replaced whole")

    # openout_any and openin_any are TeX's: a = any name, p = paranoid.
    got = run([tex, "c.msc", os.path.join(folder, "abs.tex")], folder,
              dict(env, openout_any="a"))
    expect(got.returncode == 0, "openout_any=a: an absolute OUTPUT is written")
    got = run([tex, os.path.join(folder, "c.msc"), "in.tex"], folder,
              dict(env, openin_any="p"))
    expect(got.returncode != 0 and b"openin_any" in got.stderr and
           not os.path.exists(os.path.join(folder, "in.tex")),
           "openin_any=p: an absolute CHART is refused")

    # Command lines: only -n and -x; names with "-" as ./-name.
    for args, what in ((["-v", "c.msc", "o.tex"], "an unknown option"),
                       (["--", "c.msc", "o.tex"], "--"),
                       (["-n"], "no names"),
                       (["c.msc"], "one name"),
                       (["c.msc", "o.tex", "p.tex"], "three names"),
                       (["-nx", "c.msc", "o.tex"], "options run together"),
                       (["-m", "c.msc", "o.tex"], "-m with OUTPUT"),
                       (["-m", "-n", "c.msc"], "-m with -n"),
                       (["-", "o.tex"], "- for standard input")):
        got = run([tex] + args, folder, env)
        expect(got.returncode == 2 and b"usage: parvel-tex" in got.stderr and
               not os.path.exists(os.path.join(folder, "o.tex")),
               "command line with %s: status 2 and the usage" % what)
    with open(os.path.join(folder, "-n.msc"), "wb") as f:
        f.write(CHARTS["plain"])
    got = run([tex, "./-n.msc", "dash.tex"], folder, env)
    expect(got.returncode == 0, "a chart named -n.msc is given as ./-n.msc")

    # Standard input is never read: a pipe that never ends stays unread.
    r, w = os.pipe()
    try:
        got = subprocess.run([tex, "c.msc", "stdin.tex"], cwd=folder, env=env, stdin=r,
                             capture_output=True, timeout=20)
        expect(got.returncode == 0, "standard input is not read")
    except subprocess.TimeoutExpired:
        expect(False, "standard input is not read")
    finally:
        os.close(r)
        os.close(w)

    # TeX run with -output-directory writes a chart there and reads it from
    # there first; latexmk names the folder in TEXMFOUTPUT. Where the
    # chart is in both folders, the one of the sum in OUTPUT's name.
    folder = tempfile.mkdtemp(dir=work)
    os.mkdir(os.path.join(folder, "build"))
    old, new = CHARTS["plain"], CHARTS["star"]
    with open(os.path.join(folder, "build", "c.msc"), "wb") as f:
        f.write(new)
    outdir = dict(env, TEXMFOUTPUT="build")
    converted = {data: subprocess.run([parvel], input=data, capture_output=True).stdout
                 for data in (old, new)}
    for stale in (False, True):
        if stale:
            with open(os.path.join(folder, "c.msc"), "wb") as f:
                f.write(old)
        for data in (new, old) if stale else (new,):
            out = "cache/%s.tex" % hashlib.md5(data).hexdigest()
            got = run([tex, "c.msc", out], folder, outdir)
            expect(got.returncode == 0 and open(os.path.join(folder, out), "rb").read()
                   == converted[data], "TEXMFOUTPUT: the chart %s, %s"
                   % ("named by the sum" if stale else "found there",
                      "in TEXMFOUTPUT" if data == new else "beside TeX"))
    got = run([tex, "c.msc", "cache/other.tex"], folder, outdir)
    expect(got.returncode == 0 and open(os.path.join(folder, "cache/other.tex"), "rb").read()
           == converted[old], "TEXMFOUTPUT: without a sum in OUTPUT's name, the chart beside TeX")
    got = run([tex, "absent.msc", "cache/x.tex"], folder, env)
    expect(got.returncode != 0 and b"TEXMFOUTPUT" in got.stderr,
           "a missing CHART without TEXMFOUTPUT: the message names it")

    # A chart that cannot be read: no OUTPUT, no temporary file.
    for chart, what in (("real", "a folder as CHART"), ("absent.msc", "a missing CHART")):
        got = run([tex, chart, "unread/o.tex"], folder, env)
        left = os.listdir(os.path.join(folder, "unread")) if os.path.isdir(
            os.path.join(folder, "unread")) else []
        expect(got.returncode != 0 and got.stderr.startswith(b"parvel-tex: cannot ")
               and chart.encode() in got.stderr and left == [],
               "%s: non-zero status, a message naming it, nothing written" % what)

    # A write that fails half-way (the file size limit, as on a full disk):
    # a non-zero status, the earlier OUTPUT kept whole, no temporary file.
    folder = tempfile.mkdtemp(dir=work)
    with open(os.path.join(folder, "big.msc"), "wb") as f:
        f.write(CHARTS["plain"] * 2000)
    os.mkdir(os.path.join(folder, "cache"))
    with open(os.path.join(folder, "cache", "out.tex"), "wb") as f:
        f.write(b"earlier\n")

    def limit_file_size():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (4096, 4096))

    got = subprocess.run([tex, "-n", "big.msc", "cache/out.tex"], cwd=folder, env=env,
                         stdin=subprocess.DEVNULL, capture_output=True, preexec_fn=limit_file_size)
    expect(got.returncode != 0 and got.stderr.startswith(b"parvel-tex: cannot write cache/out.tex")
           and os.listdir(os.path.join(folder, "cache")) == ["out.tex"]
           and open(os.path.join(folder, "cache", "out.tex"), "rb").read() == b"earlier\n",
           "a failed write: non-zero status, the earlier OUTPUT kept, no temporary file")

    if failures:
        print("files kept in " + work)
        return 1
    subprocess.run(["rm", "-rf", work])
    return 0


if __name__ == "__main__":
    sys.exit(main())
