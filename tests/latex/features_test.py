#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Tests of what authors of listings expect from the package: part of a
chart and its numbers, highlighted lines, captions with a list of charts,
chart text inside a paragraph, environments of one's own and a framed chart.

Each check batches its cases into a few documents, compiled in parallel
with -halt-on-error (twice where references settle), and reads the PDF back
with pdftotext, pdfinfo and pdftoppm.

Usage: features_test.py CHECK PARVEL SOURCE_DIR
CHECK: lines, highlight, captions, inline, wrapped, captionpos, minus, gobble,
marks.
Exit status 77 (skipped) when a tool is missing; where CI=true, ctest's
wrapper tests/skip_or_fail.sh turns that into a failure.
"""

import concurrent.futures
import hashlib
import os
import re
import subprocess
import sys

from checks import Env, document, expect, fail, run_check
from latex_test import pdf_lines, read_ppm, split_at_markers, words_with_boxes


class FeatureEnv(Env):
    """Env with parvel and parvel-tex first on PATH, for \\parvelchart and
    \\parvelinline, and jobs that pass compile()'s keywords."""

    def __init__(self, parvel, source):
        super().__init__(parvel, source)
        self.bin = os.path.join(self.work, "bin")
        os.mkdir(self.bin)
        os.symlink(parvel, os.path.join(self.bin, "parvel"))
        # \parvelchart converts through parvel-tex, built beside parvel.
        os.symlink(os.path.join(os.path.dirname(parvel), "parvel-tex"),
                   os.path.join(self.bin, "parvel-tex"))

    def options(self, shell):
        return dict(flags=["-shell-escape"] if shell else [],
                    path=self.bin + os.pathsep + os.environ.get("PATH", ""))

    def run(self, name, body, engine="pdflatex", runs=1, shell=False):
        """Compiles name.tex runs times (shell escape if asked); returns
        (exit status, log)."""
        self.write(name + ".tex", body)
        return self.tex(self.work, name, engine, runs=runs, **self.options(shell))

    def built(self, name, body, shell=False, **kw):
        """The PDF of name.tex, or None after a failure (reported)."""
        return self.compile(name, body, **kw, **self.options(shell))

    def build_all(self, jobs):
        """jobs: {name: (body, keyword arguments of built())}; their PDFs."""
        with concurrent.futures.ThreadPoolExecutor(max(2, os.cpu_count() or 2)) as pool:
            futures = {n: pool.submit(self.built, n, b, **kw) for n, (b, kw) in jobs.items()}
            return {n: f.result() for n, f in futures.items()}


def ten_lines():
    return "".join("    in Line%d from A;\n" % k for k in range(1, 11)).encode()


def numbered(lines):
    """(text, number) of PDF lines that end in a number."""
    found = []
    for line in lines:
        m = re.fullmatch(r"(.*\S) (\d+)", line)
        found.append((m.group(1), int(m.group(2))) if m else (line, None))
    return found


def chart_lines(firsts, numbers):
    return [("in Line%d from A;" % k, n) for k, n in zip(firsts, numbers)]


# ---- lines ----

def check_lines(env):
    """firstline/lastline, linerange, firstnumber, stepnumber, on \\parvelinput
    and through the cache; bad values stop with an error naming the key."""
    chart = ten_lines()
    env.write("ten-n.chart.tex", env.convert(chart, ["-n"]))
    env.write("ten.msc", chart)
    env.write("three-n.chart.tex", env.convert(b"in A;\nin B;\nin C;\n", ["-n"]))
    cases = [
        ("[firstline=3,lastline=5]{ten-n.chart.tex}", chart_lines([3, 4, 5], [3, 4, 5])),
        ("[firstnumber=10]{three-n.chart.tex}",
         [("in A;", 10), ("in B;", 11), ("in C;", 12)]),
        ("[linerange={3-5,9-12}]{ten-n.chart.tex}",
         chart_lines([3, 4, 5, 9, 10], [3, 4, 5, 9, 10])),
        # Counted from firstnumber at the first line shown, gaps kept.
        ("[linerange={-2, 7-}, firstnumber=1, stepnumber=2]{ten-n.chart.tex}",
         chart_lines([1, 2, 7, 8, 9, 10], [None, 2, None, 8, None, 10])),
        ("[firstline=9,numbers=left]{ten-n.chart.tex}", chart_lines([9, 10], [9, 10])),
        # Nothing left: no line, no space, one warning naming the chart.
        ("[firstline=20]{ten-n.chart.tex}", []),
        ("[linerange={5-3}]{ten-n.chart.tex}", []),
        ("[lastline=2,numbers=none]{ten-n.chart.tex}", chart_lines([1, 2], [None, None])),
    ]
    body = "\n".join("MARK%d\n\n\\parvelinput%s\n" % (k, c) for k, (c, _) in enumerate(cases))
    # Through \parvelchart and its cache: the whole chart converted, part shown.
    body += "\nMARK%d\n\n\\parvelchart[firstline=2,lastline=3]{ten.msc}\n" % len(cases)
    cases.append(("\\parvelchart firstline=2,lastline=3", chart_lines([2, 3], [2, 3])))
    body += "\n\\parvelchart[firstline=11]{ten.msc}\n"
    bad = document("\\parvelset{firstline=0}\\parvelset{linerange={3-x}}"
                   "\\parvelset{firstnumber=ten}\\parvelset{stepnumber=-2}")
    # (Two runs, as latexmk makes them: a first run converts at its end.)
    pdfs = env.build_all({"lines": (document(body), {"shell": True, "runs": 2})})
    env.write("bad.tex", bad)
    run = subprocess.run(["pdflatex", "-interaction=nonstopmode", "bad.tex"], cwd=env.work,
                         capture_output=True, env=dict(os.environ, TEXINPUTS=env.sty_dir + "//:"))
    log = env.log("bad")
    wanted = ["firstline=0: use a positive", "linerange={3-x}: '3-x' is no line",
              "firstnumber=ten: use auto", "stepnumber=-2: use a positive"]
    missing = [w for w in wanted if w not in " ".join(log.split())]
    expect(run.returncode != 0 and not missing,
           "lines: bad firstline, linerange, firstnumber, stepnumber stop with errors naming them",
           "missing: %s" % missing)
    if not pdfs["lines"]:
        return
    warned = re.findall(r"No line of chart (\S+) is shown: (?:\(parvel\) )?it has (\d+) lines and (.*?)\.",
                        " ".join(env.log("lines").split()))
    expect(warned == [("ten-n.chart.tex", "10", "firstline=20"),
                      ("ten-n.chart.tex", "10", "linerange={5-3}"),
                      ("ten.msc", "10", "firstline=11")],
           "lines: a chart of which no line is shown warns once, naming it", "warnings %s" % warned)
    parts = split_at_markers(pdf_lines(pdfs["lines"]), len(cases))
    if parts is None:
        fail("lines: markers do not read back: %s" % pdf_lines(pdfs["lines"]))
        return
    for (case, want), got in zip(cases, parts):
        # numbers=left: each number reads back as a line of its own after its line.
        got = numbered(" ".join(got[k:k + 2]) for k in range(0, len(got), 2)) \
            if "left" in case else numbered(got)
        expect(got == want, "lines: %s shows %s" % (case, [n or t for t, n in want]),
               "reads %s" % got)


# ---- highlight ----

def light(rgb):
    return all(c > 235 for c in rgb)


def page_pixels(pdf, dpi=144):
    """The first page rendered: a function of (x, y) in bp to its RGB."""
    subprocess.run(["pdftoppm", "-r", str(dpi), "-f", "1", "-l", "1", "-singlefile", pdf,
                    pdf[:-4] + "-page"], check=True, capture_output=True)
    width, _, rgb = read_ppm(pdf[:-4] + "-page.ppm")

    def pixel(x, y):
        i = (int(y * dpi / 72) * width + int(x * dpi / 72)) * 3
        return tuple(rgb[i:i + 3])
    return pixel


def words_by_mark(pdf, env):
    """The words with their boxes between "MARK<k>" words, by marker."""
    words = words_with_boxes(pdf, env)
    marks = sorted((w[2], w[0]) for w in words if re.fullmatch(r"MARK\d", w[0]))
    parts = {}
    for k, (y, mark) in enumerate(marks):
        end = marks[k + 1][0] if k + 1 < len(marks) else 1e9
        parts[mark] = [w for w in words if y < w[2] < end]
    return parts


def check_highlight(env):
    """highlightlines={2,4-5} lays a background left of lines 2, 4 and 5 only,
    the text dark on it; under breaklines every row of the line and the gap
    between them; xcolor loaded by the key in the preamble, asked for in the
    document."""
    chart = b"".join(b"    in Line%d from A;\n" % k for k in range(1, 7))
    long_line = b"    " + b" ".join(b"word%d" % k for k in range(60)) + b";\n"
    env.write("six-n.chart.tex", env.convert(chart, ["-n"]))
    env.write("long.chart.tex", env.convert(b"    msc long;\n" + long_line + b"    endmsc;\n"))
    body = ("\\parvelinput{six-n.chart.tex}\n\n"
            "\\parvelinput[highlightlines={2}, breaklines]{long.chart.tex}\n")
    jobs = {
        # The key as package option: xcolor comes with it, at the end of the
        # preamble, unless the document loads it, with options of its own.
        "highlight": (document(body, package="highlightlines={2,4-5}").replace(
            "{parvel}", "{parvel}\n\\usepackage[dvipsnames]{xcolor}"), {}),
        "nocolor": (document("\\parvelinput[highlightlines=2]{six-n.chart.tex}"), {}),
    }
    status, log = env.run("nocolor", jobs.pop("nocolor")[0])
    expect(status != 0 and "needs the xcolor package" in log,
           "highlight: in the document without xcolor, an error asks for it")
    pdf = env.build_all(jobs)["highlight"]
    if not pdf:
        return
    pixel = page_pixels(pdf)
    words = words_with_boxes(pdf, env)
    lines = [w for w in words if re.fullmatch(r"Line\d", w[0])]
    margin = min(w[1] for w in words if w[0] == "in")
    # Half-way between the text column's edge and the indented text.
    left = margin - 20 + 8
    lit = [int(w[0][4:]) for w in lines if not light(pixel(left, (w[2] + w[4]) / 2))]
    expect(sorted(lit) == [2, 4, 5], "highlight: background left of lines 2, 4, 5 only",
           "left of lines %s" % lit)
    # A little beyond the text's edge, where text at column 0 begins.
    edge = [int(w[0][4:]) for w in lines if not light(pixel(margin - 20 - 1, (w[2] + w[4]) / 2))]
    expect(sorted(edge) == [2, 4, 5], "highlight: the background reaches past the text's left edge",
           "at the edge: lines %s" % edge)
    dark = sum(1 for w in lines if int(w[0][4:]) in (2, 4, 5)
               for x in range(int(w[1]), int(w[3])) for y in range(int(w[2]), int(w[4]))
               if sum(pixel(x, y)) < 300)
    expect(dark > 30, "highlight: the text of highlighted lines stays dark on the background",
           "%d dark pixels" % dark)
    rows = sorted({round(w[2]) for w in words if re.fullmatch(r"word\d+;?", w[0])})
    top, bottom = rows[0], max(w[4] for w in words if re.fullmatch(r"word\d+;?", w[0]))
    gaps = [y for y in range(int(top) + 1, int(bottom)) if light(pixel(left, y))]
    ends = [w for w in words if w[0] in ("long;", "endmsc;")]
    unlit = [w[0] for w in ends if not light(pixel(left, (w[2] + w[4]) / 2))]
    expect(len(rows) >= 2 and not gaps and not unlit,
           "highlight: breaklines: %d rows of the line on one background, its neighbours bare"
           % len(rows), "rows %s, light at %s, lit %s" % (rows, gaps[:5], unlit))


# ---- captions ----

CAPTIONS = r"""\listofcharts
\parvelinput[caption={First chart}, label=c:first]{two.chart.tex}
See REF-\ref{c:first} and REF-\ref{c:second}.
\parvelinput[caption={[Second]Second chart, movable}, label=c:second, float=h]{two.chart.tex}
"""


def check_captions(env):
    """Two captioned charts read "Chart 1: ..." and "Chart 2: ...", \\ref gives
    their numbers and \\listofcharts lists both with their pages, in article,
    scrartcl and memoir, with and without hyperref (links there); beside the
    float packages, a \\listofcharts defined first is kept, with one warning."""
    env.write("two.chart.tex", env.convert(b"msc two;\nendmsc;\n", ["-n"]))
    jobs = {}
    for cls in ("article", "scrartcl", "memoir"):
        for links in (False, True):
            name = cls + ("-hyperref" if links else "")
            pre = ("\\pdfcompresslevel=0 \\pdfobjcompresslevel=0\n"
                   "\\AddToHook{begindocument/before}{\\usepackage{hyperref}}") if links else ""
            jobs[name] = (document(CAPTIONS, pre, cls=cls), {"runs": 2})
    floats = ("\\usepackage{float}\\usepackage{caption}\\usepackage{newfloat}"
              "\\DeclareFloatingEnvironment[fileext=loc]{chart}")
    # float=H: in place, as the float package has it.
    jobs["floats"] = (document(CAPTIONS.replace("\\listofcharts", "\\listofparvelcharts")
                               .replace("float=h", "float=H") + "\\listofcharts", floats),
                      {"runs": 2})
    # beamer's captions name the type and leave the number out; its figures
    # do not float, nor does a floating chart (a float in a frame stopped
    # the run).
    jobs["beamer"] = (document("\\begin{frame}\\parvelinput[caption=In a frame]{two.chart.tex}"
                               "\\end{frame}\\begin{frame}\\parvelinput[caption=Floating,float]"
                               "{two.chart.tex}AFTER\\end{frame}\\begin{frame}"
                               "\\parvelinput[caption=Here,float=H]{two.chart.tex}\\end{frame}",
                               cls="beamer", fontenc=False), {})
    pdfs = env.build_all(jobs)
    beamer = pdfs.pop("beamer")
    if beamer:
        got = [line for line in pdf_lines(beamer) if line.startswith(("Chart", "AFTER"))]
        expect(got == ["Chart: In a frame", "Chart: Floating", "AFTER", "Chart: Here"],
               "captions: beamer: in place, float and float=H in frames, captions after their "
               "charts", "reads %s" % pdf_lines(beamer))
    for name, pdf in pdfs.items():
        if not pdf:
            continue
        text = " ".join(pdf_lines(pdf))
        wanted = ["Chart 1: First chart", "Chart 2: Second chart, movable", "REF-1 and REF-2"]
        missing = [w for w in wanted if w not in text]
        listed = re.search(r"List of Charts 1 First chart[ .]* 1 2 Second[ .]* 1", text)
        expect(not missing and listed, "captions: %s: two captions, references, the list" % name,
               "missing %s; reads %r" % (missing, text[:300]))
        if name.endswith("hyperref"):
            dests = subprocess.run(["pdfinfo", "-dests", pdf], capture_output=True,
                                   text=True).stdout
            with open(pdf, "rb") as f:
                links = len(re.findall(rb"/Subtype\s*/Link", f.read()))
            expect(dests.count("parvelchart.") >= 2 and links >= 4,
                   "captions: %s: the list and the references link to the charts" % name,
                   "%d links, dests %s" % (links, re.findall(r'"(\S+)"', dests)))
    if pdfs["floats"]:
        log = env.log("floats")
        warned = log.count("is defined by another")
        text = " ".join(pdf_lines(pdfs["floats"]))
        expect(warned == 1 and text.count("List of Charts") == 2
               and re.search(r"List of Charts 1 First chart", text),
               "captions: beside float, caption, newfloat's chart: one warning, "
               "\\listofparvelcharts lists", "%d warnings; %r" % (warned, text[:200]))


# ---- inline ----

INLINE = r"""Send \parvelinline{in Ping from A;} now.

Delimited: \parvelinline|a{b %c| end.

\begin{tabular}{|l|l|}
cell & \parvelinline[keywords=\itshape]{out x to B;}\\
\end{tabular}
"""


# Converted already: read again as characters, in a footnote too.
CONVERTED_TEXT = b"in x\\y 'q' \"r\" ~^ a-b {c} #%&_u \xc3\xa9;"
CONVERTED = r"""
Converted: \parvelinlineconverted{%s} and\footnote{\parvelset{keywords=\itshape}%%
\parvelinlineconverted{%s}.}

\MakeUppercase{up \parvelinlineconverted{%s}}
"""


def check_inline(env):
    """\\parvelinline in a sentence and a table cell, braces or a delimiter,
    converted through the cache; in a footnote it stops with an error.
    \\parvelinlineconverted in a sentence, a footnote, \\MakeUppercase."""
    tex = env.convert(CONVERTED_TEXT + b"\n").decode().rstrip("\n")
    # Last, text wider than the line, which the paragraph breaks.
    body = INLINE + CONVERTED % (tex, tex, tex) + "\n\nLong \\parvelinline{%s}.\n" % " ".join(
        "out Msg%d to B;" % k for k in range(40))
    jobs = {e: (document(body, fontenc=e == "pdflatex"), {"engine": e, "shell": True})
            for e in ("pdflatex", "lualatex", "xelatex")}
    pdfs = env.build_all(jobs)
    sum = hashlib.md5(b"in Ping from A;\n").hexdigest()
    cache = os.path.join(env.work, "parvel-cache", sum + "-f2.tex")
    try:
        with open(cache, "rb") as f:
            cached = f.read()
    except OSError:
        cached = None
    expect(cached == ("%% parvel-tex 2 %s\n" % sum).encode() + env.convert(b"in Ping from A;\n"),
           "inline: the text's conversion is in the cache, as parvel writes it")
    for engine, pdf in pdfs.items():
        if not pdf:
            continue
        lines = pdf_lines(pdf)
        text = CONVERTED_TEXT.decode()
        want = ["Send in Ping from A; now.", "Delimited: a{b %c end.", "cell out x to B;",
                "Converted: %s and1" % text, "UP %s" % text, "1%s." % text]
        # (The footnote ends the page, after the long text.)
        expect(lines[:5] == want[:5] and lines[-1] == want[5] and len(lines) > 6, "inline: %s: reads back in its sentences" % engine,
               "reads %s" % lines)
        warned = re.findall(r"Package parvel Warning: [^\n]*", env.log(engine))
        expect(not warned, "inline: %s: no warning of lines not shown or too wide" % engine,
               "warned %s" % warned)
        fonts = subprocess.run(["pdffonts", pdf], capture_output=True, text=True).stdout
        expect(re.search(r"(?i)bx|bold", fonts) and re.search(r"(?i)ti|italic", fonts),
               "inline: %s: keywords bold, and in the style of the keywords key" % engine)
    status, log = env.run("footnote", document("Text\\footnote{see \\parvelinline{in Ping from"
                                               " A;}}."), shell=True)
    expect(status != 0 and "'\\parvelinline' illegal in argument" in log,
           "inline: in a footnote, an error that says why",
           "status %d" % status)


# ---- wrapped ----

WRAPPED = r"""\newparvelenvironment{mychart}[numbers=none]
\newenvironment{ownchart}{\parvelmsc[numbers=left]}{\endparvelmsc}
\newparvelenvironment{framedchart}[numbers=none]
  {\begin{tcolorbox}[breakable]}{\end{tcolorbox}}
"""
WRAPPED_BODY = r"""MARK0

\begin{mychart}[caption={Mine}]
msc mine;
  in X from Y;
endmsc;
\end{mychart}
AFTER-MINE

MARK1

\begin{ownchart}
msc own;
endmsc;
\end{ownchart}
AFTER-OWN

MARK2

\begin{tcolorbox}
\begin{parvelmsc}[numbers=none]
msc boxed;
endmsc;
\end{parvelmsc}
\end{tcolorbox}
\begin{mdframed}
\parvelchart[numbers=none]{framed.msc}
\end{mdframed}
\begin{framedchart}
msc own frame;
\end{framedchart}
AFTER-FRAMES
"""


def check_wrapped(env):
    """Environments of one's own around parvelmsc take chart text and stop at
    their own end; charts framed with tcolorbox and mdframed, as the manual
    shows them."""
    env.write("framed.msc", b"msc framed;\nendmsc;\n")
    pre = "\\usepackage{tcolorbox}\\tcbuselibrary{breakable}\\usepackage{mdframed}"
    body = document(WRAPPED + WRAPPED_BODY, pre)
    pdf = env.build_all({"wrapped": (body, {"shell": True, "runs": 2})})["wrapped"]
    if not pdf:
        return
    parts = split_at_markers(pdf_lines(pdf), 3)
    want = [["msc mine;", "in X from Y;", "endmsc;", "Chart 1: Mine", "AFTER-MINE"],
            ["msc own;", "1", "endmsc;", "2", "AFTER-OWN"],
            ["msc boxed;", "endmsc;", "msc framed;", "endmsc;", "msc own frame;",
             "AFTER-FRAMES"]]
    expect(parts == want, "wrapped: own environments and frames take their charts and end",
           "reads %s" % parts)


# ---- captionpos ----

CAPTIONPOS = r"""Text before.

\parvelinput[caption={TopA}, captionpos=top]{capa.chart.tex}
Between.

\parvelinput[caption={TopB}, captionpos=top, float=h]{capb.chart.tex}
\parvelinput[caption={BotC}]{capc.chart.tex}
\parvelchart[caption={TopD}, captionpos=top]{capd.msc}
\begin{parvelmsc}[caption={TopE}, captionpos=top]
msc cape;
endmsc;
\end{parvelmsc}
After.
"""


def check_captionpos(env):
    """captionpos=top sets the caption above the chart, the chart's first
    line as far below it in a float as outside one (the skip between them
    the class's, or the caption package's, as above a table), through
    \\parvelinput, \\parvelchart and parvelmsc; the default keeps it under
    the chart; another value stops with an error naming the key."""
    for name in "abc":
        env.write("cap%s.chart.tex" % name, env.convert(b"msc cap%s;\nendmsc;\n" % name.encode()))
    env.write("capd.msc", b"msc capd;\nendmsc;\n")
    jobs = {cls: (document(CAPTIONPOS, cls=cls), {"shell": True})
            for cls in ("article", "scrreprt", "memoir")}
    jobs["caption"] = (document(CAPTIONPOS, "\\usepackage{caption}"), {"shell": True})
    jobs["hyperref"] = (document(CAPTIONPOS, "\\usepackage{hyperref}"),
                        {"shell": True, "engine": "lualatex"})
    pdfs = env.build_all(jobs)
    for name, pdf in pdfs.items():
        if not pdf:
            continue
        words = words_with_boxes(pdf, env)

        def top(word):
            found = [w[2] for w in words if w[0] == word]
            return found[0] if found else None
        where = {k: (top(cap), top("cap%s;" % k)) for k, cap in
                 (("a", "TopA"), ("b", "TopB"), ("c", "BotC"), ("d", "TopD"), ("e", "TopE"))}
        if any(None in v for v in where.values()):
            fail("captionpos: %s: a caption or chart does not read back: %s" % (name, where))
            continue
        above = sorted(k for k, (cap, chart) in where.items() if cap < chart)
        expect(above == ["a", "b", "d", "e"], "captionpos: %s: top captions above their "
               "charts, the default under its chart" % name, "above: %s" % above)
        gaps = [round(where[k][1] - where[k][0], 1) for k in "abde"]
        expect(max(gaps) - min(gaps) < 0.2 and 12 < gaps[0] < 30,
               "captionpos: %s: the chart as far under its caption in a float as outside one "
               "(%.1fbp)" % (name, gaps[0]), "gaps %s" % gaps)
    status, log = env.run("badpos", document("\\parvelset{captionpos=left}"))
    expect(status != 0 and "captionpos=left: use top or bottom" in log,
           "captionpos: another value stops with an error naming the key and its values")


# ---- minus ----

HYPHENS = b"msc names;\n  in ab a-b a--b a---b On-Off;\nendmsc;\n"
# One long word of hyphenated parts, for breaklines in a narrow box.
LONG_WORD = b"in " + b"-".join(b"abcdefghijkl" for _ in range(12)) + b";\n"
MATH_FONT = re.compile(r"(?i)cmsy|lmmath|math|sy10")


def check_minus(env):
    """minus=hyphen: no math font in a chart without other math characters
    (pdffonts), in pdfTeX under T1 and OT1, LuaTeX and XeTeX, in a
    typewriter font too; the text layer as with the math minus; two and
    three hyphens stay as many glyphs (each hyphen widens its word alike);
    with breaklines no row breaks at a hyphen, which the math minus
    prefers."""
    env.write("names.chart.tex", env.convert(HYPHENS))
    env.write("long.chart.tex", env.convert(LONG_WORD))
    body = ("\\parvelinput[minus=%s]{names.chart.tex}\n\n"
            "\\parvelinput[minus=%s, basic=\\ttfamily]{names.chart.tex}\n\n"
            "\\noindent\\begin{minipage}{12em}\n"
            "\\parvelinput[minus=%s, breaklines]{long.chart.tex}\n\\end{minipage}\n")
    jobs = {}
    for minus in ("math", "hyphen"):
        for engine, fontenc in (("pdflatex", True), ("pdflatex", False), ("lualatex", False),
                                ("xelatex", False)):
            name = "%s-%s%s" % (minus, engine, "-t1" if fontenc else "")
            jobs[name] = (document(body % (minus, minus, minus), fontenc=fontenc),
                          {"engine": engine})
    pdfs = env.build_all(jobs)
    rows = {}
    for name, pdf in pdfs.items():
        if not pdf:
            continue
        minus = name.split("-")[0]
        fonts = subprocess.run(["pdffonts", pdf], capture_output=True, text=True).stdout
        math = [line.split()[0] for line in fonts.splitlines()[2:] if MATH_FONT.search(line)]
        if minus == "hyphen":
            expect(not math, "minus: %s: no math font" % name, "fonts %s" % math)
        else:
            expect(math, "minus: %s: the math minus takes a math font (the check sees one)" % name)
        lines = pdf_lines(pdf)
        expect(lines.count("in ab a-b a--b a---b On-Off;") == 2,
               "minus: %s: the chart reads back with its hyphens as '-'" % name,
               "reads %s" % lines)
        words = words_with_boxes(pdf, env)
        # The roman chart's words come first, the typewriter one's second.
        for font, pick in (("roman", 0), ("typewriter", 1)):
            width = {}
            for word in ("ab", "a-b", "a--b", "a---b"):
                found = [w[3] - w[1] for w in words if w[0] == word]
                if len(found) == 2:
                    width[word] = found[pick]
            steps = [width.get(b) - width.get(a) if a in width and b in width else None
                     for a, b in (("ab", "a-b"), ("a-b", "a--b"), ("a--b", "a---b"))]
            expect(None not in steps and max(steps) - min(steps) < 0.05,
                   "minus: %s: %s: each hyphen of a--b and a---b a glyph of its own" % (name, font),
                   "widths %s" % width)
        rows[name] = len([line for line in lines if "abcdefghijkl" in line])
    for name in rows:
        if name.startswith("hyphen") and "math" + name[6:] in rows:
            math_rows = rows["math" + name[6:]]
            expect(1 < rows[name] < math_rows,
                   "minus: %s: with breaklines the rows break in words, not at hyphens "
                   "(%d rows, %d with the math minus)" % (name[7:], rows[name], math_rows))
    status, log = env.run("badminus", document("\\parvelset{minus=dash}"))
    expect(status != 0 and "minus=dash: use math or hyphen" in log,
           "minus: another value stops with an error naming the key and its values")


# ---- gobble ----

GOBBLE_CHART = (b"msc gob;\n"
                b"\tinst A;\t\t/* one */\n"
                b"\n"
                b"\t\tin x from A;\t/* two */\n"
                b"\tendinstance;\t\t/* three */\n"
                b"endmsc;\n")
GOBBLE = r"""MARK0

\parvelinput{gob.chart.tex}

MARK1

\parvelinput[linerange={2-5}, autogobble]{gob.chart.tex}

MARK2

\parvelinput[gobble=4]{gob.chart.tex}

MARK3

\parvelchart[firstline=4, lastline=4, autogobble]{gob.msc}

MARK4

\begin{parvel}[gobble=20]
\hspace{8.0em}{\bf in} x;\>\>\>/* two */\\
\end{parvel}

MARK5

\parvelinput{plus.chart.tex}

MARK6

\parvelchart{last.msc}
"""


def check_gobble(env):
    """autogobble: the lines shown start where an unindented line does, the
    text after their tab stops moved as far left, so still aligned, blank
    lines not counted; through the cache too, and on the run after the one
    that measured it, with a warning to rerun on that one. gobble=4 moves
    every line indented that far left by 4 columns, tab stops with it, and
    leaves an unindented line alone; gobble=20 on a line of 16 columns
    drops them all, no text. An indented "plus" or "minus" stays text, and
    an indented last line without a line feed stays a line. A bad value
    stops with an error."""
    env.write("gob.chart.tex", env.convert(GOBBLE_CHART, ["-n"]))
    env.write("gob.msc", GOBBLE_CHART)
    # TeX would take these for more of the indentation's skip.
    env.write("plus.chart.tex", env.convert(b"  plus one;\n\tminus two;\n"))
    # Its last line, with no line feed, holds only its indentation and a control byte.
    env.write("last.msc", b"in a;\n   \x01")
    jobs = {e: (document(GOBBLE), {"engine": e, "shell": True, "runs": 2})
            for e in ("pdflatex", "lualatex", "xelatex")}
    pdfs = env.build_all(jobs)
    for engine, pdf in pdfs.items():
        if not pdf:
            continue
        log = env.log(engine)
        expect("Rerun to get the indentation" not in log,
               "gobble: %s: no warning on the second run" % engine)
        parts = words_by_mark(pdf, env)

        def x(part, word, nth=0):
            found = sorted((w[2], w[1]) for w in parts.get(part, []) if w[0] == word)
            return found[nth][1] if len(found) > nth else None
        ref = {w: x("MARK0", w) for w in ("msc", "inst", "in", "endinstance;", "/*")}
        comments = sorted((w[2], w[1]) for w in parts.get("MARK0", []) if w[0] == "/*")
        col8 = ref["in"] - ref["inst"] if None not in ref.values() else None
        if col8 is None or len(comments) != 3:
            fail("gobble: %s: the reference chart does not read back: %s" % (engine, ref))
            continue
        edge = ref["msc"]

        def near(a, b):
            return a is not None and b is not None and abs(a - b) < 0.1
        got = [x("MARK1", "inst"), x("MARK1", "in"), x("MARK1", "endinstance;")]
        expect(near(got[0], edge) and near(got[1], edge + col8) and near(got[2], edge),
               "gobble: %s: autogobble sets the least indented lines shown at the margin"
               % engine, "x %s, margin %.2f" % (got, edge))
        shown = sorted((w[2], w[1]) for w in parts.get("MARK1", []) if w[0] == "/*")
        expect(len(shown) == 3 and all(near(s[1], c[1] - col8) for s, c in zip(shown, comments)),
               "gobble: %s: autogobble: the comments after tab stops moved 8 columns left, "
               "aligned" % engine, "x %s, before %s" % (shown, comments))
        half = col8 / 2
        got = [x("MARK2", "msc"), x("MARK2", "inst"), x("MARK2", "in")]
        shown = sorted((w[2], w[1]) for w in parts.get("MARK2", []) if w[0] == "/*")
        expect(near(got[0], edge) and near(got[1], ref["inst"] - half)
               and near(got[2], ref["in"] - half) and len(shown) == 3
               and all(near(s[1], c[1] - half) for s, c in zip(shown, comments)),
               "gobble: %s: gobble=4 moves each line and its tab stops 4 columns left"
               % engine, "x %s, comments %s" % (got, shown))
        expect(near(x("MARK3", "in"), edge) and near(x("MARK3", "/*"), comments[1][1] - 2 * col8),
               "gobble: %s: \\parvelchart with autogobble, one line shown of 16 columns"
               % engine, "x %s" % [x("MARK3", "in"), x("MARK3", "/*")])
        expect(near(x("MARK4", "in"), edge) and x("MARK4", "/*") is not None,
               "gobble: %s: gobble=20 on a line of 16 columns drops them, no text" % engine)
        got = [w[0] for w in parts.get("MARK5", [])]
        expect(got == ["plus", "one;", "minus", "two;"],
               "gobble: %s: an indented line may start with plus or minus" % engine,
               "reads %s" % got)
        got = [w[0] for w in parts.get("MARK6", [])]
        expect(got == ["in", "a;", "1", "2"],
               "gobble: %s: a cached chart's last line of indentation alone keeps its number"
               % engine, "reads %s" % got)
    status, log = env.run("firstrun", document("\\parvelinput[autogobble, linerange={2-5}]{gob.chart.tex}"))
    expect(status == 0 and "Rerun to get the indentation of chart" in " ".join(log.split()),
           "gobble: the run that measures a new autogobble asks for another")
    status, log = env.run("badgobble", document("\\parvelset{gobble=-1}"))
    expect(status != 0 and "gobble=-1: use a whole number of columns" in log,
           "gobble: a bad value stops with an error naming the key")


# ---- the package form's keys ----

MARKS_CHART = (b"msc col; /* CIF TEXT (1, 2) */\n"
               b"  /* CIF MESSAGE (3, 4) */\n"
               b"inst Abc: process 'Str' ;\t/* Cmt\tTab */\n"
               b"\tfoo bar_baz data Data;\n"
               b"\t/* cif x */ \n"
               b"in Last from Abc;\n")
MARKS = r"""MARK0

\parvelchart[comments=\color{red}, strings=\color{blue}, keywords=\color{green}\bfseries,
  morekeywords={foo,bar_baz}, deletekeywords={data}]{marks.msc}

MARK1

\parvelchart[cif=hide, stepnumber=2]{marks.msc}

MARK2

\parvelchart[cif=hide, firstline=2, highlightlines=4]{marks.msc}

MARK3

\parvelchart[showspaces, showtabs]{marks.msc}

MARK4

\parvelchart{marks.msc}

MARK5

\parvelchart[commentstyle=\color{red}, stringstyle=\color{blue}, breaklines]{marks.msc}
"""


def check_marks(env):
    """The keys that read parvel-tex's package form, in each engine:
    the colours of comment, string and keyword glyphs on the rendered page
    (comments across a tab stop, with breaklines too; words added and
    removed by morekeywords and deletekeywords); the lines and numbers
    cif=hide leaves, with stepnumber and firstline; showspaces and showtabs
    draw signs in the indentation and leave the text layer as it was; a
    bad word stops with an error naming the key."""
    env.write("marks.msc", MARKS_CHART)
    jobs = {e: (document(MARKS).replace("{parvel}", "{parvel}\n\\usepackage{xcolor}"),
                {"engine": e, "shell": True}) for e in ("pdflatex", "lualatex", "xelatex")}
    pdfs = env.build_all(jobs)
    for engine, pdf in pdfs.items():
        if not pdf:
            continue
        pixel = page_pixels(pdf)

        def colour(box):
            """The ink of a word's box: its darkest pixel, by its strongest channel."""
            dots = [pixel(x / 4, y / 4) for x in range(int(box[1] * 4), int(box[3] * 4))
                    for y in range(int(box[2] * 4), int(box[4] * 4))]
            ink = min(dots, key=sum)
            if max(ink) - min(ink) < 80:
                return "black" if sum(ink) < 300 else "none"
            return ("red", "green", "blue")[ink.index(max(ink))]
        parts = words_by_mark(pdf, env)
        want = {"Cmt": "red", "Tab": "red", "&apos;Str&apos;": "blue", "inst": "green",
                "foo": "green", "bar_baz": "green", "Data;": "black", "data": "black",
                "Abc:": "black", "Last": "black"}
        got = {w[0]: colour(w) for w in parts.get("MARK0", []) if w[0] in want}
        expect(got == want, "marks: %s: comments red (past a tab stop), strings blue, keywords "
               "green with foo and bar_baz, not data in either spelling" % engine, "colours %s" % got)
        got = {w[0]: colour(w) for w in parts.get("MARK5", []) if w[0] in ("Cmt", "Tab", "&apos;Str&apos;")}
        expect(got == {"Cmt": "red", "Tab": "red", "&apos;Str&apos;": "blue"},
               "marks: %s: breaklines: commentstyle and stringstyle" % engine, "colours %s" % got)
        parts_lines = split_at_markers(pdf_lines(pdf), 6)
        if parts_lines is None:
            fail("marks: %s: markers do not read back" % engine)
            continue
        first = "msc col; /* CIF TEXT (1, 2) */"
        third = "inst Abc: process 'Str' ; /* Cmt Tab */"
        fourth = "foo bar_baz data Data;"
        expect(numbered(parts_lines[1]) == [(first, None), (third, None), (fourth, 4),
                                            ("in Last from Abc;", 6)],
               "marks: %s: cif=hide leaves lines 1, 3, 4, 6, stepnumber=2 numbering 4 and 6"
               % engine, "reads %s" % parts_lines[1])
        expect(numbered(parts_lines[2]) == [(third, 3), (fourth, 4), ("in Last from Abc;", 6)],
               "marks: %s: cif=hide after firstline=2 keeps the file's numbers" % engine,
               "reads %s" % parts_lines[2])
        expect(parts_lines[3] == parts_lines[4] and len(parts_lines[3]) == 6,
               "marks: %s: showspaces and showtabs leave the text layer as it was" % engine,
               "reads %s, plain %s" % (parts_lines[3], parts_lines[4]))

        def ink_before(part, word):
            """Dark pixels left of the word, on its line, from the chart's margin."""
            found = [w for w in parts.get(part, []) if w[0] == word]
            left = min(w[1] for w in parts.get(part, []) if w[0] in ("msc", "inst", "in"))
            if not found:
                return None
            w = found[0]
            return sum(1 for x in range(int(left * 2), int(w[1] * 2) - 2)
                       for y in range(int(w[2] * 2), int(w[4] * 2)) if sum(pixel(x / 2, y / 2)) < 400)
        signs, plain = ink_before("MARK3", "foo"), ink_before("MARK4", "foo")
        expect(signs is not None and plain == 0 and signs > 5,
               "marks: %s: showtabs draws a sign in a line's indentation, which is bare without"
               % engine, "dark pixels %s, without %s" % (signs, plain))
    status, log = env.run("badword", document("\\parvelset{morekeywords={ok_1,a-b}}"))
    expect(status != 0 and "morekeywords={ok_1,a-b}: 'a-b' is no word" in " ".join(log.split()),
           "marks: a word with a hyphen stops with an error naming the key")


CHECKS = {"lines": check_lines, "highlight": check_highlight, "captions": check_captions,
          "inline": check_inline, "wrapped": check_wrapped, "captionpos": check_captionpos,
          "minus": check_minus, "gobble": check_gobble, "marks": check_marks}
TOOLS = {"highlight": ["pdftoppm"], "captions": ["pdfinfo"], "inline": ["lualatex", "xelatex"],
         "captionpos": ["lualatex"], "minus": ["lualatex", "xelatex"],
         "gobble": ["lualatex", "xelatex"], "marks": ["pdftoppm", "lualatex", "xelatex"]}
FILES = {"highlight": ["xcolor.sty"], "captions": ["hyperref.sty", "newfloat.sty", "float.sty",
                                                   "caption.sty", "beamer.cls"],
         "wrapped": ["tcolorbox.sty", "mdframed.sty"], "captionpos": ["caption.sty", "hyperref.sty"],
         "marks": ["xcolor.sty"]}


def main():
    check = sys.argv[1] if len(sys.argv) > 1 else ""
    tools = ["pdflatex", "pdftotext", "pdffonts", "kpsewhich"] + TOOLS.get(check, [])
    files = ["scrartcl.cls", "memoir.cls", "t1enc.def", "accsupp.sty"]
    return run_check(__doc__, CHECKS, tools, files + FILES.get(check, []), FeatureEnv)


if __name__ == "__main__":
    sys.exit(main())
