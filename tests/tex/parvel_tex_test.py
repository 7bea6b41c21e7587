#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""parvel-tex as a process: the same bytes as parvel behind its first line,
the names and files it refuses and why, its status lines, LIST, and what
it leaves behind when a write fails or it is killed.

Usage: parvel_tex_test.py PARVEL PARVEL_TEX WRITE_SHIM
Each case runs parvel-tex in a fresh folder and compares OUTPUT byte for
byte with the first line and what parvel writes for the same chart, and
the exit status; WRITE_SHIM (write_shim.cc) is preloaded where a case
needs a file system or a moment that cannot be had otherwise.
"""

import hashlib
import os
import resource
import shutil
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
    return subprocess.run(args, cwd=cwd, env=env, stdin=stdin, capture_output=True, timeout=60)


def header(chart, numbered):
    """The first line of every OUTPUT: the MD5 sum of the bytes read."""
    return b"%% parvel-tex 2 %s%s\n" % (hashlib.md5(chart).hexdigest().encode(),
                                        b" -n" if numbered else b"")


def converted(parvel, chart, numbered, read=None):
    """OUTPUT for CHART; `read`: the bytes in the file, where -x decodes them."""
    body = subprocess.run([parvel] + (["-n"] if numbered else []), input=chart,
                          capture_output=True).stdout
    return header(chart if read is None else read, numbered) + body


def md5(data):
    return hashlib.md5(data).hexdigest()


def unprivileged():
    """A prefix that runs a command without root's power over file modes
    (a read-only file or folder means nothing to root), None where none
    can be had."""
    if os.geteuid() != 0:
        return []
    if shutil.which("setpriv") is None:
        return None
    return ["setpriv", "--bounding-set", "-dac_override,-dac_read_search", "--"]


def listing(folder):
    """Every name under FOLDER with its bytes (None for a folder, FIFO or link)."""
    found = {}
    for root, dirs, files in os.walk(folder):
        for name in dirs + files:
            path = os.path.join(root, name)
            plain = os.path.isfile(path) and not os.path.islink(path)
            found[os.path.relpath(path, folder)] = open(path, "rb").read() if plain else None
    return found


def reported(got, status):
    """The reason on standard error, when -t printed the same one on
    standard output (as "error REASON") and the exit status is STATUS."""
    err = got.stderr.split(b"\n")[0]
    if got.returncode != status or not err.startswith(b"parvel-tex: "):
        return None
    reason = err[len(b"parvel-tex: "):]
    return reason.decode() if got.stdout == b"error " + reason + b"\n" else None


def check_refusals(parvel, tex, work, env):
    """Every refusal: status 1, its reason on standard error and after
    "error " on standard output, and no file written or changed."""
    folder = tempfile.mkdtemp(dir=work)
    plain = CHARTS["plain"]
    files = {
        "c.msc": plain,
        "big.msc": b"x" * 2000,
        "backslashes.msc": b"\\" * 1000,
        "long.msc": b"a\nb\n" + b"\\" * 8000 + b"\n",
        "at-limit.msc": b"a" * (65536 - 2) + b"\n",
        "past-limit.msc": b"a" * (65536 - 1) + b"\n",
        "readonly.tex": b"older\n",
    }
    for name, data in files.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)
    os.chmod(os.path.join(folder, "readonly.tex"), 0o444)
    os.mkfifo(os.path.join(folder, "fifo.msc"))
    os.symlink("/dev/zero", os.path.join(folder, "zero.msc"))
    os.mkdir(os.path.join(folder, "place.tex"))
    os.mkdir(os.path.join(folder, "rofolder"))
    os.chmod(os.path.join(folder, "rofolder"), 0o555)
    other = md5(plain + b"% saved again\n")
    # (what, arguments, a piece of the reason, needs file modes to hold)
    rows = [
        ("a FIFO returns at once", ["fifo.msc", "o.tex"], "fifo.msc: it is a FIFO, not a regular file", False),
        ("/dev/zero through a link returns at once", ["zero.msc", "o.tex"],
         "zero.msc: it is a character device, not a regular file", False),
        ("a folder as CHART", ["place.tex", "o.tex"], "place.tex: it is a folder, not a regular file", False),
        ("a missing CHART", ["absent.msc", "o.tex"], "cannot open absent.msc: No such file or directory", False),
        ("a chart above -b", ["-b", "1000", "big.msc", "o.tex"],
         "big.msc is too large: 2000 bytes, more than the limit of 1000 (-b)", False),
        ("a chart that grows past -b after fstat", ["-b", "10", "/proc/self/status", "o.tex"],
         "/proc/self/status is too large: more than the limit of 10 bytes", False),
        ("a conversion above -b", ["-b", "4000", "backslashes.msc", "o.tex"],
         "backslashes.msc converts to more than 4000 bytes, the limit (-b)", False),
        ("a converted line longer than TeX reads", ["long.msc", "o.tex"],
         "line 3 of long.msc converts to more than 65536 bytes, longer than TeX can read", False),
        ("a converted line one byte past 65536", ["past-limit.msc", "o.tex"],
         "line 1 of past-limit.msc converts to more than 65536 bytes", False),
        ("a chart changed since TeX hashed it", ["-s", other, "c.msc", "o.tex"],
         "c.msc changed while it was being converted (MD5 %s when TeX read it, %s now): "
         "run TeX again" % (other, md5(plain)), False),
        ("an existing read-only OUTPUT", ["c.msc", "readonly.tex"],
         "refuses to replace readonly.tex: it is read-only, and TeX would not write it", True),
        ("a read-only folder", ["c.msc", "rofolder/o.tex"],
         "cannot write rofolder/o.tex: its folder is read-only (Permission denied)", True),
        ("a missing parent folder", ["c.msc", "missing/deeper/o.tex"],
         "cannot write missing/deeper/o.tex: the folder missing is missing", False),
        ("a file where a folder should be", ["c.msc", "c.msc/o.tex"],
         "cannot write c.msc/o.tex: c.msc is no folder but a file", False),
        ("a folder where the file should be", ["c.msc", "place.tex"],
         "cannot write place.tex: a folder of that name stands in its place", False),
        ("an absolute OUTPUT", ["c.msc", "/tmp/o.tex"],
         "refuses to write /tmp/o.tex, as TeX would (openout_any = p)", False),
        ("an OUTPUT with ..", ["c.msc", "../o.tex"],
         "refuses to write ../o.tex, as TeX would (openout_any = p)", False),
        ("an OUTPUT not ending in .tex", ["c.msc", "o.sh"],
         "refuses to write o.sh: the name must end in .tex", False),
    ]
    prefix = unprivileged()
    before = listing(folder)
    for what, args, reason, needs_modes in rows:
        if needs_modes and prefix is None:
            print("SKIPPED: %s (root, and no setpriv to drop its power over file modes)" % what)
            continue
        try:
            got = subprocess.run((prefix if needs_modes else []) + [tex, "-t"] + args, cwd=folder,
                                 env=env, stdin=subprocess.DEVNULL, capture_output=True, timeout=10)
        except subprocess.TimeoutExpired:
            expect(False, "refused: %s (did not return)" % what)
            continue
        said = reported(got, 1)
        expect(said is not None and reason in said and listing(folder) == before,
               "refused: %s: status 1, '%s', nothing written (said: %r)" % (what, reason, said))

    # The line at the limit passes; -m takes the same files as CHART does.
    got = run([tex, "at-limit.msc", "at-limit.tex"], folder, env)
    expect(got.returncode == 0 and open(os.path.join(folder, "at-limit.tex"), "rb").read() ==
           converted(parvel, files["at-limit.msc"], False),
           "a converted line of 65536 bytes passes")
    for args, reason in ((["fifo.msc"], "it is a FIFO"), (["zero.msc"], "a character device"),
                         (["-b", "1000", "big.msc"], "2000 bytes, more than the limit of 1000")):
        got = run([tex, "-m"] + args, folder, env)
        expect(got.returncode == 1 and got.stdout == b"" and reason.encode() in got.stderr,
               "-m %s: refused, '%s'" % (" ".join(args), reason))
    got = run([tex, "-b", "1000", "-m", "c.msc"], folder, env)
    expect(got.stdout == md5(plain).encode() + b"\n", "-m within -b: the sum")


def check_sums_and_status(parvel, tex, work, env):
    """-s: TeX's sum, in either case, lets the conversion go on; -t: "ok",
    and an error line that TeX reads as one line."""
    folder = tempfile.mkdtemp(dir=work)
    chart = CHARTS["specials"]
    with open(os.path.join(folder, "c.msc"), "wb") as f:
        f.write(chart)
    for sum_given in (md5(chart), md5(chart).upper()):
        got = run([tex, "-t", "-n", "-s", sum_given, "c.msc", "o.tex"], folder, env)
        expect(got.returncode == 0 and got.stdout == b"ok\n" and b"parvel-tex" not in got.stderr and
               open(os.path.join(folder, "o.tex"), "rb").read() == converted(parvel, chart, True),
               "-s with the chart's sum (%s): converted, status line ok" % sum_given[:4])
    got = run([tex, "-t", b"a\nb\x80c\t.msc", "o.tex"], folder, env)
    expect(got.returncode == 1 and
           got.stdout.startswith(b"error cannot open a?b?c?.msc: No such file or directory")
           and got.stdout.count(b"\n") == 1,
           "-t: a line feed, a byte above 0x7F and a tab in a name shown as ?")
    got = run([tex, "-t", "d/" + "x" * 600 + ".msc", "o.tex"], folder, env)
    expect(got.returncode == 1 and len(got.stdout) == 401 and got.stdout.endswith(b"x\n") and
           got.stdout.startswith(b"error cannot open d/xxx"), "-t: the line cut at 400 bytes")
    for args, reason in ((["-v", "c.msc", "o.tex"], "unknown option -v"),
                         (["-s", "12345", "c.msc", "o.tex"], "-s takes an MD5 sum"),
                         (["-b", "0", "c.msc", "o.tex"], "-b takes a size in bytes, from 1"),
                         (["-b", "12k", "c.msc", "o.tex"], "-b takes a size in bytes"),
                         (["-b"], "-b needs a value"),
                         (["-l", "list", "c.msc"], "-l takes the charts"),
                         (["-m", "c.msc"], "-m takes one CHART")):
        got = run([tex, "-t"] + args, folder, env)
        expect(got.returncode == 2 and got.stdout.startswith(b"error " + reason.encode()) and
               got.stdout.count(b"\n") == 1 and b"usage: parvel-tex" in got.stderr,
               "-t %s: status 2, one line 'error %s'" % (" ".join(args), reason))


def write_list(folder, groups, name="list"):
    with open(os.path.join(folder, name), "wb") as f:
        for group in groups:
            f.write(b"".join(part.encode() + b"\n" for part in group))


def check_list(parvel, tex, work, env):
    """-l: every group as -s SUM [-n] [-x] CHART OUTPUT would do it, one
    failure stopping no other; a malformed LIST converts nothing."""
    folder = tempfile.mkdtemp(dir=work)
    plain, specials = CHARTS["plain"], CHARTS["specials"]
    written = specials.replace(b"^", b"^^5e").replace(b"\t", b"^^I")
    for name, data in (("c.msc", plain), ("w.msc", written), ("big.msc", b"x" * 3000)):
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)
    os.mkfifo(os.path.join(folder, "fifo.msc"))
    groups = [
        (md5(plain), "n", "c.msc", "out/a.tex"),
        (md5(plain + b"x"), "-", "c.msc", "out/b.tex"),
        (md5(plain), "-", "fifo.msc", "out/c.tex"),
        (md5(written), "xn", "w.msc", "out/d.tex"),
        (md5(b"x" * 3000).upper(), "-", "big.msc", "out/e.tex"),
        (md5(plain), "-", "c.msc", "/tmp/f.tex"),
    ]
    write_list(folder, groups)
    got = run([tex, "-t", "-l", "list"], folder, env)
    lines = got.stdout.decode().split("\n")
    expect(got.returncode == 1 and len(lines) == 7 and lines[0] == "ok" and
           "c.msc changed while" in lines[1] and "a FIFO" in lines[2] and lines[3] == "ok" and
           lines[4] == "ok" and "refuses to write /tmp/f.tex" in lines[5] and lines[6] == "",
           "-l: one status line a group, in order; status 1 (%r)" % lines)
    out = os.path.join(folder, "out")
    expect(sorted(os.listdir(out)) == ["a.tex", "d.tex", "e.tex"] and
           open(os.path.join(out, "a.tex"), "rb").read() == converted(parvel, plain, True) and
           open(os.path.join(out, "d.tex"), "rb").read() ==
           converted(parvel, specials, True, read=written) and
           open(os.path.join(out, "e.tex"), "rb").read() ==
           converted(parvel, b"x" * 3000, False), "-l: the good groups converted exactly")
    expect(got.stderr.count(b"parvel-tex: ") == 3, "-l: the three reasons on standard error")
    got = run([tex, "-b", "2000", "-l", "list"], folder, env)
    expect(got.returncode == 1 and got.stdout == b"" and
           b"big.msc is too large: 3000 bytes" in got.stderr, "-l: -b holds for every group")

    write_list(folder, groups[:1] + groups[3:5], "good")
    got = run([tex, "-t", "-l", "good"], folder, env)
    expect(got.returncode == 0 and got.stdout == b"ok\nok\nok\n", "-l: all good, status 0")
    # e: TeX's sum was taken through a look-up that tries CHART.tex first;
    # a CHART.tex beside the chart is refused, as on the command line (-e).
    shutil.copy(os.path.join(folder, "c.msc"), os.path.join(folder, "h.msc"))
    with open(os.path.join(folder, "h.msc.tex"), "wb") as f:
        f.write(b"\\typeout{other}\n")
    write_list(folder, [(md5(plain), "ne", "c.msc", "out/g.tex"),
                        (md5(plain), "ne", "h.msc", "out/h.tex"),
                        (md5(plain), "n", "h.msc", "out/i.tex")], "exact")
    got = run([tex, "-t", "-l", "exact"], folder, env)
    lines = got.stdout.decode().split("\n")
    expect(got.returncode == 1 and lines[0] == "ok" and lines[2] == "ok" and
           lines[1] == "error h.msc.tex lies beside h.msc, and TeX reads it in its place" and
           not os.path.exists(os.path.join(out, "h.tex")) and
           open(os.path.join(out, "g.tex"), "rb").read() == converted(parvel, plain, True),
           "-l, FLAGS e: a chart beside CHART.tex refused, the others converted (%r)" % lines)
    for args, want in ((["-e", "h.msc", "out/j.tex"], 1), (["-e", "c.msc", "out/j.tex"], 0)):
        got = run([tex, "-t"] + args, folder, env)
        expect(got.returncode == want and (b"lies beside" in got.stdout) == (want == 1),
               "-e %s: %s" % (args[1], "refused" if want else "converted"))
    # LIST where TeX run with -output-directory writes it, named in TEXMFOUTPUT.
    os.makedirs(os.path.join(folder, "outdir"), exist_ok=True)
    write_list(os.path.join(folder, "outdir"), groups[:1], "there")
    got = run([tex, "-t", "-l", "there"], folder, dict(env, TEXMFOUTPUT="outdir"))
    expect(got.returncode == 0 and got.stdout == b"ok\n",
           "-l: a LIST in TEXMFOUTPUT's folder is read there")
    write_list(folder, [], "empty")
    got = run([tex, "-t", "-l", "empty"], folder, env)
    expect(got.returncode == 0 and got.stdout == b"", "-l: an empty LIST, nothing to do")

    # Malformed: status 2, the line named, nothing converted (the good
    # first group neither).
    good = "%s\nn\nc.msc\nfirst.tex\n" % md5(plain)
    for text, reason in (
            (good + md5(plain) + "\n-\nc.msc\n", "list:8: a group of four lines lacks its OUTPUT line"),
            (good + md5(plain) + "\n-\nc.msc", "list:8: a group of four lines lacks its OUTPUT line"),
            (good + "xyz\n-\nc.msc\no.tex\n", "list:5: SUM is no MD5 sum"),
            (good + md5(plain)[1:] + "\n-\nc.msc\no.tex\n", "list:5: SUM is no MD5 sum"),
            (good + md5(plain) + "\nnn\nc.msc\no.tex\n", "list:6: FLAGS is -, or n, x, e, p and w"),
            (good + md5(plain) + "\n\nc.msc\no.tex\n", "list:6: FLAGS is -, or n, x, e, p and w"),
            (good + md5(plain) + "\n-n\nc.msc\no.tex\n", "list:6: FLAGS is -, or n, x, e, p and w"),
            (good + md5(plain) + "\n-\n\no.tex\n", "list:7: CHART is empty"),
            (good + md5(plain) + "\n-\nc.msc\no\0.tex\n", "list:8: a NUL byte")):
        with open(os.path.join(folder, "list"), "wb") as f:
            f.write(text.encode())
        got = run([tex, "-t", "-l", "list"], folder, env)
        expect(got.returncode == 2 and got.stdout.startswith(b"error " + reason.encode()) and
               got.stdout.count(b"\n") == 1 and
               b"usage: parvel-tex" in got.stderr and
               not os.path.exists(os.path.join(folder, "first.tex")),
               "malformed LIST, %s: status 2, nothing converted" % reason)
    # LIST itself is a file TeX gives: its rule, a regular file, -b.
    for args, environment, reason in (
            (["-l", os.path.join(folder, "good")], dict(env, openin_any="p"), "as TeX would (openin_any = p)"),
            (["-l", "fifo.msc"], env, "it is a FIFO"),
            (["-b", "10", "-l", "good"], env, "good is too large")):
        got = run([tex, "-t"] + args, folder, environment)
        said = reported(got, 1)
        expect(said is not None and reason in said and
               not os.path.exists(os.path.join(folder, "first.tex")),
               "LIST refused: %s" % reason)


def check_writing(parvel, tex, work, env, shim):
    """The moments and file systems of a write, through WRITE_SHIM: a kill
    leaves nothing but the earlier OUTPUT; the file is synced before it is
    named and renamed; every fallback writes the same bytes and leaves no
    temporary file."""
    chart = CHARTS["plain"] * 3000  # several blocks of output
    want = converted(parvel, chart, True)
    shim_env = dict(env, LD_PRELOAD=shim, ASAN_OPTIONS="verify_asan_link_order=0")
    for mode in ("kill-write", "kill-fsync", "full", "no-tmpfile-full"):
        folder = tempfile.mkdtemp(dir=work)
        with open(os.path.join(folder, "c.msc"), "wb") as f:
            f.write(chart)
        os.mkdir(os.path.join(folder, "cache"))
        with open(os.path.join(folder, "cache", "o.tex"), "wb") as f:
            f.write(b"earlier\n")
        got = run([tex, "-t", "-n", "c.msc", "cache/o.tex"], folder, dict(shim_env, PARVEL_SHIM=mode))
        if mode.startswith("kill"):
            result = got.returncode == -signal.SIGKILL
        else:
            result = reported(got, 1) == ("cannot write cache/o.tex: No space left on device "
                                          "(the disk is full)")
        expect(result and listing(os.path.join(folder, "cache")) == {"o.tex": b"earlier\n"},
               "%s: the earlier OUTPUT alone is left" % mode)
    for mode, calls in (("", "fsync linkat-fd renameat fsync"),
                        ("no-tmpfile", "fsync renameat fsync"),
                        ("no-flink", "fsync linkat-fd linkat-proc renameat fsync"),
                        ("no-link", "fsync linkat-fd linkat-proc fsync renameat fsync")):
        folder = tempfile.mkdtemp(dir=work)
        with open(os.path.join(folder, "c.msc"), "wb") as f:
            f.write(chart)
        log = os.path.join(folder, "calls")
        got = run([tex, "-n", "c.msc", "cache/o.tex"], folder,
                  dict(shim_env, PARVEL_SHIM=mode, PARVEL_SHIM_LOG=log))
        logged = open(log).read().replace("linkat ", "linkat-").split() if os.path.exists(log) else []
        expect(got.returncode == 0 and listing(os.path.join(folder, "cache")) == {"o.tex": want}
               and logged == calls.split(),
               "%s: the same bytes, synced before named (calls: %s)" % (mode or "O_TMPFILE", logged))


def main():
    if len(sys.argv) != 4:
        print(__doc__)
        return 2
    parvel, tex, shim = (os.path.abspath(a) for a in sys.argv[1:])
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
            want = converted(parvel, chart, flags == ["-n"])
            got = run([tex] + flags + ["c.msc", "cache/out.tex"], folder, env)
            out = os.path.join(folder, "cache", "out.tex")
            data = open(out, "rb").read() if os.path.exists(out) else None
            expect(got.returncode == 0 and data == want and got.stdout == b"",
                   "%s %s: exit 0, OUTPUT holds the first line and exactly parvel's output" % (name, flags))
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
    want = converted(parvel, chart, True, read=written)
    got = run([tex, "-x", "-n", "w.msc", "x.tex"], folder, env)
    expect(got.returncode == 0 and open(os.path.join(folder, "x.tex"), "rb").read() == want,
           "-x: ^^I and ^^5e decoded to the chart XeTeX was given, the sum of the file's bytes")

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
    want = converted(parvel, CHARTS["plain"], True)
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
    # chart is in both folders, the one of the sum TeX took (-s).
    folder = tempfile.mkdtemp(dir=work)
    os.mkdir(os.path.join(folder, "build"))
    old, new = CHARTS["plain"], CHARTS["star"]
    with open(os.path.join(folder, "build", "c.msc"), "wb") as f:
        f.write(new)
    outdir = dict(env, TEXMFOUTPUT="build")
    for stale in (False, True):
        if stale:
            with open(os.path.join(folder, "c.msc"), "wb") as f:
                f.write(old)
        for data in (new, old) if stale else (new,):
            sum = hashlib.md5(data).hexdigest()
            out = "cache/%s.tex" % sum
            got = run([tex, "-s", sum, "c.msc", out], folder, outdir)
            expect(got.returncode == 0 and open(os.path.join(folder, out), "rb").read()
                   == converted(parvel, data, False), "TEXMFOUTPUT: the chart %s, %s"
                   % ("of the sum" if stale else "found there",
                      "in TEXMFOUTPUT" if data == new else "beside TeX"))
    got = run([tex, "c.msc", "cache/other.tex"], folder, outdir)
    expect(got.returncode == 0 and open(os.path.join(folder, "cache/other.tex"), "rb").read()
           == converted(parvel, old, False), "TEXMFOUTPUT: without -s, the chart beside TeX")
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

    check_refusals(parvel, tex, work, env)
    check_sums_and_status(parvel, tex, work, env)
    check_list(parvel, tex, work, env)
    check_writing(parvel, tex, work, env, shim)

    if failures:
        print("files kept in " + work)
        return 1
    subprocess.run(["rm", "-rf", work])
    return 0


if __name__ == "__main__":
    sys.exit(main())
