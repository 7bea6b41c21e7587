#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Tests of \\parvelchart, parvelmsc and their cache, through the engines.

Each check writes charts and documents into a temporary folder, compiles
them with -halt-on-error, with shell escape off, restricted (with or
without parvel-tex listed in shell_escape_commands) or unrestricted, with
or without parvel-tex on PATH, and compares the cache files byte for byte
with what the built parvel writes for the same chart.

Usage: cache_test.py CHECK PARVEL SOURCE_DIR
CHECK: cache, errors, hostile, engines, data, corpus, trust, memory, listing,
batch.
Exit status 77 (skipped) when a tool is missing; where CI=true, ctest's
wrapper tests/skip_or_fail.sh turns that into a failure.
"""

import concurrent.futures
import hashlib
import os
import re
import shutil
import subprocess
import sys
import time

from checks import Env, document, expect, fail, read, run_check, write

CACHE = "parvel-cache"


ONE = b"""msc one;
\tinst First_A: process P;
\tout Hello(x - 1) to B;\t/* 100% */
endmsc;
"""
TWO = b"msc two;\n  in Second_B from A;\nendmsc;\n"
# Tab, TeX's specials, the ^^ notation and a byte above 0x7F, which the
# environment must write out unchanged.
MSC_BODY = "msc body;\tinst  x; % # \\ { } ^^I a^b ~ \u00e9\n  endmsc;\n"


class CacheEnv(Env):
    """Env with a PATH without parvel and parvel-tex, a parvel-tex that
    counts its runs, and compiles in folders of their own."""

    def __init__(self, parvel, source):
        super().__init__(parvel, source, prefix="parvel-cache-")
        # The built parvel-tex, beside parvel.
        self.program = os.path.join(os.path.dirname(parvel), "parvel-tex")
        # PATH without parvel and parvel-tex, even where they are installed:
        # a folder of links to every other program on PATH. And a folder that
        # adds parvel-tex.
        self.bare_path = os.path.join(self.work, "nobin")
        os.mkdir(self.bare_path)
        for d in os.environ.get("PATH", "").split(os.pathsep):
            for name in os.listdir(d) if d and os.path.isdir(d) else []:
                link = os.path.join(self.bare_path, name)
                if name not in ("parvel", "parvel-tex") and not os.path.lexists(link):
                    os.symlink(os.path.join(d, name), link)
        # parvel-tex on this PATH counts its runs in calls.log.
        self.bin = os.path.join(self.work, "bin")
        os.mkdir(self.bin)
        self.calls = os.path.join(self.work, "calls.log")
        write(os.path.join(self.bin, "parvel-tex"),
              "#!/bin/sh\necho run >> '%s'\nexec '%s' \"$@\"\n" % (self.calls, self.program))
        os.chmod(os.path.join(self.bin, "parvel-tex"), 0o755)
        # shell_escape_commands as TeX has it, and with parvel-tex added.
        listed = subprocess.run(["kpsewhich", "-var-value", "shell_escape_commands"],
                                capture_output=True, text=True).stdout.strip()
        self.listed = (listed + "," if listed and not listed.endswith(",") else listed) \
            + "parvel-tex"

    def cached(self, chart, numbered=True):
        """A cache file as parvel-tex writes it: its first line, then parvel's output."""
        return header(chart, numbered) + self.convert(chart, ["-n"] if numbered else [])

    def runs(self):
        """parvel's runs through PATH since the last call."""
        count = len(read(self.calls).splitlines())
        write(self.calls, b"")
        return count

    def folder(self, name, files):
        path = os.path.join(self.work, name)
        os.makedirs(path)
        for file, data in files.items():
            os.makedirs(os.path.dirname(os.path.join(path, file)), exist_ok=True)
            write(os.path.join(path, file), data)
        return path

    def typeset(self, folder, doc, shell=None, with_parvel=True, engine="pdflatex",
                halt=True, listed=False, bin=None, timeout=None, convert="each"):
        """shell: True -shell-escape, False -no-shell-escape, None the default
        (restricted), where listed=True adds parvel-tex to
        shell_escape_commands. bin: a folder put on PATH in place of the one
        with parvel-tex. convert: the key given to the package, so that a
        check of one run sees its charts converted at once (None: the
        document's own, the default auto). Returns (exit status, log text,
        PDF text or None)."""
        if convert is not None:
            source = os.path.join(folder, doc + ".tex")
            text = read(source).decode("utf-8", "surrogateescape")
            if "convert=" not in text:
                text = re.sub(r"\\usepackage(?:\[([^]]*)\])?\{parvel\}",
                              lambda m: "\\usepackage[convert=%s%s]{parvel}"
                              % (convert, "," + m.group(1) if m.group(1) else ""), text)
                write(source, text.encode("utf-8", "surrogateescape"))
        path = ((bin or self.bin) + os.pathsep if with_parvel else "") + self.bare_path
        flags = {True: ["-shell-escape"], False: ["-no-shell-escape"], None: []}[shell]
        status, log = self.tex(folder, doc, engine, flags, path=path, halt=halt,
                               extra={"shell_escape_commands": self.listed} if listed else None,
                               timeout=timeout)
        pdf = os.path.join(folder, doc + ".pdf")
        text = None
        if status == 0 and os.path.exists(pdf):
            text = subprocess.run(["pdftotext", "-raw", "-enc", "UTF-8", pdf, "-"],
                                  capture_output=True, check=True).stdout.decode()
            # Blanks left out: "First\_\,A" reads as "First_ A".
            text = "".join(text.split())
        return status, log, text

    def compiled(self, what, folder, doc, **kw):
        status, log, text = self.typeset(folder, doc, **kw)
        if status != 0 or text is None:
            errors = [line for line in log.splitlines() if line.startswith("!")]
            fail("%s: exit %d, %s" % (what, status, errors[:3]))
            return None
        return text


def installed_engines():
    return [e for e in ("pdflatex", "xelatex", "lualatex") if shutil.which(e)]


def md5(data):
    return hashlib.md5(data).hexdigest()


def cache_name(chart, numbered=True):
    """The cache file of a chart's bytes: its MD5 sum, the format, -n."""
    return md5(chart) + ("-f2-n.tex" if numbered else "-f2.tex")


def header(chart, numbered=True):
    """The first line of a cache file: the format, the chart's sum, -n."""
    return ("%% parvel-tex 2 %s%s\n" % (md5(chart), " -n" if numbered else "")).encode()


def cache_files(folder, cache=CACHE):
    path = os.path.join(folder, cache)
    return sorted(os.listdir(path)) if os.path.isdir(path) else []


def message(log):
    """The log's error messages, continuation lines joined."""
    text = re.sub(r"\n\(parvel\)\s+", " ", log)
    return " ".join(line for line in text.splitlines() if line.startswith("! "))


def charts_doc(first, second):
    return document("\\parvelchart{%s}\n\n\\parvelchart[numbers=none]{%s}\n" % (first, second))


def check_cache(env):
    """First run converts; a copy with the cache compiles without shell escape
    and without parvel; order does not matter; an edited chart is converted."""
    body = ("\\parvelchart{one.msc}\n\n\\parvelchart[numbers=none]{two.msc}\n\n"
            "\\begin{parvelmsc}[numbers=none]\n" + MSC_BODY + "\\end{parvelmsc}\n")
    a = env.folder("a", {"one.msc": ONE, "two.msc": TWO, "doc.tex": document(body)})
    first = env.compiled("first run, restricted shell escape, parvel-tex listed", a, "doc",
                         listed=True)
    expect(env.runs() == 3, "first run: parvel-tex runs once a chart")
    again = env.compiled("second run with -shell-escape", a, "doc", shell=True)
    expect(env.runs() == 0 and again == first,
           "second run with -shell-escape: nothing converted again, the same PDF text")
    want = {cache_name(ONE): env.cached(ONE),
            cache_name(TWO, False): env.cached(TWO, False),
            cache_name(MSC_BODY.encode(), False): env.cached(MSC_BODY.encode(), False)}
    expect(cache_files(a) == sorted(want),
           "first run: the cache holds one file a chart, named by its MD5: %s"
           % cache_files(a))
    for name, data in want.items():
        expect(read(os.path.join(a, CACHE, name)) == data,
               "first run: %s holds exactly what parvel writes" % name)
    if first is not None:
        expect("Second_B" in first and "processP;2" in first,
               "first run: the PDF shows both charts, the first numbered")

    # Only the document, the charts and the cache folder; no parvel.
    b = os.path.join(env.work, "b")
    os.makedirs(b)
    for name in ("one.msc", "two.msc", "doc.tex"):
        shutil.copy(os.path.join(a, name), b)
    shutil.copytree(os.path.join(a, CACHE), os.path.join(b, CACHE))
    expect(shutil.which("parvel", path=env.bare_path) is None and
           shutil.which("parvel-tex", path=env.bare_path) is None,
           "parvel and parvel-tex are absent from PATH")
    for shell, mode in ((False, "-no-shell-escape"), (None, "restricted shell escape")):
        text = env.compiled("cached run, " + mode, b, "doc", shell=shell, with_parvel=False)
        if text is not None and first is not None:
            expect(text == first, "cached run, %s, no parvel: the same PDF text" % mode)

    # The same charts in the other order, each with the other's options.
    write(os.path.join(b, "swap.tex"),
          document("\\parvelchart[numbers=none]{one.msc}\n\n\\parvelchart{two.msc}\n"))
    write(os.path.join(b, "swapped.tex"), charts_doc("two.msc", "one.msc"))
    write(os.path.join(b, "order.tex"), charts_doc("one.msc", "two.msc"))
    # one.msc without numbers and two.msc with them are not cached yet.
    status, log, _ = env.typeset(b, "swap", shell=False, with_parvel=False)
    expect(status != 0 and "is not in the cache" in message(log),
           "options belong to the cache name: other options need a conversion")
    env.compiled("swapped, converted", b, "swapped", shell=True)
    order = env.compiled("in order", b, "order", shell=False, with_parvel=False)
    swapped = env.compiled("swapped", b, "swapped", shell=False, with_parvel=False)
    if order and swapped:
        o1, o2 = order.find("First_A"), order.find("Second_B")
        s1, s2 = swapped.find("First_A"), swapped.find("Second_B")
        expect(0 <= o1 < o2 and 0 <= s2 < s1, "charts swapped in the document swap on the page")
        expect("Second_BfromA;2" in swapped and "processP;2" not in swapped
               and "processP;2" in order,
               "the numbers follow each chart's own options after the swap")

    # An edited chart is converted again; the stale file stays, harmless.
    edited = TWO.replace(b"Second_B", b"Edited_C")
    write(os.path.join(a, "two.msc"), edited)
    env.runs()
    text = env.compiled("edited chart", a, "doc", listed=True)
    expect(env.runs() == 1, "edited chart: parvel-tex runs for that chart only")
    expect(cache_name(edited, False) in cache_files(a) and cache_name(TWO, False) in cache_files(a),
           "edited chart: converted into a new cache file, the old one left")
    if text is not None:
        expect("Edited_C" in text and "Second_B" not in text,
               "edited chart: the PDF shows the new text only")
    expect(not [f for f in cache_files(a) if f.endswith(".tmp")], "no temporary file is left")


def check_errors(env):
    """An uncached chart without shell escape, or with restricted shell
    escape and parvel-tex unlisted or missing, a failing parvel-tex, a
    missing chart and a name TeX cannot open each stop with their message."""
    new = b"msc fresh;\n  inst Fresh_X;\nendmsc;\n"
    name = cache_name(new)
    c = env.folder("c", {"new.msc": new, "doc.tex": document("\\parvelchart{new.msc}\n")})
    for shell, listed, with_parvel, mode in (
            (False, False, True, "shell escape is off"),
            (None, False, True, "shell escape is restricted"),
            (None, True, False, "shell escape is restricted")):
        status, log, _ = env.typeset(c, "doc", shell=shell, listed=listed,
                                     with_parvel=with_parvel)
        text = message(log)
        what = "%s%s%s" % (mode, ", parvel-tex listed" if listed else "",
                           "" if with_parvel else ", not on PATH")
        expect(status != 0 and "Chart 'new.msc' is not in the cache" in text and mode in text,
               "uncached chart, %s: stops with the message" % what)
        expect("%s/%s is missing" % (CACHE, name) in text and "-shell-escape" in text
               and "shell_escape_commands" in text,
               "uncached chart, %s: the message names the cache file and both ways on" % what)
        expect(cache_files(c) == [], "uncached chart, %s: nothing in the cache" % what)
    # The script the message names, run by hand, fills the cache.
    script = re.search(r"convert it by hand: sh '([^']*)'", message(log))
    if expect(script is not None and script.group(1) == "doc-parvel.sh",
              "the message names the script to run by hand"):
        commands = [line for line in read(os.path.join(c, "doc-parvel.sh")).decode().splitlines()
                    if not line.startswith("#")]
        expect(commands and all(line.startswith("parvel-tex ") for line in commands),
               "the script runs parvel-tex and nothing else: %s" % commands)
        subprocess.run(["sh", script.group(1)], cwd=c, check=True,
                       env=dict(os.environ, PATH=env.bin + os.pathsep + env.bare_path))
        expect(read(os.path.join(c, CACHE, name)) == env.cached(new),
               "the command run by hand writes the cache file parvel would")
        text = env.compiled("after the hand-run command", c, "doc", shell=False,
                            with_parvel=False)
        expect(text is not None and "Fresh_X" in text,
               "after the hand-run command the document compiles without shell escape")

    # Where the run goes on after errors, the script gathers every chart.
    other = b"msc other;\n"
    write(os.path.join(c, "other.msc"), other)
    write(os.path.join(c, "two.tex"), document(
        "\\parvelchart{other.msc}\n\\parvelchart[numbers=none]{new.msc}\n"))
    env.typeset(c, "two", shell=False, halt=False)
    subprocess.run(["sh", "two-parvel.sh"], cwd=c, check=True,
                   env=dict(os.environ, PATH=env.bin + os.pathsep + env.bare_path))
    expect(read(os.path.join(c, CACHE, cache_name(other))) == env.cached(other)
           and read(os.path.join(c, CACHE, cache_name(new, False))) == env.cached(new, False),
           "the script of a run that went on after errors converts every missing chart")

    # parvel-tex that fails half-way, or is not there: nothing in the cache.
    fake = env.folder("fake", {"parvel-tex": "#!/bin/sh\necho '{\\bf msc} half' > \"$2\"\nexit 2\n"})
    os.chmod(os.path.join(fake, "parvel-tex"), 0o755)
    d = env.folder("d", {"new.msc": new, "doc.tex": document("\\parvelchart{new.msc}\n")})
    for bin, what in ((fake, "a parvel-tex that fails"), (env.bare_path, "a missing parvel-tex")):
        status, log, _ = env.typeset(d, "doc", shell=True, bin=bin)
        expect(status != 0 and "parvel-tex failed on it" in message(log),
               "%s: stops with the message" % what)
        expect(cache_files(d) == [], "%s: no file in the cache" % what)

    # parvel-tex's own reason reaches the error: a cache folder whose parent
    # is missing; a chart saved again while it is converted (a parvel-tex
    # that edits the chart first) leaves no cache file.
    write(os.path.join(d, "doc.tex"), document("\\parvelchart[cache=no/such]{new.msc}\n"))
    status, log, _ = env.typeset(d, "doc", shell=True)
    expect(status != 0 and "parvel-tex: cannot write ./no/such/%s: the folder ./no is missing"
           % name in message(log), "a missing parent folder: the error gives parvel-tex's reason",
           message(log)[:300])
    edits = env.folder("edits", {"parvel-tex": "#!/bin/sh\nfor a; do last2=$last; last=$a; done\n"
                                 "printf 'in Saved_Again;\\n' >> \"$last2\"\nexec '%s' \"$@\"\n"
                                 % env.program})
    os.chmod(os.path.join(edits, "parvel-tex"), 0o755)
    for shell, listed, mode in ((True, False, "full"), (None, True, "restricted")):
        write(os.path.join(d, "new.msc"), new)
        write(os.path.join(d, "doc.tex"), document("\\parvelchart{new.msc}\n"))
        status, log, _ = env.typeset(d, "doc", shell=shell, listed=listed, bin=edits)
        expect(status != 0 and "changed while it was being converted" in message(log)
               and cache_files(d) == [], "%s shell escape: a chart saved again while it is "
               "converted is not cached under its old sum" % mode, message(log)[:300])
    write(os.path.join(d, "new.msc"), new)

    for chart, words in (("absent.msc", "Chart file 'absent.msc' not found"),
                         ('a"b.msc', "holds a double quote"),
                         ("${HOME}.msc", "holds a $ before a name, which TeX's file search "
                          "would expand")):
        write(os.path.join(d, "doc.tex"), document("\\parvelchart{%s}\n" % chart))
        status, log, _ = env.typeset(d, "doc", shell=True)
        expect(status != 0 and words in message(log), "chart %s: %s" % (chart, words))
    # A cache folder TeX's rule keeps parvel-tex from writing to.
    write(os.path.join(d, "doc.tex"), document("\\parvelchart[cache=../out]{new.msc}\n"))
    status, log, _ = env.typeset(d, "doc", listed=True)
    expect(status != 0 and "parvel-tex does not write there" in message(log)
           and "openout_any" in message(log) and not os.path.exists(os.path.join(env.work, "out")),
           "cache=../out: the message says parvel-tex does not write there, and why")

    # NAME.tex beside the chart NAME: every look-up of NAME finds it first;
    # parvel-tex hashes the chart itself, through shell escape.
    e = env.folder("e", {"chart.msc": ONE, "chart.msc.tex": "\\typeout{WRONG FILE}\n",
                         "bare": TWO, "bare.tex": "\\typeout{WRONG FILE}\n",
                         "doc.tex": document("\\parvelchart{chart.msc}\n\n"
                                             "\\parvelchart[numbers=none]{bare}\n")})
    text = env.compiled("charts beside NAME.tex, parvel-tex listed", e, "doc", listed=True)
    expect(text is not None and "First_A" in text and "Second_B" in text
           and cache_files(e) == sorted([cache_name(ONE), cache_name(TWO, False)])
           and read(os.path.join(e, CACHE, cache_name(ONE))) == env.cached(ONE)
           and read(os.path.join(e, CACHE, cache_name(TWO, False))) == env.cached(TWO, False),
           "chart.msc beside chart.msc.tex, bare beside bare.tex: the charts themselves "
           "are shown and cached under their own MD5 sums")
    for shell, mode in ((False, "no shell escape"), (None, "parvel-tex unlisted")):
        status, log, _ = env.typeset(e, "doc", shell=shell)
        expect(status != 0 and "finds 'chart.msc.tex' beside it" in message(log)
               and "WRONG FILE" not in log,
               "charts beside NAME.tex, %s: stops with the message, the .tex file unread" % mode)

    # The same with a blank in the name: parvel-tex gets it as one word.
    for shell, listed, mode in ((True, False, "full"), (None, True, "restricted")):
        w = env.folder("blank " + mode, {"two words.msc": ONE,
                                         "two words.msc.tex": "\\typeout{WRONG FILE}\n",
                                         "doc.tex": document("\\parvelchart{two words.msc}\n")})
        text = env.compiled("a chart with a blank beside NAME.tex, %s shell escape" % mode, w,
                            "doc", shell=shell, listed=listed)
        expect(text is not None and "First_A" in text and cache_files(w) == [cache_name(ONE)],
               "a chart with a blank in its name beside NAME.tex, %s shell escape: hashed "
               "by parvel-tex and cached under its sum" % mode)

    # The key that chose the program is gone: nothing but parvel-tex runs.
    f = env.folder("f", {"mark.msc": b"touch MARK_PROGRAM\n", "doc.tex": document(
        "\\parvelchart{mark.msc}\n").replace("\\usepackage{parvel}",
                                           "\\usepackage[program=sh]{parvel}")})
    status, log, _ = env.typeset(f, "doc", shell=True, halt=False)
    expect(not os.path.exists(os.path.join(f, "MARK_PROGRAM")) and "program" in message(log),
           "program=sh: an unknown key, and the chart is not run")


# Names the shell would take apart; each must reach parvel-tex as one file.
HOSTILE = [
    "semi;touch MARK1.msc",
    "$(touch MARK2).msc",
    "`touch MARK3`.msc",
    "two words.msc",
    "-n.msc",
]
# Restricted shell escape refuses any command with a "'".
APOSTROPHE = [
    "it's.msc",
    "q' ;touch MARK4; '.msc",
]


def check_hostile(env):
    """Hostile chart names, cache folder and job name run nothing but the
    conversion, under unrestricted and restricted shell escape: a marker
    file that must not appear proves it."""
    charts = {}
    for i, name in enumerate(HOSTILE + APOSTROPHE):
        charts[name] = ("msc hostile%d;\n  inst Name_%d;\nendmsc;\n" % (i, i)).encode()
    cache = "cache $(touch MARK7);touch MARK8"
    job = "job;touch MARK9"

    def body(names):
        return "\n".join(["\\parvelchart[numbers=none]{%s}\n" % n for n in names] + [
            "\\parvelchart[numbers=none,cache=%s]{%s}\n" % (cache, HOSTILE[0]),
            "\\begin{parvelmsc}[numbers=none]\nmsc inline;\n\\end{parvelmsc}\n"])

    runs = [("unrestricted shell escape", HOSTILE + APOSTROPHE, dict(shell=True)),
            ("restricted shell escape", HOSTILE, dict(listed=True)),
            # The charts in one parvel-tex -l at the end, under the same job name.
            ("unrestricted shell escape, at the end", HOSTILE + APOSTROPHE,
             dict(shell=True, convert="end")),
            ("restricted shell escape, at the end", HOSTILE, dict(listed=True, convert="end"))]
    for i, (mode, names, how) in enumerate(runs):
        h = env.folder("h%d" % i, dict({n: charts[n] for n in names},
                                       **{job + ".tex": document(body(names))}))
        status, log, text = env.typeset(h, job, **how)
        if how.get("convert") == "end" and status == 0:
            status, log, text = env.typeset(h, job, **how)
        if not expect(status == 0 and text is not None, mode + ": hostile names compile"):
            print(message(log))
        for name in names:
            i = (HOSTILE + APOSTROPHE).index(name)
            expect(read(os.path.join(h, CACHE, cache_name(charts[name], False)))
                   == env.cached(charts[name], False),
                   "%s: %r is converted as one file" % (mode, name))
            expect(text is not None and ("Name_%d" % i) in text,
                   "%s: %r is typeset" % (mode, name))
        expect(read(os.path.join(h, cache, cache_name(charts[HOSTILE[0]], False)))
               == env.cached(charts[HOSTILE[0]], False),
               mode + ": a hostile cache folder is used as given")
        expect(read(os.path.join(h, CACHE, cache_name(b"msc inline;\n", False)))
               == env.cached(b"msc inline;\n", False),
               mode + ": parvelmsc under a hostile job name is converted")
    # An apostrophe under restricted shell escape: a clear error.
    h = env.folder("ha", {APOSTROPHE[1]: charts[APOSTROPHE[1]], "doc.tex": document(
        "\\parvelchart{%s}\n" % APOSTROPHE[1])})
    status, log, _ = env.typeset(h, "doc", listed=True)
    expect(status != 0 and "holds an apostrophe" in message(log) and cache_files(h) == []
           and "not in the cache" not in message(log),
           "restricted shell escape: a name with an apostrophe stops with the message")
    markers = [os.path.join(root, f) for root, _, names in os.walk(env.work)
               for f in names if f.startswith("MARK")]
    expect(markers == [], "hostile names ran nothing else (markers: %s)" % markers)


# What follows \\begin{parvelmsc}, the chart's text, and whether it is numbered.
ENVIRONMENTS = [
    ("[numbers=none]", MSC_BODY, False),
    ("", "% a first line that TeX would take for a comment\nmsc a;\n", True),
    ("", "[b] msc b; /* a first line that looks like keys */\n", True),
    (" [numbers=none]", "msc c;\tx;\n", False),
    ("[numbers=none,\n  keywords=\\itshape]", "msc d;\n", False),
]


# XeTeX would take a file with a NUL among its first two bytes for UTF-16.
NUL_CHARTS = {"nul1.msc": b"\0\n", "nul2.msc": b"a\0b\0\n\0\n"}
# Read in bytes in every engine, the check of the cache file too: Latin-1,
# bytes that are no UTF-8 (a NUL beside one), one line without line feed.
BYTE_CHARTS = {
    "latin1.msc": ("[inputencoding=latin1]", "msc Grüße;\n\tout Grüße to Bäcker;\n".encode("latin-1")),
    "bad.msc": ("", b"msc bad\xc3\n\tx \x80\0y \xed\xa0\x80 z;\nlast \xff"),
    "single.msc": ("", b"single"),
}


def check_engines(env):
    """pdflatex, xelatex and lualatex, restricted shell escape with
    parvel-tex listed: the environment's text reaches parvel byte for byte,
    and the cached run needs neither shell escape nor parvel-tex; with
    parvel-tex not listed, the error that names the two ways on."""
    body = "\\parvelchart{one.msc}\n\n" + "".join(
        "\\parvelchart{%s}\n\n" % name for name in NUL_CHARTS) + "".join(
        "\\parvelchart%s{%s}\n\n" % (keys, name) for name, (keys, _) in BYTE_CHARTS.items()
    ) + "".join(
        "\\begin{parvelmsc}%s\n%s\\end{parvelmsc}\n\n" % (keys, text)
        for keys, text, _ in ENVIRONMENTS)
    def want(engine):
        # XeTeX writes the environment's tab as "^^I" and so "^" as "^^5e":
        # the file parvel-tex converts, whose sum the first line names.
        def written(text):
            if engine == "xelatex":
                text = text.replace("^", "^^5e").replace("\t", "^^I")
            return text.encode()
        return {env.cached(ONE)} | {
            header(written(text), numbered) + env.convert(text.encode(), ["-n"] if numbered else [])
            for _, text, numbered in ENVIRONMENTS} | {
            env.cached(c) for c in NUL_CHARTS.values()} | {
            env.cached(c) for _, c in BYTE_CHARTS.values()}
    engines = installed_engines()
    if os.environ.get("CI") == "true" and len(engines) < 3:
        fail("engines missing: only %s" % engines)

    def run(engine):
        doc = document(body) if engine == "pdflatex" else document(body).replace(
            "\\usepackage[T1]{fontenc}", "")
        files = dict(NUL_CHARTS, **{"one.msc": ONE, "doc.tex": doc})
        files.update((name, chart) for name, (_, chart) in BYTE_CHARTS.items())
        f = env.folder(engine, files)
        first = env.typeset(f, "doc", listed=True, engine=engine)
        got = {read(os.path.join(f, CACHE, n)) for n in cache_files(f)}
        # The second run starts afresh: of the first, only the cache is left.
        for made in ("doc.aux", "doc.log", "doc.pdf"):
            if os.path.exists(os.path.join(f, made)):
                os.remove(os.path.join(f, made))
        second = env.typeset(f, "doc", shell=False, with_parvel=False, engine=engine)
        u = env.folder(engine + " unlisted", {"one.msc": ONE, "doc.tex": document(
            "\\parvelchart{one.msc}\n", fontenc=engine == "pdflatex")})
        unlisted = env.typeset(u, "doc", engine=engine)
        return engine, first, second, got, unlisted, cache_files(u)

    with concurrent.futures.ThreadPoolExecutor(3) as pool:
        for engine, first, second, got, unlisted, left in pool.map(run, engines):
            text = message(unlisted[1])
            expect(unlisted[0] != 0 and "Chart 'one.msc' is not in the cache" in text
                   and "shell escape is restricted" in text and "shell_escape_commands" in text
                   and "-shell-escape" in text and left == [],
                   engine + ": parvel-tex not listed, the error names both ways on", text)
            if not expect(first[0] == 0 and second[0] == 0, engine + ": both runs compile"):
                print(message(first[1]), message(second[1]))
                continue
            expect(got == want(engine), engine + ": the cache holds exactly parvel's output "
                   "for the chart file and for the environment's text")
            expect(first[2] == second[2] and "Hello" in first[2] and "body" in first[2],
                   engine + ": the cached run gives the same PDF text")
            expect("ab1" in first[2] and "\u5c0a" not in first[2],
                   engine + ": charts with NUL bytes are read as UTF-8")
            marks = "mscbad\ufffd1x\ufffdy\ufffd\ufffd\ufffdz;2last\ufffd3"
            expect("mscGrüße;1outGrüßetoBäcker;2" in first[2] and marks in first[2]
                   and "single1" in first[2],
                   engine + ": a Latin-1 chart, bytes that are no UTF-8 and a last line "
                   "without line feed read back, numbered")
            # The marks' warnings name the chart the author gave, not its cache file.
            for run, log in (("converting", first[1]), ("cached", second[1])):
                named = re.findall(r"in chart (\S+), line\s+(\d+)", re.sub(r"\n", "", log))
                expect(named == [("bad.msc", "1"), ("bad.msc", "2"), ("bad.msc", "3")],
                       engine + ": %s run: the marks' warnings name bad.msc, lines 1 to 3" % run,
                       "they name %s" % named)


# Planted cache files: each tries to run something, or to write a file.
PLANTED = [
    b"\\immediate\\write18{touch MARK_A}\n",
    b"\\immediate\\openout5=MARK_B.tex \\immediate\\write5{x}\\immediate\\closeout5\n",
    b"\\csname immediate\\endcsname\\csname write18\\endcsname{touch MARK_C}\n",
    b"^^5cimmediate^^5cwrite18{touch MARK_D}\n",
    b"\\catcode`\\|=0 |immediate|write18{touch MARK_E}\n",
    b"\\hspace{1.0em}{\\bf msc} a;\\`\\footnotesize 1\\\\\n\\bfseries\\input{MARK_F}\n",
    b"{\\bf x}\\hspacex{1em}\\simeq\\footnotesizeX\\\n",
    b"^^^^005cwrite18{touch MARK_G}\n",
    # A broken UTF-8 sequence before the backslash; the end mark of the
    # check, "\\X", inside the file.
    b"\xc3\\immediate\\write18{touch MARK_H}\n",
    b"\\X\\immediate\\write18{touch MARK_I}\n\\X",
    # TeX's notation inside a control word; what would stop TeX with its
    # own error, or be typeset though parvel never writes it: braces that
    # do not pair, bare characters parvel writes only after a backslash,
    # a word that is no keyword in bold, a negative \hspace, "\\" with
    # more than a line end after it.
    b"\\^^69mmediate\\write18{touch MARK_K}\n",
    b"{\\bf msc}}\\\\\n", b"}}}}\\\\\n", b"{\\bf msc\\\\\n", b"&&&\\\\\n", b"#1\\\\\n",
    b"%c\\\\\n", b"~~~\\\\\n", b"$x^{2}$\\\\\n", b"{x}\\\\\n", b"{\\bf rest\\_\\,boundary}\\\\\n",
    b"\\hspace{-99999.0em}x\\\\\n", b"\\hspace{1em}x\\\\\n", b"\\\\[10cm]x\\\\\n",
    # A line number without digits, not at the line's end, without its
    # mark; an indentation cut short by the file's end, or with more
    # after its unit; the check's own end inside the file.
    b"a\\`\\footnotesize\\\\\n", b"a\\`\\footnotesize1\\\\b\n", b"a\\footnotesize1\\\\\n",
    b"\\hspace{4.0em", b"\\hspace{4.0emx}a\\\\\n", b"a\\Xfootnotesize\\&.em&",
    # "\\" with braces after it, which "\^{}" reads as; "^^" before
    # braces; a bare special character where a brace stands.
    b"\\\\}}\n", b"\\\\{{\n", b"^^{}\\\\\n", b"%\\bf msc}\\\\\n",
    b"{\\bf msc_\\\\\n", b"x\\^}}\\\\\n",
]
# Planted files that may pass the check, as they hold no control
# sequence, but must run nothing either: ^^K is LaTeX's other superscript
# character, and "^^K^^K5c" TeX's notation for a backslash.
HARMLESS = [
    b"\x0b\x0b5cimmediate\x0b\x0b5cwrite18{touch MARK_J}\n",
]


def check_data(env):
    """Cache files planted in the folder are checked before they are read:
    under no, restricted and full shell escape, and in each engine under
    full shell escape, each stops with its error and runs nothing;
    parvel's own output is read; \\parvelinput of an author's file still
    reads it as TeX."""
    # The check knows the keywords from the scanner's rules, through
    # scripts/keywords.py --tex.
    sys.path.insert(0, os.path.join(env.source, "scripts"))
    import keywords
    code = read(os.path.join(env.source, "latex", "parvel-chart.code.tex")).decode()
    listed = keywords.TEX_LIST.search(code)
    expect(listed is not None and listed.group(2) == keywords.tex_list(),
           "the check's keyword list is the scanner's: if not, write it anew with "
           "scripts/keywords.py --tex latex/parvel-chart.code.tex")
    charts = {"p%d.msc" % i: ("msc planted%d;\n" % i).encode()
              for i in range(len(PLANTED + HARMLESS))}
    # The forms of every byte, the guard of a line's "*" (also after a
    # byte-order mark), a keyword with "_" in each spelling, bold and in
    # the comment the "*/" opens, one in capitals holding the padding's
    # letter X.
    good = (b"msc good;\n\tinst  G_1: a^b ~ x-1 \\ {#$%&} 'q' \"d\" `e`;\n"
            b"int_boundary Int_boundary INT_BOUNDARY EXPR;\n"
            b"*/ int_boundary Int_boundary <|>\n\xef\xbb\xbf*x\n[y]\n")
    files = dict(charts, **{"good.msc": good, "mine.tex": "\\textbf{Author}\\def\\x{Made}\\x\n"})
    for name, payload in zip(charts, PLANTED + HARMLESS):
        files[os.path.join(CACHE, cache_name(charts[name]))] = header(charts[name]) + payload
    files[os.path.join(CACHE, cache_name(good))] = env.cached(good)
    refused = sorted(md5(charts["p%d.msc" % i]) for i in range(len(PLANTED)))
    everything = [md5(c) for c in charts.values()]
    body = "".join("\\parvelchart{%s}\n" % name for name in charts)
    runs = [("no shell escape", "pdflatex", dict(shell=False)),
            ("restricted shell escape", "pdflatex", dict(listed=True)),
            ("full shell escape", "pdflatex", dict(shell=True))]
    runs += [("full shell escape", e, dict(shell=True)) for e in ("xelatex", "lualatex")
             if shutil.which(e)]

    def run(i):
        mode, engine, how = runs[i]
        g = env.folder("g%d" % i, dict(files, **{
            "doc.tex": document(body, fontenc=engine == "pdflatex"),
            "good.tex": document("\\parvelchart{good.msc}\n\\parvelinput{mine.tex}\n",
                                 fontenc=engine == "pdflatex")}))
        status, log, _ = env.typeset(g, "doc", halt=False, engine=engine, **how)
        good_run = env.typeset(g, "good", engine=engine, **how)
        return mode + ", " + engine, g, status, log, good_run

    with concurrent.futures.ThreadPoolExecutor(len(runs)) as pool:
        for what, g, status, log, (good_status, good_log, text) in pool.map(run, range(len(runs))):
            errors = re.findall(r"Cache file '\./%s/([0-9a-f]{32})-f2-n\.tex' is not parvel's output"
                                % CACHE, message(log))
            expect(status != 0 and set(refused) <= set(errors) <= set(everything),
                   "%s: every planted file with a control sequence stops with an error naming "
                   "it" % what)
            markers = [f for f in os.listdir(g) if f.startswith("MARK")]
            expect(markers == [] and "runsystem(touch" not in log,
                   "%s: nothing planted ran (markers: %s)" % (what, markers))
            if not expect(good_status == 0 and text is not None
                          and "G_1:a^b~x-1\\{#$%&}'q'\"d\"`e`;2" in text and "AuthorMade" in text,
                          "%s: parvel's output is read as before, and \\parvelinput reads TeX"
                          % what):
                print(message(good_log))




# Planted package-form files (format 3, read where a key asks for the
# marks): each holds a mark out of its place, cut short or around what
# the mark never holds, or a command behind a mark.
PLANTED_MARKS = [
    b"a\\:..\\\\\n", b"a\\:\\;b\\\\\n", b"a\\:.x\\;b\\\\\n",
    b"a\\:.\\immediate\\write18{touch MARK_P1}\\;\\\\\n", b"a\\:..",
    b"\\+foo\\\\\n", b"\\+fo o\\|\\\\\n", b"\\+\\|\\\\\n", b"\\+a-b\\|\\\\\n",
    b"\\+a\\immediate\\write18{touch MARK_P2}\\|\\\\\n", b"\\+a\\>b\\|\\\\\n",
    b"a\\!b\\\\\n", b"a\\!", b"a\\!\\^{}\\\\\n", b"\\;\\\\\n", b"a\\|\\\\\n",
    b"\\(\\immediate\\write18{touch MARK_P3}\\)\\\\\n", b"\\(\\{\\bf x}\\)\\\\\n",
    b"a\\:..\\;\\X\\immediate\\write18{touch MARK_P4}\\n",
]
# Marks in the wrong order or unpaired pass the check, as they open no
# group of TeX's, and set the text as it is.
LOOSE_MARKS = b"\\)\\]a\\(b\\[c\\>d\\\\\n\\]\\)e\\!\\\\\n"


def check_marks(env):
    """The package form, where cif=hide asks for it: parvel-tex's own
    passes the check and typesets; planted files with marks out of place
    stop with the error and run nothing, in each engine; marks unpaired
    or in the wrong order set the text and nothing else."""
    # cif=hide alone: the form without the marks of runs (-w), which the
    # check knows all the same.
    def name(chart):
        return md5(chart) + "-f3-n-w.tex"

    def first(chart):
        return ("%% parvel-tex 3 %s -n -w\n" % md5(chart)).encode()
    charts = {"m%d.msc" % i: ("msc marked%d;\n" % i).encode() for i in range(len(PLANTED_MARKS))}
    loose = b"msc loose;\n"
    good = (b"msc good; /* CIF TEXT (1, 2) */\n  /* cif MESSAGE */  \ninst  G_1 'a /* b */ c';"
            b"\t/* x\n *y */ foo;\n")
    program = os.path.join(os.path.dirname(env.parvel), "parvel-tex")
    env.write("good.msc", good)
    subprocess.run([program, "-n", "-p", "-w", "good.msc", "good.tex"], cwd=env.work, check=True)
    made = os.path.join(env.work, "good.tex")
    files = dict(charts, **{"loose.msc": loose, "good.msc": good,
                            os.path.join(CACHE, name(good)): read(made),
                            os.path.join(CACHE, name(loose)): first(loose) + LOOSE_MARKS})
    for chart, payload in zip(charts.values(), PLANTED_MARKS):
        files[os.path.join(CACHE, name(chart))] = first(chart) + payload
    body = "\\parvelset{cif=hide}\n" + "".join("\\parvelchart{%s}\n" % n for n in charts)
    engines = installed_engines()

    def run(engine):
        g = env.folder("marks " + engine, dict(files, **{
            "doc.tex": document(body, fontenc=engine == "pdflatex"),
            "good.tex": document("\\parvelset{cif=hide}\\parvelchart{good.msc}\n"
                                 "\\parvelchart{loose.msc}\n", fontenc=engine == "pdflatex")}))
        bad = env.typeset(g, "doc", halt=False, engine=engine, shell=True)
        fine = env.typeset(g, "good", engine=engine, shell=True)
        return engine, g, bad, fine

    with concurrent.futures.ThreadPoolExecutor(len(engines)) as pool:
        for engine, g, (status, log, _), (good_status, good_log, text) in pool.map(run, engines):
            errors = re.findall(r"Cache file '\./%s/([0-9a-f]{32})-f3-n-w\.tex' is not parvel's "
                                r"output" % CACHE, message(log))
            expect(status != 0 and sorted(errors) == sorted(md5(c) for c in charts.values()),
                   engine + ": every planted file with a mark out of place stops with an error "
                   "naming it", "%d of %d" % (len(set(errors)), len(charts)))
            markers = [f for f in os.listdir(g) if f.startswith("MARK")]
            expect(markers == [] and "runsystem(touch" not in log,
                   engine + ": nothing planted ran (markers: %s)" % markers)
            if not expect(good_status == 0 and text is not None
                          and "inst G_1 'a /* b */ c';/* x3 *y */ foo;4".replace(" ", "") in text
                          and "MESSAGE" not in text and text.endswith("foo;4abcd"),
                          engine + ": parvel-tex's package form passes and its CIF line is "
                          "left out; loose marks set their text", text):
                print(message(good_log))


def check_corpus(env):
    """parvel's own output passes the check of cache files: every chart of
    the fuzz corpus and of tests/latex/charts, with and without numbers,
    in each engine, its cache file put in place beforehand."""
    folders = [os.path.join(env.source, "fuzz", "corpus"),
               os.path.join(env.source, "tests", "latex", "charts")]
    charts = sorted(os.path.join(d, n) for d in folders for n in os.listdir(d))
    files, body, long_words = {}, {}, set()
    for i, path in enumerate(charts):
        chart = read(path)
        files["c/%d.msc" % i] = chart
        files[os.path.join(CACHE, cache_name(chart))] = env.cached(chart)
        files[os.path.join(CACHE, cache_name(chart, False))] = env.cached(chart, False)
        body[i] = "\\parvelchart{c/%d.msc}\n\\parvelchart[numbers=none]{c/%d.msc}\n" % (i, i)
        # XeTeX itself crashes on some words of a thousand characters
        # (\mbox{} of 1,000 "a" does, without the package): such charts
        # need breaklines there.
        if re.search(rb"[^ \t\n]{900,}", chart):
            long_words.add(i)
    engines = installed_engines()

    def run(engine):
        kept = [b for i, b in body.items() if engine != "xelatex" or i not in long_words]
        f = env.folder("corpus " + engine, dict(files, **{
            "doc.tex": document("".join(kept), fontenc=engine == "pdflatex")}))
        return engine, env.typeset(f, "doc", shell=False, with_parvel=False, halt=False,
                                   engine=engine)

    with concurrent.futures.ThreadPoolExecutor(len(engines)) as pool:
        for engine, (status, log, _) in pool.map(run, engines):
            refused = re.findall(r"Cache file '[^']*' is not parvel's output \(it holds ([^)]*)\)",
                                 message(log))
            expect(status == 0 and not refused, "%s: the cache files of %d charts pass the "
                   "check" % (engine, len(charts)), "%s %s" % (refused[:3], message(log)[:500]))


SECRET = b"https://alice:glpat-SECRET-TOKEN@example.org\n"


def check_trust(env):
    """A cache file is the conversion of the chart it is named after, read
    once, or it is refused: a link to a private file, another chart's file,
    the other numbering, a file of the old format, an empty file, one above
    maxsize. A cache file swapped with TeX code over and over while the
    document compiles runs nothing. FIFOs and devices, as chart or cache
    file, hang no engine."""
    chart = b"msc trust;\n  inst Trust_A;\nendmsc;\n"
    cached = os.path.join(CACHE, cache_name(chart))
    outside = env.folder("outside", {"credentials": SECRET})
    planted = [
        ("a link to a private file", None, "no first line"),
        ("another chart's file", env.cached(b"msc other;\n"), "no first line"),
        ("the other numbering", env.cached(chart, False), "no first line"),
        ("the format before", env.convert(chart, ["-n"]), "no first line"),
        ("an empty file", b"", "nothing"),
        ("a file above maxsize", header(chart) + b"x" * (1 << 20) + b"\\\\\n", "more than maxsize"),
    ]
    doc = document("\\parvelchart{chart.msc}\n").replace(
        "\\usepackage{parvel}", "\\usepackage[maxsize=1]{parvel}")

    def run_planted(case):
        what, data, words = case
        f = env.folder("trust " + what, {"chart.msc": chart, "doc.tex": doc})
        os.makedirs(os.path.join(f, CACHE))
        if data is None:
            os.symlink(os.path.join(outside, "credentials"), os.path.join(f, cached))
        else:
            write(os.path.join(f, cached), data)
        status, log, _ = env.typeset(f, "doc", shell=True, halt=False, timeout=60)
        pdf = os.path.join(f, "doc.pdf")
        shown = read(pdf) if os.path.exists(pdf) else b""
        return what, words, status, log, shown

    with concurrent.futures.ThreadPoolExecutor(len(planted)) as pool:
        for what, words, status, log, shown in pool.map(run_planted, planted):
            text = message(log)
            if "maxsize" in words:
                ok = "The cache file './%s' is " % cached in text and words in text
            else:
                ok = "Cache file './%s' is not parvel's output (it holds %s" % (cached, words) in text
            expect(status != 0 and ok, "%s: refused, named" % what, text[:400])
            expect(b"SECRET" not in shown and "SECRET" not in log,
                   "%s: nothing of the file reaches the PDF or the log" % what)

    # The race: while the document compiles, the cache file is swapped
    # again and again between parvel's output and a file of TeX code with
    # the right first line.
    evil = header(chart) + b"\\immediate\\write18{touch MARK_SWAP}\\\\\n"
    good = env.cached(chart)

    def race(engine, rounds):
        f = env.folder("race " + engine, {"chart.msc": chart, "doc.tex": document(
            "\\parvelchart{chart.msc}\n" * 20, fontenc=engine == "pdflatex")})
        os.makedirs(os.path.join(f, CACHE))
        target = os.path.join(f, cached)
        write(target, good)
        outcomes = set()
        for _ in range(rounds):
            done = []

            def swap():
                i = 0
                while not done:
                    tmp = target + ".swap%d" % (i % 2)
                    write(tmp, evil if i % 2 == 0 else good)
                    os.replace(tmp, target)
                    i += 1

            watcher = concurrent.futures.ThreadPoolExecutor(1)
            swapping = watcher.submit(swap)
            status, log, text = env.typeset(f, "doc", shell=True, halt=False, engine=engine,
                                            timeout=60)
            done.append(True)
            swapping.result()
            watcher.shutdown()
            refused = "is not parvel's output" in message(log)
            outcomes.add("refused" if refused else "typeset" if status == 0 else "other")
        markers = [n for n in os.listdir(f) if n.startswith("MARK")]
        return engine, markers, outcomes

    engines = installed_engines()
    with concurrent.futures.ThreadPoolExecutor(len(engines)) as pool:
        for engine, markers, outcomes in pool.map(
                lambda e: race(e, 6 if e == "pdflatex" else 3), engines):
            expect(markers == [] and outcomes <= {"refused", "typeset"},
                   "%s: a cache file swapped during the run runs nothing: each run typesets "
                   "parvel's output or refuses the file" % engine, "%s %s" % (markers, outcomes))

    # A chart whose cache file is larger than one read whole: read, checked
    # and typeset a batch of lines at a time, as \\parvelinput sets the same
    # lines; a planted line deep inside stops it there, nothing after it
    # typeset, nothing run.
    big = b"".join(b"  in M%d(a-b, \\x, ~y) from env; /* %d%% */\n" % (i, i) for i in range(9000))
    big_cached = env.cached(big)
    planted_at = big_cached.index(b"M6000(")
    evil_big = (big_cached[:planted_at] + b"\\immediate\\write18{touch MARK_BIG}"
                + big_cached[planted_at:])

    def large(engine):
        f = env.folder("large " + engine, {
            "big.msc": big, "pre.tex": env.convert(big, ["-n"]),
            "doc.tex": document("\\parvelchart[maxsize=2]{big.msc}\n",
                                fontenc=engine == "pdflatex"),
            "input.tex": document("\\parvelinput{pre.tex}\n", fontenc=engine == "pdflatex")})
        os.makedirs(os.path.join(f, CACHE))
        write(os.path.join(f, CACHE, cache_name(big)), big_cached)
        streamed = env.typeset(f, "doc", shell=False, engine=engine, timeout=120)
        pre = env.typeset(f, "input", shell=False, engine=engine, timeout=120)
        write(os.path.join(f, CACHE, cache_name(big)), evil_big)
        evil = env.typeset(f, "doc", shell=True, halt=False, engine=engine, timeout=120)
        markers = [n for n in os.listdir(f) if n.startswith("MARK")]
        return engine, streamed, pre, evil, markers

    with concurrent.futures.ThreadPoolExecutor(len(engines)) as pool:
        for engine, streamed, pre, evil, markers in pool.map(large, engines):
            expect(len(big_cached) > 262144 and streamed[0] == 0 and streamed[2] == pre[2]
                   and "M8999(" in (streamed[2] or ""),
                   engine + ": a cache file of %d bytes is set as \\parvelinput sets its lines"
                   % len(big_cached), message(streamed[1])[:300])
            expect(evil[0] != 0 and "is not parvel's output" in message(evil[1])
                   and markers == [] and "M7000(" not in (evil[2] or ""),
                   engine + ": a line planted deep in a large cache file is refused there, "
                   "nothing run", message(evil[1])[:300])

    # FIFOs and /dev/zero: no engine waits; an empty chart is a chart with
    # no lines, an empty cache file is refused.
    def special(engine):
        f = env.folder("special " + engine, {"doc.tex": document(
            "A\\parvelchart{fifo.msc}B\\parvelchart{zero.msc}C\\parvelchart{empty.msc}D\n",
            fontenc=engine == "pdflatex"), "empty.msc": b""})
        os.mkfifo(os.path.join(f, "fifo.msc"))
        os.symlink("/dev/zero", os.path.join(f, "zero.msc"))
        first = env.typeset(f, "doc", shell=False, engine=engine, timeout=60)
        g = env.folder("special cache " + engine, {"chart.msc": chart, "doc.tex": document(
            "\\parvelchart{chart.msc}\n", fontenc=engine == "pdflatex")})
        os.makedirs(os.path.join(g, CACHE))
        os.mkfifo(os.path.join(g, cached))
        fifo = env.typeset(g, "doc", shell=False, halt=False, engine=engine, timeout=60)
        os.remove(os.path.join(g, cached))
        os.symlink("/dev/zero", os.path.join(g, cached))
        zero = env.typeset(g, "doc", shell=False, halt=False, engine=engine, timeout=60)
        return engine, first, fifo, zero, cache_files(f)

    with concurrent.futures.ThreadPoolExecutor(len(engines)) as pool:
        for engine, first, fifo, zero, made in pool.map(special, engines):
            expect(first[0] == 0 and first[2] is not None and "ABCD" in first[2] and made == [],
                   engine + ": a FIFO, /dev/zero and an empty file as charts are charts with "
                   "no lines, nothing waited for, nothing converted", message(first[1])[:300])
            for what, run in (("a FIFO", fifo), ("a link to /dev/zero", zero)):
                expect(run[0] not in (0, None) and "(it holds nothing)" in message(run[1]),
                       "%s: %s as cache file is refused at once" % (engine, what),
                       "status %s" % run[0])


def check_memory(env):
    """A cache file read whole that passed the check is remembered in the
    .aux by the MD5 sum of its text as read (its lines, each ended by a
    carriage return), for the engine that checked it; a file whose text
    changed since is checked again and refused, nothing run; the .aux
    still reads without the package."""
    chart = b"msc kept;\n  inst Kept_A;\nendmsc;\n"
    cached = os.path.join(CACHE, cache_name(chart))
    engines = installed_engines()
    keys = {"pdflatex": "pdftex", "xelatex": "xetex", "lualatex": "luatex"}
    planted = header(chart) + b"\\immediate\\write18{touch MARK_M}\n"

    def run(engine):
        body = "\\parvelchart{kept.msc}\n\n\\parvelchart{kept.msc}\n"
        f = env.folder("memory " + engine, {"kept.msc": chart, "doc.tex": document(
            body, fontenc=engine == "pdflatex")})
        first = env.typeset(f, "doc", listed=True, engine=engine)
        aux = read(os.path.join(f, "doc.aux")).decode("latin-1")
        second = env.typeset(f, "doc", shell=False, with_parvel=False, engine=engine)
        write(os.path.join(f, cached), planted)
        changed = env.typeset(f, "doc", shell=True, halt=False, engine=engine)
        markers = [n for n in os.listdir(f) if n.startswith("MARK")]
        # The same .aux read by a document without the package.
        write(os.path.join(f, cached), env.cached(chart))
        env.typeset(f, "doc", shell=False, with_parvel=False, engine=engine)
        write(os.path.join(f, "doc.tex"), document("Plain.\n", fontenc=engine == "pdflatex"))
        without = env.typeset(f, "doc", shell=False, with_parvel=False, engine=engine)
        return engine, first, aux, second, changed, markers, without

    text = env.convert(chart, ["-n"]).replace(b"\n", b"\r")
    with concurrent.futures.ThreadPoolExecutor(len(engines)) as pool:
        for engine, first, aux, second, changed, markers, without in pool.map(run, engines):
            want = hashlib.md5(text).hexdigest().upper()
            remembered = re.findall(r"\\parvel@checked\{(\S+) v[^}]*\}\{([0-9A-F]{32})\}", aux)
            # (pdfTeX and XeTeX remember the chart too: its name, date and sum.)
            expect(first[0] == 0 and remembered.count((keys[engine], want)) == 1
                   and {e for e, _ in remembered} == {keys[engine]}
                   and len(remembered) == (1 if engine == "lualatex" else 2),
                   engine + ": the .aux remembers the text's sum once, for this engine", aux)
            expect(second[0] == 0 and second[2] == first[2] and "Kept_A" in (first[2] or ""),
                   engine + ": the next run reads the remembered file")
            expect(changed[0] != 0 and "Cache file './%s' is not parvel's output" % cached
                   in message(changed[1]) and markers == [] and "runsystem(touch"
                   not in changed[1], engine + ": a remembered file whose text changed is "
                   "checked again and refused, nothing run", message(changed[1]))
            expect(without[0] == 0, engine + ": the .aux reads without the package",
                   message(without[1]))


def check_listing(env):
    """The manual's three ways to list parvel-tex in shell_escape_commands,
    each as the manual writes it: the texmf.cnf lines (through TEXMFCNF, as
    a file of /etc/texmf/texmf.d/ would give them), the one run in the
    shell and the latexmkrc lines. Under TeX Live's default restricted
    shell escape each converts the chart."""
    manual = read(os.path.join(env.source, "doc", "parvel-doc.tex")).decode()
    blocks = re.findall(r"\\begin\{verbatim\}\n(.*?)\\end\{verbatim\}", manual, re.S)
    cnf = [b for b in blocks if b.startswith("shell_escape_commands = ")]
    line = [b for b in blocks if b.startswith('shell_escape_commands="$(kpsewhich')]
    rc = [b for b in blocks if "$ENV{'shell_escape_commands'}" in b]
    if not expect(len(cnf) == len(line) == len(rc) == 1,
                  "the manual shows the texmf.cnf lines, the shell line and the latexmkrc lines"):
        return
    chart = b"msc listed;\n  inst Listed_A;\nendmsc;\n"
    want = env.cached(chart)
    base = {k: v for k, v in os.environ.items() if k != "shell_escape_commands"}
    base.update(PATH=env.bin + os.pathsep + env.bare_path, TEXINPUTS=(
        os.environ.get("PARVEL_STY_DIR") or os.path.join(env.source, "latex")) + "//:")

    def texmf_cnf(folder):
        write(os.path.join(folder, "cnf", "texmf.cnf"), cnf[0])
        run_env = dict(base, TEXMFCNF=os.path.join(folder, "cnf") + ":")
        value = subprocess.run(["kpsewhich", "-var-value", "shell_escape_commands"], env=run_env,
                               capture_output=True, text=True).stdout.strip()
        names = value.split(",")
        expect("parvel-tex" in names and all(n == n.strip() for n in names),
               "texmf.cnf: kpsewhich reads the list with parvel-tex, no name with blanks: %r"
               % value)
        return subprocess.run(["pdflatex", "-interaction=nonstopmode", "-halt-on-error", "paper"],
                              cwd=folder, env=run_env, stdin=subprocess.DEVNULL,
                              capture_output=True)

    def shell_line(folder):
        return subprocess.run(["sh", "-c", line[0]], cwd=folder, env=base,
                              stdin=subprocess.DEVNULL, capture_output=True)

    def latexmkrc(folder):
        write(os.path.join(folder, "latexmkrc"), rc[0])
        return subprocess.run(["latexmk", "-pdf", "-interaction=nonstopmode", "paper"],
                              cwd=folder, env=base, stdin=subprocess.DEVNULL,
                              capture_output=True)

    ways = [("texmf.cnf", texmf_cnf), ("the shell line", shell_line)]
    if shutil.which("latexmk"):
        ways.append(("latexmkrc", latexmkrc))
    elif os.environ.get("CI") == "true":
        fail("latexmk is missing")
    else:
        print("latexmkrc: skipped, no latexmk")

    def run(way):
        what, how = way
        folder = env.folder("listing " + what, {
            "chart.msc": chart, "cnf/.keep": b"", "paper.tex": document("\\parvelchart{chart.msc}\n")})
        return what, folder, how(folder)

    with concurrent.futures.ThreadPoolExecutor(len(ways)) as pool:
        for what, folder, done in pool.map(run, ways):
            made = read(os.path.join(folder, CACHE, cache_name(chart)))
            if not expect(done.returncode == 0 and made == want,
                          "%s: restricted shell escape runs parvel-tex, the chart is cached" % what):
                print(message(read(os.path.join(folder, "paper.log")).decode("latin-1")))


def check_batch(env):
    """convert=auto, the default: a first run shows placeholders and converts
    its charts in one parvel-tex -l at its end, asking for the rerun that
    latexmk makes, and the finished PDF shows every chart and no
    placeholder; an edited chart is converted alone, at once; a failing
    chart among good ones is named in the error, the others converted;
    without shell escape the error says what to do. NAME.tex beside a
    chart, there from the start or planted after the .aux remembers the
    chart, is never read in its place, under pdflatex and xelatex, and a
    cached run reads no listing of the charts' folder."""
    log_calls = os.path.join(env.work, "batch-calls.log")
    bin = env.folder("batch-bin", {"parvel-tex": "#!/bin/sh\nprintf '%%s\\n' \"$*\" >> '%s'\n"
                                   "exec '%s' \"$@\"\n" % (log_calls, env.program)})
    os.chmod(os.path.join(bin, "parvel-tex"), 0o755)

    def calls():
        made = read(log_calls).decode().splitlines()
        write(log_calls, b"")
        return made

    # More charts than auto converts at once in a first run (100).
    charts = {"charts/c%d.msc" % i: ("msc batch%d;\n  inst Batch_%d;\nendmsc;\n" % (i, i)).encode()
              for i in range(104)}
    body = "".join("\\parvelchart{%s}\n\n" % name for name in charts)
    placeholder = "convertedattheendoftherun"
    b = env.folder("batch", dict(charts, **{"doc.tex": document(body)}))
    status, log, text = env.typeset(b, "doc", listed=True, bin=bin, convert="end")
    made = calls()
    expect(status == 0 and len(made) == 1 and " -l " in made[0]
           and cache_files(b) == sorted(cache_name(c) for c in charts.values()),
           "first run, restricted shell escape: the %d charts converted by one parvel-tex -l"
           % len(charts), "%s %s" % (made, message(log)[:300]))
    expect(text is not None and text.count(placeholder) == len(charts)
           and text.endswith("runLaTeXagain)") and "Package parvel Warning: Rerun to get" in log,
           "first run: a placeholder a chart, nothing after the last, and the rerun warning "
           "latexmk follows", (text or "")[-200:])
    wrong = [name for name, chart in charts.items()
             if read(os.path.join(b, CACHE, cache_name(chart))) != env.cached(chart)]
    expect(wrong == [], "first run: each chart converted as parvel-tex converts it alone",
           "not so: %s" % wrong)

    if shutil.which("latexmk"):
        base = dict(os.environ, PATH=bin + os.pathsep + env.bare_path,
                    TEXINPUTS=env.sty_dir + "//:", shell_escape_commands=env.listed)

        def latexmk(folder, engine="-pdf"):
            run = subprocess.run(["latexmk", engine, "-interaction=nonstopmode", "-halt-on-error",
                                  "doc"], cwd=folder, env=base, stdin=subprocess.DEVNULL,
                                 capture_output=True)
            pdf = os.path.join(folder, "doc.pdf")
            shown = subprocess.run(["pdftotext", "-raw", pdf, "-"], capture_output=True).stdout
            return run.returncode, "".join(shown.decode().split())

        k = env.folder("batch latexmk", dict(charts, **{"doc.tex": document(body)}))
        status, text = latexmk(k)
        made = calls()
        batches = [m for m in made if " -l " in m]
        expect(status == 0 and placeholder not in text
               and all("Batch_%d;" % i in text for i in range(len(charts)))
               and len(batches) == 1 and len(made) == 101,
               "latexmk from scratch, convert=auto: 100 charts converted at once, the 4 others "
               "by one parvel-tex -l, the finished PDF shows every chart and no placeholder",
               "%s %s" % (made, text[:200]))
        write(os.path.join(k, "charts/c3.msc"), charts["charts/c3.msc"].replace(b"Batch_3",
                                                                                b"Edited_3"))
        status, text = latexmk(k)
        made = calls()
        expect(status == 0 and "Edited_3;" in text and "Batch_3;" not in text
               and placeholder not in text and len(made) == 1 and " -l " not in made[0],
               "an edited chart: converted alone, at once, and shown", "%s" % made)
    elif os.environ.get("CI") == "true":
        fail("latexmk is missing")

    # A chart parvel-tex cannot write among good ones: they are converted
    # together, it is named with parvel-tex's reason.
    f = env.folder("batch fail", dict(charts, **{"doc.tex": document(
        body + "\\parvelchart[cache=no/such]{charts/c0.msc}\n")}))
    status, log, _ = env.typeset(f, "doc", shell=True, bin=bin, convert="end")
    made = calls()
    expect(status != 0 and "Chart 'charts/c0.msc' is not in the cache" in message(log)
           and "the folder ./no is missing" in message(log)
           and " -l " in made[0] and len(cache_files(f)) == len(charts),
           "a failing chart among good ones: named in the error, with parvel-tex's reason; "
           "the good ones converted in one parvel-tex -l", "%s %s" % (made, message(log)[:400]))

    # Without shell escape: the error at the chart, as ever, with both ways on.
    n = env.folder("batch off", dict(charts, **{"doc.tex": document(body)}))
    status, log, _ = env.typeset(n, "doc", shell=False, bin=bin, convert=None)
    expect(status != 0 and "Chart 'charts/c0.msc' is not in the cache" in message(log)
           and "shell_escape_commands" in message(log) and "-shell-escape" in message(log)
           and calls() == [], "no shell escape: the first chart stops the run, saying what to do")

    # A chart TeX writes itself (parvelmsc), its date new each run, leaves
    # the .aux as it was, so that latexmk stops.
    m = env.folder("batch msc", dict(charts, **{"doc.tex": document(
        "\\parvelchart{charts/c0.msc}\n\\begin{parvelmsc}\nmsc inside;\n\\end{parvelmsc}\n")}))
    auxes = []
    for _ in range(3):
        env.typeset(m, "doc", listed=True, bin=bin, convert=None)
        auxes.append(read(os.path.join(m, "doc.aux")))
        time.sleep(1.1)
    calls()
    expect(auxes[1] == auxes[2] and b"parvel@checked" in auxes[2],
           "parvelmsc: the .aux of one run is the next run's, its file's new date aside")

    # NAME.tex beside a chart, under pdfTeX and XeTeX, whose look-ups try it
    # first.
    wrong = "\\typeout{WRONG FILE}\\immediate\\write18{touch MARK_BESIDE}\n"

    def beside(engine):
        fontenc = engine == "pdflatex"
        doc = document(body, fontenc=fontenc)
        e = env.folder("beside " + engine, dict(charts, **{
            "doc.tex": doc, "charts/c1.msc.tex": wrong, "charts/c103.msc.tex": wrong}))
        # There from the first run: the chart itself is converted, at once
        # (c1) or at the end (c103, after the others' parvel-tex -l), where
        # parvel-tex -m hashes it.
        first = env.typeset(e, "doc", shell=True, bin=bin, engine=engine, convert=None)
        second = env.typeset(e, "doc", shell=True, bin=bin, engine=engine, convert=None)
        # Planted after the .aux remembers the chart: a file of its own, and
        # a copy of the chart.
        g = env.folder("planted " + engine, dict(charts, **{"doc.tex": doc}))
        env.typeset(g, "doc", listed=True, bin=bin, engine=engine, convert=None)
        env.typeset(g, "doc", listed=True, bin=bin, engine=engine, convert=None)
        cached = env.typeset(g, "doc", shell=False, with_parvel=False, engine=engine,
                             convert=None)
        listings = None
        if shutil.which("strace"):
            trace = os.path.join(g, "trace")
            subprocess.run(["strace", "-f", "-e", "trace=openat", "-o", trace, engine,
                            "-no-shell-escape", "-interaction=nonstopmode", "doc"], cwd=g,
                           env=dict(os.environ, TEXINPUTS=env.sty_dir + "//:"),
                           stdin=subprocess.DEVNULL, capture_output=True)
            listings = len(re.findall(r'"(?:\./)?charts/?", O_RDONLY\|O_NONBLOCK\|O_CLOEXEC\|'
                                      r'O_DIRECTORY', read(trace).decode("latin-1")))
        planted = []
        for what, data in (("a file of its own", wrong),
                           ("a copy of the chart", charts["charts/c1.msc"])):
            write(os.path.join(g, "charts/c1.msc.tex"), data)
            planted.append((what, env.typeset(g, "doc", shell=False, with_parvel=False,
                                              engine=engine, convert=None)))
        markers = [n for d in (e, g) for n in os.listdir(d) if n.startswith("MARK")]
        return engine, e, first, second, cached, listings, planted, markers

    engines = [e for e in installed_engines() if e != "lualatex"]
    with concurrent.futures.ThreadPoolExecutor(len(engines)) as pool:
        for engine, e, first, second, cached, listings, planted, markers in pool.map(
                beside, engines):
            expect(first[0] == 0 and second[0] == 0 and "Batch_1;" in (second[2] or "")
                   and "Batch_103;" in (second[2] or "") and all(
                       read(os.path.join(e, CACHE, cache_name(charts[c]))) == env.cached(charts[c])
                       for c in ("charts/c1.msc", "charts/c103.msc"))
                   and "WRONG FILE" not in first[1] + second[1],
                   engine + ": a chart beside NAME.tex from the first run: the chart itself "
                   "converted and shown, NAME.tex unread", message(first[1] + second[1])[:300])
            expect(cached[0] == 0 and "Batch_5" in (cached[2] or ""),
                   engine + ": the cached run, the .aux remembering the charts")
            if listings is not None:
                expect(listings == 0, engine + ": a cached run opens the charts' folder %s "
                       "times, for no listing" % listings)
            for what, (status, log, _) in planted:
                expect(status != 0 and "finds 'charts/c1.msc.tex' beside it" in message(log)
                       and "WRONG FILE" not in log,
                       engine + ": NAME.tex planted after the .aux remembers the chart (%s): "
                       "stops with the message, unread" % what, message(log)[:300])
            expect(markers == [], engine + ": nothing of NAME.tex ran")


CHECKS = {"cache": check_cache, "errors": check_errors, "hostile": check_hostile,
          "engines": check_engines, "data": check_data, "marks": check_marks,
          "corpus": check_corpus,
          "trust": check_trust, "memory": check_memory,
          "listing": check_listing, "batch": check_batch}


def main():
    return run_check(__doc__, CHECKS, ["pdflatex", "pdftotext", "kpsewhich"],
                     ["fancyvrb.sty", "t1enc.def"], CacheEnv)


if __name__ == "__main__":
    sys.exit(main())
