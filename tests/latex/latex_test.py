#!/usr/bin/env python3
"""End-to-end tests of parvel's output through pdflatex and latex/parvel.sty.

Each check converts charts with the built binary, compiles documents with
pdflatex -halt-on-error in a temporary folder and reads the PDF back with
poppler's pdftotext and pdffonts.

Usage: latex_test.py CHECK PARVEL SOURCE_DIR
CHECK: text, classes, align, registers, utf8.
Exit status 77 (skipped) when a tool is missing, unless CI=true, where a
missing tool is a failure.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile

SKIP = 77

# Characters that the fonts set, or pdftotext reads, as another one.
PDF_FORM = {"-": "\u2212", "'": "\u2019", "`": "\u2018", "~": "\u223c", "^": "\u02c6"}
LIGATURES = {"\ufb00": "ff", "\ufb01": "fi", "\ufb02": "fl", "\ufb03": "ffi", "\ufb04": "ffl"}

failures = []


def fail(message):
    failures.append(message)
    print("FAIL: " + message)


class Env:
    def __init__(self, parvel, source):
        self.parvel = parvel
        self.source = source
        self.sty_dir = os.path.join(source, "latex")
        self.work = tempfile.mkdtemp(prefix="parvel-latex-")

    def convert(self, chart, args=()):
        """Runs parvel on chart bytes; returns its output bytes."""
        run = subprocess.run([self.parvel, *args], input=chart, capture_output=True)
        if run.returncode != 0:
            raise RuntimeError("parvel %s exited %d" % (" ".join(args), run.returncode))
        return run.stdout

    def write(self, name, data):
        path = os.path.join(self.work, name)
        with open(path, "wb" if isinstance(data, bytes) else "w") as f:
            f.write(data)
        return path

    def compile(self, name, body, engine="pdflatex"):
        """Compiles name.tex; returns the PDF path, or None after a failure."""
        self.write(name + ".tex", body)
        env = dict(os.environ, TEXINPUTS=self.sty_dir + "//:")
        run = subprocess.run(
            [engine, "-halt-on-error", "-interaction=nonstopmode", name + ".tex"],
            cwd=self.work, env=env, stdin=subprocess.DEVNULL, capture_output=True)
        log = self.log(name)
        errors = [line for line in log.splitlines() if line.startswith("!")]
        if run.returncode != 0 or errors:
            fail("%s: %s exited %d; %s" % (name, engine, run.returncode,
                                             errors[:3] or run.stdout[-600:]))
            return None
        return os.path.join(self.work, name + ".pdf")

    def log(self, name):
        try:
            with open(os.path.join(self.work, name + ".log"), encoding="latin-1") as f:
                return f.read()
        except OSError:
            return ""


def document(body, preamble="", cls="article", options="", fontenc=True):
    return "\n".join([
        "\\documentclass%s{%s}" % ("[%s]" % options if options else "", cls),
        "\\usepackage[T1]{fontenc}" if fontenc else "",
        "\\usepackage{parvel}",
        preamble,
        "\\pagestyle{empty}",
        "\\begin{document}",
        body,
        "\\end{document}",
        ""])


def wide_paper(width_pt, height_pt=2000):
    return ("\\usepackage[paperwidth=%dpt,paperheight=%dpt,margin=36pt]{geometry}"
            % (width_pt, height_pt))


def pdf_lines(pdf):
    text = subprocess.run(["pdftotext", "-raw", "-enc", "UTF-8", pdf, "-"],
                          capture_output=True, check=True).stdout.decode("utf-8")
    for ligature, letters in LIGATURES.items():
        text = text.replace(ligature, letters)
    lines = ["".join(line.split()) for line in text.replace("\f", "\n").split("\n")]
    return [line for line in lines if line]


def expected_lines(chart, numbered):
    """What each chart line reads as in the PDF, blanks left out."""
    text = chart.decode("latin-1")
    pieces = text.split("\n")
    expected = []
    for number, piece in enumerate(pieces, 1):
        ended = number < len(pieces)
        if not ended and piece == "":
            break
        # Control bytes print nothing.
        piece = "".join(c for c in piece if 32 <= ord(c) != 127 or c == "\t")
        words = "".join(PDF_FORM.get(c, c) for c in "".join(piece.split()))
        if numbered and ended:
            words += str(number)
        if words:
            expected.append(words)
    return expected


def check_text(name, chart, lines, numbered):
    expected = expected_lines(chart, numbered)
    if lines != expected:
        for i in range(max(len(lines), len(expected))):
            got = lines[i] if i < len(lines) else "<none>"
            want = expected[i] if i < len(expected) else "<none>"
            if got != want:
                fail("%s: PDF line %d reads %r, expected %r" % (name, i + 1, got, want))
                return
    elif numbered:
        print("ok: %s: %d lines, words and numbers in order" % (name, len(lines)))
    else:
        print("ok: %s: %d lines, words in order" % (name, len(lines)))


def check_fonts(name, pdf):
    out = subprocess.run(["pdffonts", pdf], capture_output=True, check=True).stdout.decode()
    names = [line.split()[0] for line in out.splitlines()[2:] if line.strip()]
    text_fonts = [n.split("+")[-1] for n in names if not re.search(r"CM(MI|SY|EX)", n)]
    bold = [n for n in text_fonts if re.search(r"(?i)bx|bold", n)]
    normal = [n for n in text_fonts if re.search(r"(?i)rm|regular|roman", n)]
    if not bold or not normal:
        fail("%s: pdffonts shows no bold and normal text font: %s" % (name, names))


def read(env, *parts):
    with open(os.path.join(env.source, *parts), "rb") as f:
        return f.read()


def charts(env):
    """The charts of the text check: (name, bytes)."""
    found = [("sample", read(env, "examples", "chart.msc"))]
    folder = os.path.join(env.source, "tests", "latex", "charts")
    for file in sorted(os.listdir(folder)):
        if file.endswith(".msc"):
            found.append((file[:-4], read(env, "tests", "latex", "charts", file)))
    return found


def test_text(env):
    """Each chart, plain and numbered: words in order, specials as characters."""
    for name, chart in charts(env):
        for numbered in (False, True):
            tag = name + ("-n" if numbered else "")
            out = env.convert(chart, ["-n"] if numbered else [])
            env.write(tag + ".chart.tex", out)
            pdf = env.compile(tag, document("\\parvelinput{%s.chart.tex}" % tag,
                                            wide_paper(1500)))
            if pdf:
                check_text(tag, chart, pdf_lines(pdf), numbered)
                check_fonts(tag, pdf)
    # The environment around a chart pasted into the document, which starts
    # with "*" right after the environment's own code.
    for name in ("first_star", "first_bracket"):
        chart = read(env, "tests", "latex", "charts", name + ".msc")
        body = ("Text.\n\\begin{parvel}\n" + env.convert(chart).decode("latin-1")
                + "\\end{parvel}\nText.")
        pdf = env.compile("inline-" + name, document(body, wide_paper(800)))
        if pdf:
            check_text("inline-" + name, chart, pdf_lines(pdf)[1:-1], False)
    # The default encoding: compiles clean.
    env.write("ot1.chart.tex", env.convert(read(env, "tests", "latex", "charts",
                                                "escapes.msc"), ["-n"]))
    if env.compile("ot1", document("\\parvelinput{ot1.chart.tex}", wide_paper(800),
                                   fontenc=False)):
        print("ok: ot1: compiles with the default encoding")


def test_classes(env):
    """The sample under the classes of theses and papers."""
    chart = read(env, "examples", "chart.msc")
    env.write("plain.chart.tex", env.convert(chart))
    env.write("numbered.chart.tex", env.convert(chart, ["-n"]))
    # 10pt everywhere, the size whose fonts the minimal outline set holds.
    for cls in ("article", "scrartcl", "scrreprt", "scrbook", "memoir", "report"):
        body = "\\parvelinput{plain.chart.tex}\n\\parvelinput{numbered.chart.tex}"
        options = "fontsize=10pt" if cls.startswith("scr") else ""
        pdf = env.compile(cls, document(body, cls=cls, options=options))
        if pdf:
            lines = pdf_lines(pdf)
            half = len(expected_lines(chart, False))
            before = len(failures)
            check_text(cls + " plain", chart, lines[:half], False)
            check_text(cls + " -n", chart, lines[half:], True)
            check_fonts(cls, pdf)
            overfull = env.log(cls).count("Overfull")
            if len(failures) == before and overfull:
                print("note: %s: %d overfull lines (the chart is wider than the text)"
                      % (cls, overfull))


def words_with_boxes(pdf, env):
    html = os.path.join(env.work, "bbox.html")
    subprocess.run(["pdftotext", "-bbox", pdf, html], check=True, capture_output=True)
    with open(html, encoding="utf-8") as f:
        text = f.read()
    pattern = r'<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)</word>'
    return [(w[4], float(w[0]), float(w[1]), float(w[2])) for w in re.findall(pattern, text)]


def em_in_bp(env, name):
    found = re.search(r"PARVEL-EM=([\d.]+)pt", env.log(name))
    return float(found.group(1)) * 72 / 72.27


def test_align(env):
    """Tab stops out to column 800 at 4em each; the same places as tabbing."""
    lines = []
    for k in range(1, 101):
        lines.append("L%d%s T%d" % (k, "\t" * k, k))
        lines.append("%sI%d" % ("\t" * k, k))
    chart = ("\n".join(lines) + "\n").encode()
    env.write("wide.chart.tex", env.convert(chart))
    env.write("wide-n.chart.tex", env.convert(chart, ["-n"]))
    body = "\\typeout{PARVEL-EM=\\the\\dimexpr 1em}\n\\parvelinput{%s.chart.tex}"
    for tag in ("wide", "wide-n"):
        pdf = env.compile(tag, document(body % tag, wide_paper(4200, 14000)))
        if not pdf:
            continue
        stop = 4 * em_in_bp(env, tag)
        words = {w[0]: w for w in words_with_boxes(pdf, env)}
        margin = words["L1"][1]
        worst = 0.0
        for k in range(1, 101):
            for word in ("T%d" % k, "I%d" % k):
                if word not in words:
                    fail("%s: %s missing from the PDF" % (tag, word))
                    continue
                worst = max(worst, abs(words[word][1] - margin - k * stop))
        if worst > 0.05:
            fail("%s: a tab stop is %.3fbp off k * 4em" % (tag, worst))
        else:
            print("ok: %s: 200 words at k * 4em for k = 1..100, worst %.4fbp off" % (tag, worst))
        if tag == "wide-n":
            numbers = [w for w in words.values() if w[0].isdigit()]
            right = [w[3] for w in numbers]
            if len(numbers) != 200 or max(right) - min(right) > 0.05:
                fail("%s: %d line numbers, right edges %.2f..%.2f"
                     % (tag, len(numbers), min(right), max(right)))
            else:
                print("ok: %s: 200 line numbers flush right" % tag)

    # Within plain tabbing's 13 stops, every word lands where tabbing puts it.
    chart = read(env, "examples", "chart.msc") + b"[x]\t\t\tlast\t* first\n"
    tabbing = ("\\begin{tabbing}\n" + "\\hspace{4em}\\=" * 13 + "\\kill\n"
               "\\input{%s.chart.tex}\n\\end{tabbing}")
    for numbered in (False, True):
        tag = "same" + ("-n" if numbered else "")
        env.write(tag + ".chart.tex", env.convert(chart, ["-n"] if numbered else []))
        ours = env.compile(tag + "-parvel", document("\\parvelinput{%s.chart.tex}" % tag,
                                                     wide_paper(1000)))
        theirs = env.compile(tag + "-tabbing", document(tabbing % tag, wide_paper(1000)))
        if not ours or not theirs:
            continue
        a, b = words_with_boxes(ours, env), words_with_boxes(theirs, env)
        if len(a) != len(b) or not a:
            fail("%s: %d words against tabbing's %d" % (tag, len(a), len(b)))
            continue
        off = max(max(abs(p[1] - q[1]), abs(p[2] - q[2])) for p, q in zip(a, b))
        if off > 0.01 or [p[0] for p in a] != [q[0] for q in b]:
            fail("%s: words differ from tabbing's by up to %.3fbp" % (tag, off))
        else:
            print("ok: %s: %d words where tabbing sets them" % (tag, len(a)))


def test_utf8(env):
    """A UTF-8 letter takes one column: aligned comments after "Hello" and
    "Grüße" stand at the same x, under pdflatex and lualatex."""
    chart = "\tout Hello to B;\t\t/* greeting */\n\tout Grüße to B;\t\t/* greeting */\n"
    env.write("utf8.chart.tex", env.convert(chart.encode()))
    for engine in ("pdflatex", "lualatex"):
        if shutil.which(engine) is None:
            if os.environ.get("CI") == "true":
                fail("utf8: %s is not installed" % engine)
            else:
                print("SKIPPED: utf8 under %s: not installed" % engine)
            continue
        # lualatex's default encoding (TU) sets the letters without fontenc.
        pdf = env.compile("utf8-" + engine, document("\\parvelinput{utf8.chart.tex}",
                                                     fontenc=engine == "pdflatex"), engine)
        if not pdf:
            continue
        x = [w[1] for w in words_with_boxes(pdf, env) if w[0] == "greeting"]
        if len(x) != 2 or abs(x[0] - x[1]) > 0.01:
            fail("utf8: %s sets the comments at x = %s" % (engine, x))
        else:
            print("ok: utf8: %s sets both comments at x = %.2fbp" % (engine, x[0]))


REGISTER_DUMP = r"""
\makeatletter
\newcount\dumpi
\def\dumpkind#1#2#3{% tag, register, the allocation counter
  \dumpi=\z@
  \loop
    \immediate\write-1{REG #1 \string#2\the\dumpi=\the#2\dumpi}%
  \ifnum\dumpi<#3\advance\dumpi\@ne\repeat}
\def\dumpboxes#1{%
  \dumpi=\z@
  \loop
    \immediate\write-1{REG #1 \string\box\the\dumpi=\the\wd\dumpi,\the\ht\dumpi,\the\dp\dumpi}%
  \ifnum\dumpi<\count14 \advance\dumpi\@ne\repeat}
\def\dumpall#1{\dumpkind{#1}\count{\count10}\dumpkind{#1}\dimen{\count11}%
  \dumpkind{#1}\skip{\count12}\dumpboxes{#1}}
\makeatother
"""

REGISTER_BODY = r"""
\makeatletter
\newdimen\userdimen \newcount\usercount \newskip\userskip \newbox\userbox
\global\userdimen=1.25pt \global\usercount=42 \global\userskip=3pt plus 1fil
\global\setbox\userbox\hbox{user box}
\global\@tempdima=2.5pt \global\@tempdimb=-7pt \global\@tempcnta=11
\global\@tempcntb=-3 \global\dimen0=9pt \global\skip0=1pt minus 2pt
\global\setbox\@tempboxa\hbox{scratch}
\@tempcnta\@firsttab
\loop\ifnum\@tempcnta<\@maxtab \advance\@tempcnta\@ne
  \global\dimen\@tempcnta=\@tempcnta pt \repeat
\global\@tempcnta=11
\typeout{OWN \meaning\parvel@line \meaning\parvel@field \meaning\parvel@fudge
  \meaning\parvel@tab \meaning\parvel@stop \meaning\parvel@pos}
\makeatother
\dumpall{before}
\parvelinput{wide.chart.tex}
\parvelinput{wide-n.chart.tex}
\dumpall{after}
\begin{tabbing}
\hspace{4em}\=\hspace{4em}\=\kill
a\>b\>c\\
\end{tabbing}
"""


def own_registers(log):
    found = re.search(r"OWN (.*)", log)
    own = set()
    for kind, number in re.findall(r"\\(char|count|dimen|mathchar)\"?([0-9A-F]+)", found.group(1)):
        if kind in ("char", "mathchar"):
            own.add("\\box%d" % int(number, 16))
        else:
            own.add("\\%s%s" % (kind, number))
    return own


def test_registers(env):
    """A chart out to column 800 leaves the document's registers as they were."""
    lines = ["L%d%s T%d" % (k, "\t" * k, k) for k in range(1, 101)]
    chart = ("\n".join(lines) + "\n").encode()
    env.write("wide.chart.tex", env.convert(chart))
    env.write("wide-n.chart.tex", env.convert(chart, ["-n"]))
    pdf = env.compile("registers", document(REGISTER_BODY,
                                            wide_paper(4200, 8000) + REGISTER_DUMP))
    if not pdf:
        return
    log = env.log("registers")
    own = own_registers(log)
    dumps = {"before": {}, "after": {}}
    for tag, register, value in re.findall(r"REG (before|after) (\\[a-z]+\d+)=(\S*)", log):
        dumps[tag][register] = value
    # \count0 is the page number.
    changed = [r for r, v in dumps["before"].items()
               if r not in own and r != "\\count0" and dumps["after"].get(r) != v]
    if len(own) != 6 or len(dumps["before"]) < 100 or changed:
        fail("registers: own %s, %d dumped, changed: %s"
             % (sorted(own), len(dumps["before"]), changed[:10]))
    else:
        print("ok: registers: %d registers of the document and the kernel unchanged"
              % (len(dumps["before"]) - len(own)))


CHECKS = {"text": test_text, "classes": test_classes, "align": test_align,
          "registers": test_registers, "utf8": test_utf8}


def main():
    if len(sys.argv) != 4 or sys.argv[1] not in CHECKS:
        print(__doc__)
        return 2
    missing = [tool for tool in ("pdflatex", "pdftotext", "pdffonts", "kpsewhich")
               if shutil.which(tool) is None]
    if not missing:
        missing = [f for f in ("geometry.sty", "scrartcl.cls", "memoir.cls", "t1enc.def")
                   if not subprocess.run(["kpsewhich", f], capture_output=True).stdout]
    if missing:
        message = "missing: " + " ".join(missing) + " (make test-deps installs them)"
        if os.environ.get("CI") == "true":
            print("FAIL: " + message)
            return 1
        print("SKIPPED: " + message)
        return SKIP
    env = Env(os.path.abspath(sys.argv[2]), os.path.abspath(sys.argv[3]))
    try:
        CHECKS[sys.argv[1]](env)
    finally:
        if failures:
            print("files kept in " + env.work)
        else:
            shutil.rmtree(env.work, ignore_errors=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
