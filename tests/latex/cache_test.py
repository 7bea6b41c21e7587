#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Tests of \\parvelchart, parvelmsc and their cache, through the engines.

Each check writes charts and documents into a temporary folder, compiles
them with -halt-on-error, with or without shell escape and with or without
parvel on PATH, and compares the cache files byte for byte with what the
built parvel writes for the same chart.

Usage: cache_test.py CHECK PARVEL SOURCE_DIR
CHECK: cache, errors, hostile, engines.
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
import tempfile

from checks import fail, run_check

CACHE = "parvel-cache"


def check(condition, message):
    if condition:
        print("ok: " + message)
    else:
        fail(message)
    return condition


ONE = b"""msc one;
\tinst First_A: process P;
\tout Hello(x - 1) to B;\t/* 100% */
endmsc;
"""
TWO = b"msc two;\n  in Second_B from A;\nendmsc;\n"
# Tab, TeX's specials, the ^^ notation and a byte above 0x7F, which the
# environment must write out unchanged.
MSC_BODY = "msc body;\tinst  x; % # \\ { } ^^I a^b ~ \u00e9\n  endmsc;\n"


class Env:
    def __init__(self, parvel, source):
        self.parvel = parvel
        self.source = source
        self.work = tempfile.mkdtemp(prefix="parvel-cache-")
        # PATH without parvel, even where one is installed: a folder of links
        # to every other program on PATH. And a folder that adds parvel.
        self.bare_path = os.path.join(self.work, "nobin")
        os.mkdir(self.bare_path)
        for d in os.environ.get("PATH", "").split(os.pathsep):
            for name in os.listdir(d) if d and os.path.isdir(d) else []:
                link = os.path.join(self.bare_path, name)
                if name != "parvel" and not os.path.lexists(link):
                    os.symlink(os.path.join(d, name), link)
        # parvel on this PATH counts its runs in calls.log.
        self.bin = os.path.join(self.work, "bin")
        os.mkdir(self.bin)
        self.calls = os.path.join(self.work, "calls.log")
        write(os.path.join(self.bin, "parvel"),
              "#!/bin/sh\necho run >> '%s'\nexec '%s' \"$@\"\n" % (self.calls, parvel))
        os.chmod(os.path.join(self.bin, "parvel"), 0o755)

    def runs(self):
        """parvel's runs through PATH since the last call."""
        count = len(read(self.calls).splitlines())
        write(self.calls, b"")
        return count

    def folder(self, name, files):
        path = os.path.join(self.work, name)
        os.makedirs(path)
        for file, data in files.items():
            write(os.path.join(path, file), data)
        return path

    def convert(self, chart, numbered):
        run = subprocess.run([self.parvel] + (["-n"] if numbered else []), input=chart,
                             capture_output=True, check=True)
        return run.stdout

    def compile(self, folder, doc, shell=None, with_parvel=True, engine="pdflatex",
                halt=True):
        """shell: True -shell-escape, False -no-shell-escape, None the default
        (restricted). Returns (exit status, log text, PDF text or None)."""
        path = (self.bin + os.pathsep if with_parvel else "") + self.bare_path
        env = dict(os.environ, PATH=path, TEXINPUTS=(os.environ.get("PARVEL_STY_DIR") or os.path.join(self.source, "latex")) + "//:")
        flags = {True: ["-shell-escape"], False: ["-no-shell-escape"], None: []}[shell]
        run = subprocess.run(
            [engine] + (["-halt-on-error"] if halt else []) + ["-interaction=nonstopmode"]
            + flags + [doc + ".tex"],
            cwd=folder, env=env, stdin=subprocess.DEVNULL, capture_output=True)
        log = read(os.path.join(folder, doc + ".log")).decode("latin-1")
        pdf = os.path.join(folder, doc + ".pdf")
        text = None
        if run.returncode == 0 and os.path.exists(pdf):
            text = subprocess.run(["pdftotext", "-raw", "-enc", "UTF-8", pdf, "-"],
                                  capture_output=True, check=True).stdout.decode()
            # Blanks left out: "First\_\,A" reads as "First_ A".
            text = "".join(text.split())
        return run.returncode, log, text

    def compiled(self, what, folder, doc, **kw):
        status, log, text = self.compile(folder, doc, **kw)
        if status != 0 or text is None:
            errors = [line for line in log.splitlines() if line.startswith("!")]
            fail("%s: exit %d, %s" % (what, status, errors[:3]))
            return None
        return text


def write(path, data):
    with open(path, "wb") as f:
        f.write(data.encode() if isinstance(data, str) else data)


def read(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError:
        return b""


def md5(data):
    return hashlib.md5(data).hexdigest()


def document(body, preamble=""):
    return "\n".join(["\\documentclass{article}", "\\usepackage[T1]{fontenc}",
                      "\\usepackage{parvel}", preamble, "\\pagestyle{empty}",
                      "\\begin{document}", body, "\\end{document}", ""])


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
    first = env.compiled("first run with -shell-escape", a, "doc", shell=True)
    check(env.runs() == 3, "first run: parvel runs once a chart")
    again = env.compiled("second run with -shell-escape", a, "doc", shell=True)
    check(env.runs() == 0 and again == first,
          "second run with -shell-escape: nothing converted again, the same PDF text")
    want = {md5(ONE) + "-n.tex": env.convert(ONE, True),
            md5(TWO) + ".tex": env.convert(TWO, False),
            md5(MSC_BODY.encode()) + ".tex": env.convert(MSC_BODY.encode(), False)}
    check(cache_files(a) == sorted(want),
          "first run: the cache holds one file a chart, named by its MD5: %s"
          % cache_files(a))
    for name, data in want.items():
        check(read(os.path.join(a, CACHE, name)) == data,
              "first run: %s holds exactly what parvel writes" % name)
    if first is not None:
        check("Second_B" in first and "processP;2" in first,
              "first run: the PDF shows both charts, the first numbered")

    # Only the document, the charts and the cache folder; no parvel.
    b = os.path.join(env.work, "b")
    os.makedirs(b)
    for name in ("one.msc", "two.msc", "doc.tex"):
        shutil.copy(os.path.join(a, name), b)
    shutil.copytree(os.path.join(a, CACHE), os.path.join(b, CACHE))
    check(shutil.which("parvel", path=env.bare_path) is None, "parvel is absent from PATH")
    for shell, mode in ((False, "-no-shell-escape"), (None, "restricted shell escape")):
        text = env.compiled("cached run, " + mode, b, "doc", shell=shell, with_parvel=False)
        if text is not None and first is not None:
            check(text == first, "cached run, %s, no parvel: the same PDF text" % mode)

    # The same charts in the other order, each with the other's options.
    write(os.path.join(b, "swap.tex"),
          document("\\parvelchart[numbers=none]{one.msc}\n\n\\parvelchart{two.msc}\n"))
    write(os.path.join(b, "swapped.tex"), charts_doc("two.msc", "one.msc"))
    write(os.path.join(b, "order.tex"), charts_doc("one.msc", "two.msc"))
    # one.msc without numbers and two.msc with them are not cached yet.
    status, log, _ = env.compile(b, "swap", shell=False, with_parvel=False)
    check(status != 0 and "is not in the cache" in message(log),
          "options belong to the cache name: other options need a conversion")
    env.compiled("swapped, converted", b, "swapped", shell=True)
    order = env.compiled("in order", b, "order", shell=False, with_parvel=False)
    swapped = env.compiled("swapped", b, "swapped", shell=False, with_parvel=False)
    if order and swapped:
        o1, o2 = order.find("First_A"), order.find("Second_B")
        s1, s2 = swapped.find("First_A"), swapped.find("Second_B")
        check(0 <= o1 < o2 and 0 <= s2 < s1, "charts swapped in the document swap on the page")
        check("Second_BfromA;2" in swapped and "processP;2" not in swapped
              and "processP;2" in order,
              "the numbers follow each chart's own options after the swap")

    # An edited chart is converted again; the stale file stays, harmless.
    edited = TWO.replace(b"Second_B", b"Edited_C")
    write(os.path.join(a, "two.msc"), edited)
    env.runs()
    text = env.compiled("edited chart", a, "doc", shell=True)
    check(env.runs() == 1, "edited chart: parvel runs for that chart only")
    check(md5(edited) + ".tex" in cache_files(a) and md5(TWO) + ".tex" in cache_files(a),
          "edited chart: converted into a new cache file, the old one left")
    if text is not None:
        check("Edited_C" in text and "Second_B" not in text,
              "edited chart: the PDF shows the new text only")
    check(not [f for f in cache_files(a) if f.endswith(".tmp")], "no temporary file is left")


def check_errors(env):
    """An uncached chart without shell escape, a failing parvel, a missing
    chart and a name TeX cannot open each stop with their message."""
    new = b"msc fresh;\n  inst Fresh_X;\nendmsc;\n"
    name = md5(new) + "-n.tex"
    c = env.folder("c", {"new.msc": new, "doc.tex": document("\\parvelchart{new.msc}\n")})
    for shell, mode in ((False, "shell escape is off"), (None, "shell escape is restricted")):
        status, log, _ = env.compile(c, "doc", shell=shell)
        text = message(log)
        check(status != 0 and "Chart 'new.msc' is not in the cache" in text and mode in text,
              "uncached chart, %s: stops with the message" % mode)
        check("%s/%s is missing" % (CACHE, name) in text and "-shell-escape" in text,
              "uncached chart, %s: the message names the cache file and -shell-escape" % mode)
    # The script the message names, run by hand, fills the cache.
    script = re.search(r"convert it by hand: sh '([^']*)'", message(log))
    if check(script is not None and script.group(1) == "doc-parvel.sh",
             "the message names the script to run by hand"):
        subprocess.run(["sh", script.group(1)], cwd=c, check=True,
                       env=dict(os.environ, PATH=env.bin + os.pathsep + env.bare_path))
        check(read(os.path.join(c, CACHE, name)) == env.convert(new, True),
              "the command run by hand writes the cache file parvel would")
        text = env.compiled("after the hand-run command", c, "doc", shell=False,
                            with_parvel=False)
        check(text is not None and "Fresh_X" in text,
              "after the hand-run command the document compiles without shell escape")

    # Where the run goes on after errors, the script gathers every chart.
    other = b"msc other;\n"
    write(os.path.join(c, "other.msc"), other)
    write(os.path.join(c, "two.tex"), document(
        "\\parvelchart{other.msc}\n\\parvelchart[numbers=none]{new.msc}\n"))
    env.compile(c, "two", shell=False, halt=False)
    subprocess.run(["sh", "two-parvel.sh"], cwd=c, check=True,
                   env=dict(os.environ, PATH=env.bin + os.pathsep + env.bare_path))
    check(read(os.path.join(c, CACHE, md5(other) + "-n.tex")) == env.convert(other, True)
          and read(os.path.join(c, CACHE, md5(new) + ".tex")) == env.convert(new, False),
          "the script of a run that went on after errors converts every missing chart")

    # parvel that fails half-way, or is not there: nothing lands in the cache.
    fake = os.path.join(env.work, "half-parvel")
    write(fake, "#!/bin/sh\necho '{\\bf msc} half'\nexit 2\n")
    os.chmod(fake, 0o755)
    d = env.folder("d", {"new.msc": new})
    for program, what in ((fake, "a parvel that fails"),
                          (os.path.join(env.work, "none", "parvel"), "a missing parvel")):
        write(os.path.join(d, "doc.tex"),
              document("\\parvelchart[program=%s]{new.msc}\n" % program))
        status, log, _ = env.compile(d, "doc", shell=True)
        check(status != 0 and "failed on it" in message(log),
              "%s: stops with the message" % what)
        check(cache_files(d) == [], "%s: no file, whole or half, in the cache" % what)

    for chart, words in (("absent.msc", "Chart file 'absent.msc' not found"),
                         ('a"b.msc', "holds a double quote"),
                         ("${HOME}.msc", "file search would expand")):
        write(os.path.join(d, "doc.tex"), document("\\parvelchart{%s}\n" % chart))
        status, log, _ = env.compile(d, "doc", shell=True)
        check(status != 0 and words in message(log), "chart %s: %s" % (chart, words))


# Names the shell would take apart; each must reach parvel as one file.
HOSTILE = [
    "semi;touch MARK1.msc",
    "$(touch MARK2).msc",
    "`touch MARK3`.msc",
    "two words.msc",
    "it's.msc",
    "q' ;touch MARK4; '.msc",
    "-n.msc",
]


def check_hostile(env):
    """Hostile chart names, cache folder, program path and job name run
    nothing but the conversion: a marker file that must not appear proves it."""
    files = {}
    body = []
    for i, name in enumerate(HOSTILE):
        chart = ("msc hostile%d;\n  inst Name_%d;\nendmsc;\n" % (i, i)).encode()
        files[name] = chart
        body.append("\\parvelchart[numbers=none]{%s}\n" % name)
    bindir = "bin;touch MARK5 $(touch MARK6)"
    program = os.path.join(env.work, "h", bindir, "parvel")
    cache = "cache $(touch MARK7);touch MARK8"
    body.append("\\parvelchart[numbers=none,program=%s,cache=%s]{%s}\n"
                % (program, cache, HOSTILE[0]))
    body.append("\\begin{parvelmsc}[numbers=none]\nmsc inline;\n\\end{parvelmsc}\n")
    job = "job;touch MARK9"
    h = env.folder("h", dict(files, **{job + ".tex": document("\n".join(body))}))
    os.makedirs(os.path.join(h, bindir))
    os.symlink(env.parvel, program)
    status, log, text = env.compile(h, job, shell=True)
    if not check(status == 0 and text is not None, "hostile names compile"):
        print(message(log))
    markers = [os.path.join(root, f) for root, _, names in os.walk(env.work)
               for f in names if f.startswith("MARK")]
    check(markers == [], "hostile names ran nothing else (markers: %s)" % markers)
    for i, name in enumerate(HOSTILE):
        check(read(os.path.join(h, CACHE, md5(files[name]) + ".tex"))
              == env.convert(files[name], False), "%r is converted as one file" % name)
        check(text is not None and ("Name_%d" % i) in text, "%r is typeset" % name)
    check(read(os.path.join(h, cache, md5(files[HOSTILE[0]]) + ".tex"))
          == env.convert(files[HOSTILE[0]], False),
          "a hostile program path and cache folder are used as given")
    check(read(os.path.join(h, CACHE, md5(b"msc inline;\n") + ".tex"))
          == env.convert(b"msc inline;\n", False),
          "parvelmsc under a hostile job name is converted")


# What follows \\begin{parvelmsc}, the chart's text, and whether it is numbered.
ENVIRONMENTS = [
    ("[numbers=none]", MSC_BODY, False),
    ("", "% a first line that TeX would take for a comment\nmsc a;\n", True),
    ("", "[b] msc b; /* a first line that looks like keys */\n", True),
    (" [numbers=none]", "msc c;\tx;\n", False),
    ("[numbers=none,\n  keywords=\\itshape]", "msc d;\n", False),
]


def check_engines(env):
    """pdflatex, xelatex and lualatex: the environment's text reaches parvel
    byte for byte, and the cached run needs neither shell escape nor parvel."""
    body = "\\parvelchart{one.msc}\n\n" + "".join(
        "\\begin{parvelmsc}%s\n%s\\end{parvelmsc}\n\n" % (keys, text)
        for keys, text, _ in ENVIRONMENTS)
    want = {env.convert(ONE, True)} | {env.convert(text.encode(), numbered)
                                       for _, text, numbered in ENVIRONMENTS}
    engines = [e for e in ("pdflatex", "xelatex", "lualatex") if shutil.which(e)]
    if os.environ.get("CI") == "true" and len(engines) < 3:
        fail("engines missing: only %s" % engines)

    def run(engine):
        doc = document(body) if engine == "pdflatex" else document(body).replace(
            "\\usepackage[T1]{fontenc}", "")
        f = env.folder(engine, {"one.msc": ONE, "doc.tex": doc})
        first = env.compile(f, "doc", shell=True, engine=engine)
        got = {read(os.path.join(f, CACHE, n)) for n in cache_files(f)}
        # The second run starts afresh: of the first, only the cache is left.
        for made in ("doc.aux", "doc.log", "doc.pdf"):
            if os.path.exists(os.path.join(f, made)):
                os.remove(os.path.join(f, made))
        second = env.compile(f, "doc", shell=False, with_parvel=False, engine=engine)
        return engine, first, second, got

    with concurrent.futures.ThreadPoolExecutor(3) as pool:
        for engine, first, second, got in pool.map(run, engines):
            if not check(first[0] == 0 and second[0] == 0, engine + ": both runs compile"):
                print(message(first[1]), message(second[1]))
                continue
            check(got == want, engine + ": the cache holds exactly parvel's output "
                  "for the chart file and for the environment's text")
            check(first[2] == second[2] and "Hello" in first[2] and "body" in first[2],
                  engine + ": the cached run gives the same PDF text")


CHECKS = {"cache": check_cache, "errors": check_errors, "hostile": check_hostile,
          "engines": check_engines}


def main():
    return run_check(__doc__, CHECKS, ["pdflatex", "pdftotext", "kpsewhich"],
                     ["fancyvrb.sty", "t1enc.def"], Env)


if __name__ == "__main__":
    sys.exit(main())
