#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Documents as authors write them, where they differ from the other tests:
a page that breaks inside a chart under non-ASCII headings, captions,
labels and running heads (also through pandoc); numbers on a beamer slide;
latexmk -outdir.

Usage: realdocs_test.py CHECK PARVEL SOURCE_DIR
CHECK: breaks, slides, outdir, pandoc.
Exit status 77 (skipped) when a tool is missing; where CI=true, ctest's
wrapper tests/skip_or_fail.sh turns that into a failure.
"""

import concurrent.futures
import os
import re
import shutil
import subprocess
import sys
import unicodedata

from checks import Env, expect, read, run_check, write

# 80 lines: a chart that breaks across two pages and more.
LONG = b"".join(b"in Msg_%d from env;\n" % k for k in range(1, 81))

# The output routine runs inside a chart where a page breaks in it: the
# heading, footnote, index entry, label and running head of that page, and
# a heading with ngerman's shorthand and one with french's ":", go through
# it. The right head uses the commands a chart redefines; the foot is a
# paragraph in the document's language, hyphenated inside a chart too.
BREAKS = r"""\documentclass{article}
%(fonts)s
\usepackage[french,ngerman]{babel}
\usepackage{fancyhdr}
\usepackage{makeidx}\makeindex
\usepackage{parvel}
\usepackage{hyperref}
\pagestyle{fancy}
\fancyhead[L]{\leftmark}
\fancyhead[R]{{\bf Kopf}\hspace{1em}Zeile\_x\\zwei \`a}
\fancyfoot[L]{\parbox[t]{2cm}{\hspace{0pt}Donaudampfschifffahrtsgesellschaft}}
\begin{document}
\tableofcontents
\listofcharts
\section{Übersicht der Größe}\label{sec:übersicht}
Text\footnote{Fußnote über Übergänge.}\index{Größe}
\parvelinput[caption={Abläufe für Übergänge},label=chart:ö]{long.tex}
Siehe \ref{chart:ö}.
\section{Stra"se}
\parvelinput[breaklines,numbers=left]{long-n.tex}
\selectlanguage{french}
\section{Problème : élève}
\parvelinput[numbers=none]{long.tex}
\end{document}
"""
FONTS = {"pdflatex-OT1": "", "pdflatex-T1": "\\usepackage[T1]{fontenc}\\usepackage{lmodern}",
         "lualatex": "", "xelatex": ""}
# As written by the document's own definitions (page numbers aside).
TOC = [r"\contentsline {section}{\numberline {1}Übersicht der Größe}{1}{section.1}%",
       r'\contentsline {section}{\numberline {2}Stra"se}{P}{section.2}%',
       r"\contentsline {section}{\numberline {3}Problème : élève}{P}{section.3}%"]
LPC = r"\contentsline {parvelchart}{\numberline {1}{\ignorespaces Abläufe für Übergänge}}{P}{parvelchart.1}%"
LABEL = r"\newlabel{sec:übersicht}{{1}{1}{Übersicht der Größe}{section.1}{}}"


def page_texts(pdf):
    """Each page's text, blank runs as one blank, accents composed (OT1
    builds them from the letter and the accent)."""
    text = unicodedata.normalize("NFC", subprocess.run(
        ["pdftotext", "-layout", "-enc", "UTF-8", pdf, "-"],
        capture_output=True, check=True).stdout.decode("utf-8"))
    return [" ".join(page.split()) for page in text.split("\f")]


def check_breaks(env):
    """Non-ASCII text on pages that break inside a chart: two runs without an
    error in each engine, the .toc, .lpc, .aux, .idx as the document writes
    them, the heading, running head, footnote and chart read back."""
    env.write("long.tex", env.convert(LONG))
    env.write("long-n.tex", env.convert(LONG, ["-n"]))

    def build(name):
        folder = os.path.join(env.work, name)
        os.mkdir(folder)
        for f in ("long.tex", "long-n.tex"):
            shutil.copy(os.path.join(env.work, f), folder)
        write(os.path.join(folder, "doc.tex"), BREAKS % {"fonts": FONTS[name]})
        status, log = env.tex(folder, "doc", name.split("-")[0], runs=2)
        return name, folder, status, log
    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        results = list(pool.map(build, FONTS))
    for name, folder, status, log in results:
        errors = [line for line in log.splitlines() if line.startswith("!")]
        if not expect(status == 0 and not errors, "%s: two runs without an error" % name,
                      "exit %d, %s" % (status, errors[:3])):
            continue
        files = {ext: read(os.path.join(folder, "doc." + ext)).decode("utf-8", "replace")
                 for ext in ("toc", "lpc", "aux", "idx", "out")}
        leaked = [ext for ext, text in files.items() if "parvel@" in text or "\\def" in text]
        expect(not leaked, "%s: no chart definition written out" % name, " ".join(leaked))
        toc = [re.sub(r"\}\{\d+\}\{(section|parvelchart)\.", r"}{P}{\1.", line)
               if "{1}{section.1}" not in line else line
               for line in files["toc"].splitlines() + files["lpc"].splitlines()]
        missing = [line for line in TOC + [LPC] if line not in toc]
        expect(not missing, "%s: the .toc and .lpc lines as written" % name, str(missing))
        expect(LABEL in files["aux"].splitlines() and "\\indexentry{Größe|hyperpage}{1}"
               in files["idx"] and files["out"].count("\\BOOKMARK") == 3,
               "%s: the label, the index entry and three bookmarks" % name)
        pages = page_texts(os.path.join(folder, "doc.pdf"))
        # Page 1 ships out inside the first chart, page 2 is its middle.
        first, second = pages[0], pages[1]
        want_first = ["Fußnote über Übergänge", "Übersicht der Größe", "in Msg_1 from env;"]
        # (OT1's "_" is a rule: no character to read back.)
        want_second = ["Kopf Zeile" + (" " if name == "pdflatex-OT1" else "_") + "x",
                       "zwei à", "ÜBERSICHT DER GRÖSSE"]
        chart = [m for m in re.findall(r"in Msg_(\d+) from env;", second)]
        expect(all(w in first for w in want_first) and all(w in second for w in want_second)
               and len(chart) > 20,
               "%s: heading, footnote, running heads and chart read back" % name,
               "page 1: %r ... page 2: %r" % (first[:300], second[:300]))
        whole = [k + 1 for k, page in enumerate(pages) if page
                 and not re.search(r"Do\w*- ", page)]
        expect(not whole, "%s: the foot hyphenated on every page" % name,
               "not on page %s: %r" % (whole[:3], [pages[k - 1][-200:] for k in whole[:1]]))


# Eight lines from number 990: three digits, as the package allows for.
SLIDE = r"""\documentclass{beamer}
\usetheme{Madrid}
\usepackage{parvel}
\begin{document}
\begin{frame}
\parvelinput[numbers=left,firstnumber=990]{eight-n.tex}
\parvelinput[numbers=right,firstnumber=990]{eight-n.tex}
\end{frame}
\end{document}
"""
PAGE = r"""\documentclass{article}
\usepackage[paperwidth=300pt,paperheight=400pt,hmargin=%s]{geometry}
\usepackage{parvel}
\pagestyle{empty}
\begin{document}
Text
\parvelinput[numbers=left,firstnumber=990]{eight-n.tex}
\parvelinput[numbers=right,firstnumber=990]{eight-n.tex}
\end{document}
"""


def words(pdf):
    """(text, xMin, xMax) of each word, and the page's width."""
    out = subprocess.run(["pdftotext", "-bbox", pdf, "-"], capture_output=True,
                         check=True).stdout.decode("utf-8")
    width = float(re.search(r'<page width="([0-9.]+)"', out).group(1))
    found = re.findall(r'<word xMin="([-0-9.]+)" yMin="[-0-9.]+" xMax="([-0-9.]+)" '
                       r'yMax="[-0-9.]+">([^<]*)</word>', out)
    return [(t.strip(), float(a), float(b)) for a, b, t in found], width


def check_slides(env):
    """The numbers of both sides on a beamer slide (1cm margins) and on a page
    of margins narrower than they are; where the margin is wide, the chart
    stays at the text's edge."""
    chart = b"".join(b"in Msg_%d from env;\n" % k for k in range(1, 9))
    env.write("eight-n.tex", env.convert(chart, ["-n"]))
    pdfs = env.compile_all([("slide", SLIDE, "pdflatex"), ("narrow", PAGE % "8pt", "pdflatex"),
                            ("wide", PAGE % "72pt", "pdflatex")])
    for name, pdf in zip(("slide", "narrow", "wide"), pdfs):
        if not pdf:
            continue
        found, width = words(pdf)
        numbers = [w for w in found if re.fullmatch(r"99\d", w[0])]
        lines = [w for w in found if w[0] == "in"]
        left, right = numbers[:8], numbers[8:]
        # numbersep (1em, some 10pt) from the paper's edges, less the
        # glyphs' side bearings.
        expect(len(numbers) == 16 and all(8 <= x0 and x1 <= width - 8 for _, x0, x1 in numbers),
               "%s: all 16 numbers on the page, apart from its edges (0 to %.1f)" % (name, width),
               str([(t, x0, x1) for t, x0, x1 in numbers]))
        ends = [w for w in found if w[0] == "env;"]
        expect(len(lines) == 16 and len(ends) == 16 and left and right
               and max(x1 for _, _, x1 in left) < min(x0 for _, x0, _ in lines[:8])
               and min(x0 for _, x0, _ in right) > max(x1 for _, _, x1 in ends[8:]),
               "%s: left numbers before the lines, right ones after them" % name)
        if name == "wide":
            expect(abs(lines[0][1] - 72) < 1 and abs(lines[8][1] - 72) < 1,
                   "wide: with room in the margin, the charts start at the text's edge")


def check_outdir(env):
    """latexmk -outdir (and -auxdir) under restricted shell escape with
    parvel-tex listed: \\parvelchart, parvelmsc and \\parvelinline in every
    engine; the cache beside the document, nothing else of parvel's there."""
    program = os.path.join(os.path.dirname(env.parvel), "parvel-tex")
    listed = subprocess.run(["kpsewhich", "-var-value", "shell_escape_commands"],
                            capture_output=True, text=True).stdout.strip()
    bin_dir = os.path.join(env.work, "bin")
    os.mkdir(bin_dir)
    os.symlink(program, os.path.join(bin_dir, "parvel-tex"))
    extra = {"shell_escape_commands": listed.rstrip(",") + ",parvel-tex",
             "PATH": bin_dir + os.pathsep + os.environ.get("PATH", ""),
             "TEXINPUTS": env.sty_dir + "//:"}
    doc = "\n".join([
        "\\documentclass{article}", "\\usepackage{parvel}", "\\begin{document}",
        "\\parvelchart{a.msc}", "\\begin{parvelmsc}", "msc b; out Pong to env; endmsc;",
        "\\end{parvelmsc}", "Inline \\parvelinline{in Hello from env;} text.",
        "\\end{document}", ""])
    runs = [("pdflatex", ["-pdf", "-outdir=build"], "build"),
            ("xelatex", ["-xelatex", "-outdir=build"], "build"),
            ("lualatex", ["-lualatex", "-outdir=build"], "build"),
            ("pdflatex-auxdir", ["-pdf", "-auxdir=aux", "-outdir=out"], "out")]

    def build(job):
        name, flags, out = job
        folder = os.path.join(env.work, name)
        os.mkdir(folder)
        write(os.path.join(folder, "a.msc"), b"msc a;\n  in Ping from env;\nendmsc;\n")
        write(os.path.join(folder, "thesis.tex"), doc)
        run = subprocess.run(["latexmk", *flags, "-interaction=nonstopmode", "-halt-on-error",
                              "thesis.tex"], cwd=folder, env=dict(os.environ, **extra),
                             stdin=subprocess.DEVNULL, capture_output=True)
        return name, folder, out, run
    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        results = list(pool.map(build, runs))
    for name, folder, out, run in results:
        pdf = os.path.join(folder, out, "thesis.pdf")
        if not expect(run.returncode == 0 and os.path.exists(pdf), "%s: latexmk succeeds" % name,
                      run.stdout.decode("latin-1")[-800:]):
            continue
        text = "".join(subprocess.run(["pdftotext", pdf, "-"], capture_output=True,
                                      check=True).stdout.decode().split())
        cache = sorted(os.listdir(os.path.join(folder, "parvel-cache")))
        left = sorted(f for f in os.listdir(folder) if f not in
                      ("a.msc", "thesis.tex", "parvel-cache", "build", "out", "aux"))
        expect(all(w in text for w in ("inPingfromenv;", "outPongtoenv;", "InlineinHellofromenv;"))
               and len(cache) == 3 and left == [],
               "%s: the three charts typeset, three cache files, nothing else beside the document"
               % name, "text %r, cache %s, beside: %s" % (text[:200], cache, left))


def check_pandoc(env):
    """pandoc's default PDF route (pdflatex) through the filter: a heading
    with an umlaut on the page where a long chart breaks."""
    note = "# Überblick\n\n```msc\n%s```\n\n# Schluß\n" % LONG.decode()
    env.write("note.md", note)
    extra = {"PATH": os.path.dirname(env.parvel) + os.pathsep + os.environ.get("PATH", ""),
             "TEXINPUTS": env.sty_dir + "//:"}
    run = subprocess.run(["pandoc", "note.md", "--lua-filter",
                          os.path.join(env.source, "pandoc", "parvel.lua"), "-o", "note.pdf"],
                         cwd=env.work, env=dict(os.environ, **extra), stdin=subprocess.DEVNULL,
                         capture_output=True)
    if not expect(run.returncode == 0, "pandoc: the PDF is made", run.stderr.decode()[-600:]):
        return
    pages = page_texts(os.path.join(env.work, "note.pdf"))
    text = " ".join(pages)
    expect(len(pages) > 1 and pages[0].startswith("Überblick") and "in Msg_80 from env;" in text
           and "Schluß" in text, "pandoc: headings and the whole chart read back",
           text[:300])


CHECKS = {"breaks": check_breaks, "slides": check_slides, "outdir": check_outdir,
          "pandoc": check_pandoc}
TOOLS = {"breaks": ["lualatex", "xelatex"], "outdir": ["latexmk", "lualatex", "xelatex"],
         "pandoc": ["pandoc"]}
FILES = {"breaks": ["ngerman.ldf", "french.ldf", "fancyhdr.sty", "makeidx.sty", "hyperref.sty",
                    "lmodern.sty", "fontspec.sty"],
         "slides": ["beamer.cls", "geometry.sty"]}


def main():
    check = sys.argv[1] if len(sys.argv) > 1 else ""
    tools = ["pdflatex", "pdftotext", "kpsewhich"] + TOOLS.get(check, [])
    return run_check(__doc__, CHECKS, tools, ["accsupp.sty"] + FILES.get(check, []), Env)


if __name__ == "__main__":
    sys.exit(main())
