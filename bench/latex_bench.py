#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""What typesetting a chart costs in each TeX engine, against verbatim.

    latex_bench.py --build DIR [--rounds N] [--lines SMALL,LARGE]
                   [--charts N] [--engines "pdflatex lualatex xelatex"]
                   [--work DIR] [--results MD]...

DIR is a build of the project (DIR/parvel and the stamped package in
DIR/latex). Two measures, each run in every engine:

- per line: one chart of SMALL and of LARGE lines (default 5000 and 50000)
  of the benchmark's chart text (gen_corpus.py), set by \\parvelinput from
  parvel's output without and with -n, and the same text in the LaTeX
  verbatim environment; the cost per 1,000 lines is the difference of the
  two sizes' times over the difference of their lines, so that the
  engine's start and the fonts' loading drop out;
- per document: N small charts (the sample chart under N names) five ways:
  \\parvelinput of parvel -n's output (pre-converted), \\parvelchart on
  its first run (the cache empty, restricted shell escape with parvel-tex
  listed in shell_escape_commands, convert=each: one process a chart),
  \\parvelchart from a warm cache with
  the .aux of the run before and without it, and the same charts as
  parvelmsc environments in the document from a warm cache; beside them
  verbatim, and where installed listings and minted from its warm cache
  (minted needs shell escape and pygmentize).

Times are CPU time (user and system) of the engine and of the processes it
starts. Every variant runs once a round, the rounds in shuffled order; the
figures are medians of 5 rounds (--rounds), the ratios medians of each
round's ratio (so that a slow stretch of a shared machine counts in both
of them). The PDF bytes a line that the text layer costs (the ActualText
marks) are the difference to the same chart with the marks left out. The
section ends with the goals, each met or not; it goes to standard output
and replaces its own part of each --results file (between its two marks,
appended if they are missing).
"""

import argparse
import datetime
import os
import platform
import random
import re
import shutil
import statistics
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True  # no __pycache__ left in the tree
sys.path.insert(0, os.path.join(HERE, "..", "scripts"))
import keywords  # noqa: E402  (scripts/keywords.py)

BEGIN_MARK = "<!-- latex_bench.py writes from here -->"
END_MARK = "<!-- latex_bench.py writes up to here -->"
# Fixed, so that two runs give the same PDF bytes.
EPOCH = "1767225600"

# pdfTeX has no glyph for the arrow the corpus holds; its verbatim and
# parvel both take it from math.
PREAMBLE = r"""\documentclass{article}
\usepackage{iftex}
\ifpdftex
  \usepackage[T1]{fontenc}
  \DeclareUnicodeCharacter{2192}{\ensuremath{\rightarrow}}
\fi
\pdfvariable{suppressoptionalinfo}
"""
# \pdfvariable is LuaTeX's; the others get their own form of it below.
PDFINFO = {
    "pdflatex": "\\pdfinfoomitdate=1 \\pdftrailerid{} \\pdfsuppressptexinfo=-1\n",
    "lualatex": "\\pdfvariable suppressoptionalinfo 1023 \\pdfvariable trailerid{}\n",
    "xelatex": "",
}
# The text layer left out: the span macros do nothing.
NO_ACTUAL = r"""\makeatletter
\def\parvel@beginactual#1{}\let\parvel@endactual\relax
\makeatother
"""


# The document's variants in the table.
PRE, FIRST, CACHED, FRESH, MSC, MINTED = (
    "pre-converted", "first run", "cached", "cached, no `.aux`", "`parvelmsc`, cached",
    "minted, cached")
# At most these multiples of verbatim's time a line: without and with -n.
LINE_GOALS = {"pdflatex": (1.3, 1.6), "xelatex": (1.3, 1.6), "lualatex": (2.0, 2.5)}


def preamble(engine):
    return PREAMBLE.replace("\\pdfvariable{suppressoptionalinfo}\n", PDFINFO[engine])


def document(engine, body, extra=""):
    return preamble(engine) + extra + "\\begin{document}\n" + body + "\\end{document}\n"


def write(path, text):
    with open(path, "w", encoding="utf-8", newline="") as f:
        f.write(text)


def convert(parvel, src, dst, numbers):
    with open(src, "rb") as fin, open(dst, "wb") as fout:
        subprocess.run([parvel] + (["-n"] if numbers else []), stdin=fin, stdout=fout,
                       check=True)


class Job:
    """One document compiled by one engine, timed once a round."""

    # shell: True (-shell-escape), False (-no-shell-escape) or "restricted";
    # fresh: a folder or file removed before each run.
    def __init__(self, engine, name, shell=False, fresh=None):
        self.engine = engine
        self.name = name
        self.shell = shell
        self.fresh = fresh
        self.times = []

    def argv(self, shell=None):
        shell = self.shell if shell is None else shell
        flag = {True: "-shell-escape", False: "-no-shell-escape",
                "restricted": "-shell-restricted"}[shell]
        return [self.engine, "-interaction=batchmode", "-halt-on-error", flag,
                self.name + ".tex"]


def run(job, work, env, shell=None):
    gone = job.fresh and os.path.join(work, job.fresh)
    if gone and os.path.isdir(gone):
        shutil.rmtree(gone)
    elif gone and os.path.exists(gone):
        os.remove(gone)
    # CPU time, user and system, of the engine and of every process it ran
    # (wait4 counts those it waited for): other jobs on a shared machine
    # change it far less than the wall time.
    p = subprocess.Popen(job.argv(shell), cwd=work, env=env, stdout=subprocess.DEVNULL,
                         stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(p.pid, 0)
    p.returncode = os.waitstatus_to_exitcode(status)
    seconds = usage.ru_utime + usage.ru_stime
    if p.returncode != 0:
        log = os.path.join(work, job.name + ".log")
        tail = open(log, errors="replace").read()[-2000:] if os.path.exists(log) else ""
        sys.exit("latex_bench: %s %s.tex failed\n%s" % (job.engine, job.name, tail))
    return seconds


def median(values):
    return statistics.median(values)


def tool_version(argv):
    try:
        out = subprocess.run(argv, capture_output=True, text=True).stdout
    except OSError:
        return "?"
    return out.splitlines()[0].strip() if out else "?"


def machine_note():
    cpu = "?"
    try:
        for line in open("/proc/cpuinfo"):
            if line.startswith("model name"):
                cpu = line.split(":", 1)[1].strip()
                break
    except OSError:
        pass
    load = os.getloadavg()[0] if hasattr(os, "getloadavg") else 0
    return "%s, %d cores, load %.1f at the start" % (cpu, os.cpu_count() or 0, load)


def listings_language():
    words = ",".join(keywords.keywords())
    return ("\\usepackage{listings}\n\\lstdefinelanguage{msc}{morekeywords={%s},"
            "morecomment=[s]{/*}{*/},morestring=[b]',sensitive=true}\n"
            "\\lstset{language=msc,columns=fullflexible,keepspaces,numbers=left,"
            "numberstyle=\\footnotesize,tabsize=8}\n" % words)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--build", required=True)
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--lines", default="5000,50000", metavar="SMALL,LARGE")
    ap.add_argument("--charts", type=int, default=100)
    ap.add_argument("--engines", default="pdflatex lualatex xelatex")
    ap.add_argument("--work")
    ap.add_argument("--results", action="append", default=[], metavar="MD")
    args = ap.parse_args()

    build = os.path.abspath(args.build)
    parvel = os.path.join(build, "parvel")
    latex = os.path.join(build, "latex")
    if not os.access(parvel, os.X_OK) or not os.path.exists(os.path.join(latex, "parvel.sty")):
        sys.exit("latex_bench: no %s or %s/parvel.sty: build first" % (parvel, latex))
    small, large = (int(x) for x in args.lines.split(","))
    work = os.path.abspath(args.work or os.path.join(build, "latex-bench"))
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(os.path.join(work, "charts"))

    engines = [e for e in args.engines.split() if shutil.which(e)]
    missing = [e for e in args.engines.split() if e not in engines]
    if not engines:
        sys.exit("latex_bench: none of %s installed" % args.engines)
    kpse = shutil.which("kpsewhich")

    def have(sty):
        return bool(kpse) and subprocess.run([kpse, sty], capture_output=True).returncode == 0

    # The distribution's pygmentize first, ahead of per-user shims.
    path = os.pathsep.join(["/usr/bin", build, os.environ.get("PATH", "")])
    pygmentize = shutil.which("pygmentize", path=path)
    has_listings = have("listings.sty")
    has_minted = have("minted.sty") and pygmentize is not None

    if not os.access(os.path.join(build, "parvel-tex"), os.X_OK):
        sys.exit("latex_bench: no %s/parvel-tex: build first" % build)
    listed = ""
    if kpse:
        listed = subprocess.run([kpse, "-var-value", "shell_escape_commands"],
                                capture_output=True, text=True).stdout.strip()
    listed = (listed + "," if listed and not listed.endswith(",") else listed) + "parvel-tex"
    env = dict(os.environ, TEXINPUTS=latex + "//:", SOURCE_DATE_EPOCH=EPOCH,
               FORCE_SOURCE_DATE="1", PATH=path, shell_escape_commands=listed)

    # The chart text: the first LARGE lines of the corpus, and its first SMALL.
    corpus = os.path.join(work, "corpus.msc")
    size = 4 << 20
    while True:
        subprocess.run([sys.executable, os.path.join(HERE, "gen_corpus.py"), str(size), corpus],
                       check=True)
        with open(corpus, "rb") as f:
            lines = f.read().split(b"\n")
        if len(lines) > large:
            break
        size *= 2
    for n in (small, large):
        msc = os.path.join(work, "lines-%d.msc" % n)
        with open(msc, "wb") as f:
            f.write(b"\n".join(lines[:n]) + b"\n")
        convert(parvel, msc, os.path.join(work, "lines-%d.tex" % n), False)
        convert(parvel, msc, os.path.join(work, "lines-%d-n.tex" % n), True)

    sample = open(os.path.join(HERE, "..", "examples", "chart.msc"), "rb").read()
    sample_body = sample.split(b"\n", 1)[1]
    msc_envs = ""  # the same charts as parvelmsc environments
    for i in range(1, args.charts + 1):
        msc = os.path.join(work, "charts", "c%d.msc" % i)
        chart = b"msc bench_%d;\n" % i + sample_body
        with open(msc, "wb") as f:
            f.write(chart)
        convert(parvel, msc, os.path.join(work, "charts", "c%d.tex" % i), True)
        msc_envs += "\\begin{parvelmsc}\n" + chart.decode("utf-8") + "\\end{parvelmsc}\n"

    jobs = []  # timed every round
    per_line = {}  # (engine, variant, lines) -> Job
    per_doc = {}  # (engine, variant) -> Job
    sizes = {}  # (engine, variant) -> (PDF with the text layer, without)

    def charts_body(pattern):
        return "".join(pattern.replace("@", str(i)) + "\n" for i in range(1, args.charts + 1))

    for engine in engines:
        for n in (small, large):
            text = open(os.path.join(work, "lines-%d.msc" % n), encoding="utf-8",
                        newline="").read()
            for variant, body in (
                    ("verbatim", "\\begin{verbatim}\n" + text + "\\end{verbatim}\n"),
                    ("parvel", "\\parvelinput{lines-%d.tex}\n" % n),
                    ("parvel -n", "\\parvelinput{lines-%d-n.tex}\n" % n)):
                name = "%s-%s-%d" % (engine, variant.replace(" ", ""), n)
                extra = "" if variant == "verbatim" else "\\usepackage{parvel}\n"
                write(os.path.join(work, name + ".tex"), document(engine, body, extra))
                per_line[engine, variant, n] = Job(engine, name)
                jobs.append(per_line[engine, variant, n])
                if n == small and variant != "verbatim":
                    # Not timed: the PDF without ActualText, for its size.
                    write(os.path.join(work, name + "-plain.tex"),
                          document(engine, body, extra + NO_ACTUAL))

        # (variant, preamble, body, shell escape, folder emptied before each run)
        first_cache = "first-cache-" + engine
        docs = [(PRE, "\\usepackage{parvel}\n", charts_body("\\parvelinput{charts/c@.tex}"),
                 False, None),
                (FIRST, "\\usepackage[cache=%s,convert=each]{parvel}\n" % first_cache,
                 charts_body("\\parvelchart{charts/c@.msc}"), "restricted", first_cache),
                (CACHED, "\\usepackage{parvel}\n", charts_body("\\parvelchart{charts/c@.msc}"),
                 False, None),
                # Without the .aux of the run before, which remembers the
                # cache files checked: every one is checked again.
                (FRESH, "\\usepackage{parvel}\n", charts_body("\\parvelchart{charts/c@.msc}"),
                 False, "%s-doc-cachednoaux.aux" % engine),
                (MSC, "\\usepackage{parvel}\n", msc_envs, False, None),
                ("verbatim", "\\usepackage{verbatim}\n",
                 charts_body("\\verbatiminput{charts/c@.msc}"), False, None)]
        if has_listings:
            docs.append(("listings", listings_language(),
                         charts_body("\\lstinputlisting{charts/c@.msc}"), False, None))
        if has_minted:
            docs.append((MINTED, "\\usepackage{minted}\n\\setminted{linenos,tabsize=8}\n",
                         charts_body("\\inputminted{c}{charts/c@.msc}"), True, None))
        for variant, extra, body, shell, fresh in docs if args.charts else []:
            name = "%s-doc-%s" % (engine, re.sub(r"[^a-z]+", "", variant))
            write(os.path.join(work, name + ".tex"), document(engine, body, extra))
            per_doc[engine, variant] = Job(engine, name, shell, fresh)
            jobs.append(per_doc[engine, variant])

    # Untimed: fill parvel's and minted's caches (parvel converts through
    # shell escape here), and measure the PDFs.
    for job in per_doc.values():
        run(job, work, env, shell=job.shell or True)
    for engine in engines:
        for variant in ("parvel", "parvel -n"):
            job = per_line[engine, variant, small]
            plain = Job(engine, job.name + "-plain")
            run(plain, work, env)
            run(job, work, env)
            sizes[engine, variant] = tuple(
                os.path.getsize(os.path.join(work, j.name + ".pdf")) for j in (job, plain))

    started = datetime.datetime.now(datetime.timezone.utc)
    note = machine_note()
    rng = random.Random(22)
    for r in range(args.rounds):
        order = jobs[:]
        rng.shuffle(order)
        for job in order:
            job.times.append(run(job, work, env))
        print("latex_bench: round %d of %d done" % (r + 1, args.rounds), file=sys.stderr)

    def slopes(engine, variant):
        """Seconds a 1,000 lines, each round's."""
        small_t, large_t = (per_line[engine, variant, n].times for n in (small, large))
        return [(b - a) / (large - small) * 1000 for a, b in zip(small_t, large_t)]

    def ratio(a, b):
        """The median of each round's a / b."""
        return median([x / y for x, y in zip(a, b)])

    out = []
    out.append(BEGIN_MARK)
    out.append("## Typesetting: the cost of a line and of a document\n")
    out.append("`make bench` runs `bench/latex_bench.py --build build-bench`, which writes this "
               "section (`python3 bench/latex_bench.py --help`). %s UTC, %s; CPU time (user and system) of the engine and the "
               "processes it starts, median of %d rounds, every variant once a round in shuffled order, on a machine "
               "shared with other jobs; each ratio of whole runs is the median of the ratios within a round."
               % (started.strftime("%Y-%m-%d %H:%M"), note, args.rounds))
    out.append("")
    for engine in engines:
        out.append("- %s: %s" % (engine, tool_version([engine, "--version"])))
    if missing:
        out.append("- not installed, left out: " + ", ".join(missing))
    out.append("")
    out.append("### Per line\n")
    out.append("One chart of %d and of %d lines of `gen_corpus.py`'s chart text; seconds a "
               "1,000 lines, from the difference of the two, and its ratio to verbatim's. "
               "The text layer: PDF bytes a line that the ActualText marks add (the same "
               "%d-line chart with them left out)." % (small, large, small))
    out.append("")
    out.append("| engine | verbatim | parvel | × | parvel -n | × | text layer, parvel | "
               "text layer, -n | %d lines with -n |" % large)
    out.append("|---|---:|---:|---:|---:|---:|---:|---:|---:|")
    goals = []  # (goal, met)
    for engine in engines:
        v, p, pn = (slopes(engine, k) for k in ("verbatim", "parvel", "parvel -n"))
        layer = [(sizes[engine, k][0] - sizes[engine, k][1]) / small
                 for k in ("parvel", "parvel -n")]
        # (A slope is a difference of two times: the ratio of the medians,
        # steadier than each round's.)
        x, xn = median(p) / median(v), median(pn) / median(v)
        out.append("| %s | %.3f s | %.3f s | %.2f | %.3f s | %.2f | %.1f B | %.1f B | %.2f s |" % (
            engine, median(v), median(p), x, median(pn), xn, layer[0], layer[1],
            median(per_line[engine, "parvel -n", large].times)))
        most, most_n = LINE_GOALS.get(engine, LINE_GOALS["pdflatex"])
        goals.append(("%s, a line: at most %.1f× verbatim, %.2f" % (engine, most, x), x <= most))
        goals.append(("%s, a line with -n: at most %.1f× verbatim, %.2f" % (engine, most_n, xn),
                      xn <= most_n))
    out.append("")
    if args.charts:
        out.append("### A document of %d charts\n" % args.charts)
        out.append("The sample chart (`examples/chart.msc`, %d lines) under %d names, each on its "
                   "own; whole runs in seconds. Pre-converted: `\\parvelinput` of `parvel -n`'s "
                   "output; first run: `\\parvelchart`, its cache empty, restricted shell escape "
                   "with `parvel-tex` listed in `shell_escape_commands` (%d conversions); cached: "
                   "the same with every chart in the cache, no shell escape, the `.aux` of the run "
                   "before there, which remembers the cache files already checked; cached, no "
                   "`.aux`: the same without it, every cache file checked; `parvelmsc`: the "
                   "charts in the document, cached. parvel, listings and minted number the lines; "
                   "listings knows the chart keywords, minted (its cache warm, shell escape) sets "
                   "the charts as C."
                   % (sample.count(b"\n"), args.charts, args.charts))
        out.append("")
        variants = []
        for engine in engines:
            for (e, v) in per_doc:
                if e == engine and v not in variants:
                    variants.append(v)
        out.append("| engine | " + " | ".join(variants) +
                   " | first / pre-converted | cached / pre-converted | no `.aux` / pre-converted"
                   " | cached / minted |")
        out.append("|---|" + "---:|" * (len(variants) + 4))
        for engine in engines:
            cells = []
            for v in variants:
                job = per_doc.get((engine, v))
                cells.append("%.2f s" % median(job.times) if job else "")
            times = {v: per_doc[engine, v].times for v in (PRE, FIRST, CACHED, FRESH)}
            cached = ratio(times[CACHED], times[PRE])
            cells.append("%.2f" % ratio(times[FIRST], times[PRE]))
            cells.append("%.2f" % cached)
            cells.append("%.2f" % ratio(times[FRESH], times[PRE]))
            goals.append(("%s, cached: at most 1.05× pre-converted, %.2f" % (engine, cached),
                          cached <= 1.05))
            if (engine, MINTED) in per_doc:
                m = ratio(times[CACHED], per_doc[engine, MINTED].times)
                cells.append("%.2f" % m)
                goals.append(("%s, cached: faster than minted's warm run, %.2f of its time"
                              % (engine, m), m < 1))
            else:
                cells.append("")
            out.append("| %s | %s |" % (engine, " | ".join(cells)))
        out.append("")
    out.append("### Goals\n")
    for goal, met in goals:
        out.append("- %s: %s" % (goal, "met" if met else "**not met**"))
    out.append(END_MARK)
    section = "\n".join(out) + "\n"
    sys.stdout.write(section)

    for md in args.results:
        old = open(md, encoding="utf-8").read() if os.path.exists(md) else ""
        if BEGIN_MARK in old and END_MARK in old:
            head, rest = old.split(BEGIN_MARK, 1)
            tail = rest.split(END_MARK, 1)[1].lstrip("\n")
            new = head + section + ("\n" + tail if tail else "")
        else:
            new = old + ("\n" if old and not old.endswith("\n\n") else "") + section
        write(md, new)


if __name__ == "__main__":
    main()
