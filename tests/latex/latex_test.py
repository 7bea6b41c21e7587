#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""End-to-end tests of parvel's output through latex/parvel.sty.

Each check converts charts with the built binary, compiles documents with
pdflatex, lualatex or xelatex -halt-on-error in a temporary folder (several
at once) and reads the PDF back with poppler's pdftotext and pdffonts.

Read-back is exact: every character of a chart line comes back as itself,
with blanks only where the chart has them (a word such as UI_Agent stays in
one piece) and a blank between a line and its number.

Usage: latex_test.py CHECK PARVEL SOURCE_DIR
CHECK: text, classes, align, registers, engines, contexts, keys, breaklines,
utf8, layout, encodings.
Exit status 77 (skipped) when a tool is missing; where CI=true, ctest's
wrapper tests/skip_or_fail.sh turns that into a failure.
"""

import os
import re
import shutil
import subprocess
import sys

from checks import Env, document, expect, fail, failures, run_check


def wide_paper(width_pt, height_pt=2000):
    return ("\\usepackage[paperwidth=%dpt,paperheight=%dpt,margin=36pt]{geometry}"
            % (width_pt, height_pt))


def pdf_lines(pdf):
    """The PDF's text lines, blank runs as one blank; empty lines left out."""
    text = subprocess.run(["pdftotext", "-raw", "-enc", "UTF-8", pdf, "-"],
                          capture_output=True, check=True).stdout.decode("utf-8")
    lines = [" ".join(line.split()) for line in text.replace("\f", "\n").split("\n")]
    return [line for line in lines if line]


def expected_lines(chart, numbered):
    """Each chart line that shows something: (its words, its number or None)."""
    text = chart.decode("latin-1")
    pieces = text.split("\n")
    expected = []
    for number, piece in enumerate(pieces, 1):
        ended = number < len(pieces)
        if not ended and piece == "":
            break
        # Control bytes print nothing.
        piece = "".join(c for c in piece if 32 <= ord(c) != 127 or c in "\t\r")
        words = piece.split()
        # The package numbers a last line without a line feed too.
        label = str(number) if numbered and (ended or words) else None
        if words or label:
            expected.append((words, label))
    return expected


def cuts(words):
    """The places in the joined words where one word ends and the next begins."""
    places, at = set(), 0
    for word in words[:-1]:
        at += len(word)
        places.add(at)
    return places


def line_fault(line, words, label):
    """Why a PDF line is not the chart line; None when it is."""
    want = words + ([label] if label else [])
    got = line.split()
    if "".join(got) != "".join(want):
        return "reads %r, expected %r" % (line, " ".join(want))
    if not cuts(got) <= cuts(want):
        return "reads %r: a word of %r is split" % (line, " ".join(want))
    if label and words and len("".join(words)) not in cuts(got):
        return "reads %r: the number sticks to the text" % line
    return None


def compare_text(name, chart, lines, numbered):
    expected = expected_lines(chart, numbered)
    for i in range(max(len(lines), len(expected))):
        if i >= len(lines) or i >= len(expected):
            fail("%s: %d PDF lines, expected %d (first odd one: %r)"
                 % (name, len(lines), len(expected),
                    lines[i] if i < len(lines) else expected[i]))
            return False
        fault = line_fault(lines[i], *expected[i])
        if fault:
            fail("%s: PDF line %d %s" % (name, i + 1, fault))
            return False
    print("ok: %s: %d lines read back exactly%s"
          % (name, len(lines), " with their numbers" if numbered else ""))
    return True


def compare_fonts(name, pdf):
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


def check_text(env):
    """Each chart, plain and numbered: words in order, specials as characters."""
    for name, chart in charts(env):
        for numbered in (False, True):
            tag = name + ("-n" if numbered else "")
            out = env.convert(chart, ["-n"] if numbered else [])
            env.write(tag + ".chart.tex", out)
            pdf = env.compile(tag, document("\\parvelinput{%s.chart.tex}" % tag,
                                            wide_paper(1500)))
            if pdf:
                compare_text(tag, chart, pdf_lines(pdf), numbered)
                compare_fonts(tag, pdf)
    # The environment around a chart pasted into the document, which starts
    # with "*" right after the environment's own code.
    for name in ("first_star", "first_bracket"):
        chart = read(env, "tests", "latex", "charts", name + ".msc")
        body = ("Text.\n\\begin{parvel}\n" + env.convert(chart).decode("latin-1")
                + "\\end{parvel}\nText.")
        pdf = env.compile("inline-" + name, document(body, wide_paper(800)))
        if pdf:
            compare_text("inline-" + name, chart, pdf_lines(pdf)[1:-1], False)
    # The default encoding: compiles clean.
    env.write("ot1.chart.tex", env.convert(read(env, "tests", "latex", "charts",
                                                "escapes.msc"), ["-n"]))
    if env.compile("ot1", document("\\parvelinput{ot1.chart.tex}", wide_paper(800),
                                   fontenc=False)):
        print("ok: ot1: compiles with the default encoding")


def check_classes(env):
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
            compare_text(cls + " plain", chart, lines[:half], False)
            compare_text(cls + " -n", chart, lines[half:], True)
            compare_fonts(cls, pdf)
            overfull = env.log(cls).count("Overfull")
            if len(failures) == before and overfull:
                print("note: %s: %d overfull lines (the chart is wider than the text)"
                      % (cls, overfull))


def words_with_boxes(pdf, env):
    html = pdf[:-4] + ".bbox.html"
    subprocess.run(["pdftotext", "-bbox", pdf, html], check=True, capture_output=True)
    with open(html, encoding="utf-8") as f:
        text = f.read()
    pattern = r'<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)</word>'
    # Page k's heights count from 10000 * k, so that pages never mix.
    found = []
    for page, html in enumerate(text.split("<page ")[1:]):
        found += [(w[4].strip(), float(w[0]), float(w[1]) + 10000 * page, float(w[2]),
                   float(w[3]) + 10000 * page) for w in re.findall(pattern, html)]
    return found


def em_in_bp(env, name):
    found = re.search(r"PARVEL-EM=([\d.]+)pt", env.log(name))
    return float(found.group(1)) * 72 / 72.27


def tab_stops_chart(stops):
    """Two lines for each k up to `stops`: a word, k tabs and a word, and a
    word indented by k tabs."""
    lines = []
    for k in range(1, stops + 1):
        lines.append("L%d%s T%d" % (k, "\t" * k, k))
        lines.append("%sI%d" % ("\t" * k, k))
    return ("\n".join(lines) + "\n").encode()


def check_align(env):
    """Tab stops out to column 800 at 4em each; the same places as tabbing."""
    chart = tab_stops_chart(100)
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
            # In the right margin, flush left.
            numbers = [w for w in words.values() if w[0].isdigit()]
            left = [w[1] for w in numbers]
            if len(numbers) != 200 or max(left) - min(left) > 0.05:
                fail("%s: %d line numbers, left edges %.2f..%.2f"
                     % (tag, len(numbers), min(left), max(left)))
            else:
                print("ok: %s: 200 line numbers flush left in the right margin" % tag)

    # Within plain tabbing's 13 stops, every word lands where tabbing puts it.
    chart = read(env, "examples", "chart.msc") + b"[x]\t\t\tlast\t* first\n"
    # Tabbing with the environment's own characters and spacing, so that
    # only the placing differs.
    tabbing = ("{\\makeatletter\\frenchspacing\\spaceskip\\fontdimen2\\font"
               "\\let\\parvel@origcaret\\^\\let\\^\\parvel@caret"
               "\\let\\_\\parvel@underscore\\let\\,\\relax\n"
               "\\parvel@nolanguage\\parvel@characters\n"
               "\\begin{tabbing}\n" + "\\hspace{4em}\\=" * 13 + "\\kill\n"
               "\\input{%s.chart.tex}\n\\end{tabbing}}")
    for numbered in (False, True):
        tag = "same" + ("-n" if numbered else "")
        env.write(tag + ".chart.tex", env.convert(chart, ["-n"] if numbered else []))
        ours = env.compile(tag + "-parvel", document("\\parvelinput{%s.chart.tex}" % tag,
                                                     wide_paper(1000)))
        theirs = env.compile(tag + "-tabbing", document(tabbing % tag, wide_paper(1000)))
        if not ours or not theirs:
            continue
        a, b = words_with_boxes(ours, env), words_with_boxes(theirs, env)
        if numbered:
            # The numbers: tabbing's flush right, ours in the margin.
            a = [w for row in rows_of_words(a) for w in row[:-1]]
            b = [w for row in rows_of_words(b) for w in row[:-1]]
        if len(a) != len(b) or not a:
            fail("%s: %d words against tabbing's %d" % (tag, len(a), len(b)))
            continue
        # Across: the same place. pdftotext's word heights differ with the
        # fonts a word holds, so lines are told apart by their order.
        off = max(abs(p[1] - q[1]) for p, q in zip(a, b))
        if off > 0.01 or [p[0] for p in a] != [q[0] for q in b]:
            fail("%s: words differ from tabbing's by up to %.3fbp" % (tag, off))
        else:
            print("ok: %s: %d words where tabbing sets them" % (tag, len(a)))


# The documents of the engines table: name, engine, preamble, what stands
# around each chart, text outside the charts and what it must read back as
# (the language's own shorthands and spacing still work there), and the
# fonts: a pattern that some font must match (the keywords' bold) and one
# that no font may match.
ROMAN_BOLD = r"CMBX|SFBX|LMRoman\d+-Bold|ec-lmbx"
SANS_BOLD = r"CMSSBX|SFSX|LMSans\d+-Bold|ec-lmssbx"
T1 = "\\usepackage[T1]{fontenc}"
GERMAN_OUT = ('"a"s "`x"\'', "äß „x“")
FRENCH_OUT = ("x; y: z!", "x ; y : z !")
SPANISH_OUT = ('"u', "ü")
POLY_GERMAN_OUT = ('"`x"\' "<y">', "„x“ «y»")
ENGINES_TABLE = [
    ("pdf-ot1", "pdflatex", "", "", "", None, ROMAN_BOLD, SANS_BOLD),
    ("pdf-t1", "pdflatex", T1, "", "", None, ROMAN_BOLD, SANS_BOLD),
    ("lua", "lualatex", "", "", "", None, ROMAN_BOLD, SANS_BOLD),
    ("xe", "xelatex", "", "", "", None, ROMAN_BOLD, SANS_BOLD),
    ("xe-fontspec", "xelatex", "\\usepackage{fontspec}", "", "", None, ROMAN_BOLD, SANS_BOLD),
    ("pdf-ngerman", "pdflatex", T1 + "\\usepackage[ngerman]{babel}", "", "", GERMAN_OUT,
     ROMAN_BOLD, SANS_BOLD),
    ("pdf-french", "pdflatex", T1 + "\\usepackage[french]{babel}", "", "", FRENCH_OUT,
     ROMAN_BOLD, SANS_BOLD),
    ("pdf-spanish", "pdflatex", T1 + "\\usepackage[spanish]{babel}", "", "", SPANISH_OUT,
     ROMAN_BOLD, SANS_BOLD),
    ("lua-ngerman", "lualatex", "\\usepackage[ngerman]{babel}", "", "", GERMAN_OUT,
     ROMAN_BOLD, SANS_BOLD),
    ("lua-french", "lualatex", "\\usepackage[french]{babel}", "", "", FRENCH_OUT,
     ROMAN_BOLD, SANS_BOLD),
    ("lua-spanish", "lualatex", "\\usepackage[spanish]{babel}", "", "", SPANISH_OUT,
     ROMAN_BOLD, SANS_BOLD),
    ("xe-french", "xelatex", "\\usepackage[french]{babel}", "", "", FRENCH_OUT,
     ROMAN_BOLD, SANS_BOLD),
    ("lua-poly-german", "lualatex", "\\usepackage[babelshorthands]{polyglossia}"
     "\\setdefaultlanguage{german}", "", "", POLY_GERMAN_OUT, ROMAN_BOLD, SANS_BOLD),
    ("xe-poly-german", "xelatex", "\\usepackage[babelshorthands]{polyglossia}"
     "\\setdefaultlanguage{german}", "", "", POLY_GERMAN_OUT, ROMAN_BOLD, SANS_BOLD),
    ("lua-poly-french", "lualatex", "\\usepackage{polyglossia}\\setdefaultlanguage{french}",
     "", "", FRENCH_OUT, ROMAN_BOLD, SANS_BOLD),
    ("xe-poly-french", "xelatex", "\\usepackage{polyglossia}\\setdefaultlanguage{french}",
     "", "", FRENCH_OUT, ROMAN_BOLD, SANS_BOLD),
    ("pdf-sffamily", "pdflatex", T1, "{\\sffamily", "}", None, SANS_BOLD, ROMAN_BOLD),
    ("lua-sffamily", "lualatex", "", "{\\sffamily", "}", None, SANS_BOLD, ROMAN_BOLD),
    ("pdf-ttfamily", "pdflatex", T1 + "\\usepackage{lmodern}", "{\\ttfamily", "}", None,
     r"LMMono\w*-Bold", ROMAN_BOLD + "|" + SANS_BOLD),
    ("xe-ttfamily", "xelatex", "", "{\\ttfamily", "}", None,
     r"LMMono\w*-Bold", ROMAN_BOLD + "|" + SANS_BOLD),
]
TABLE_CHARTS = ["printable", "escapes", "ligatures", "control", "open_comment",
                "first_star", "first_bracket"]


def fonts(pdf):
    out = subprocess.run(["pdffonts", pdf], capture_output=True, check=True).stdout.decode()
    return [line.split()[0].split("+")[-1] for line in out.splitlines()[2:] if line.strip()]


def split_at_markers(lines, count):
    """The lines between "MARK<k>" lines: count lists."""
    parts, current = [], None
    for line in lines:
        if re.fullmatch(r"MARK\d+", line):
            current = []
            parts.append(current)
        elif current is not None:
            current.append(line)
    return parts if len(parts) == count else None


def table_charts(env):
    found = [("sample", read(env, "examples", "chart.msc"))]
    found += [(n, read(env, "tests", "latex", "charts", n + ".msc")) for n in TABLE_CHARTS]
    runs = []
    for name, chart in found:
        for numbered in (False, True):
            tag = name + ("-n" if numbered else "")
            env.write("t-%s.chart.tex" % tag, env.convert(chart, ["-n"] if numbered else []))
            runs.append((tag, chart, numbered))
    return runs


def check_engines(env):
    """Documents x charts: every character back, keyword fonts, the language outside."""
    runs = table_charts(env)
    jobs = []
    for name, engine, preamble, before, after, outside, _, _ in ENGINES_TABLE:
        body = []
        if outside:
            body.append("OUTSIDE %s\\par" % outside[0])
        for k, (tag, _, _) in enumerate(runs):
            body.append("\\noindent MARK%d\\par\n%s\\parvelinput{t-%s.chart.tex}%s"
                        % (k, before, tag, after))
        body.append("\\noindent MARK%d\\par" % len(runs))
        if outside:
            body.append("OUTSIDE %s\\par" % outside[0])
        preamble = wide_paper(1300, 3000) + preamble
        jobs.append((name, document("\n".join(body), preamble, fontenc=False), engine))
    for row, pdf in zip(ENGINES_TABLE, env.compile_all(jobs)):
        name, _, _, _, _, outside, want_font, no_font = row
        if not pdf:
            continue
        lines = pdf_lines(pdf)
        before = len(failures)
        parts = split_at_markers(lines, len(runs) + 1)
        if parts is None:
            fail("%s: the chart markers do not read back: %s" % (name, lines[:5]))
            continue
        for (tag, chart, numbered), part in zip(runs, parts):
            if not compare_text("%s %s" % (name, tag), chart, part, numbered):
                break
        if outside:
            got = [line[len("OUTSIDE "):] for line in lines if line.startswith("OUTSIDE ")]
            if got != [outside[1]] * 2:
                fail("%s: text outside the charts reads %r, expected %r"
                     % (name, got, outside[1]))
        used = fonts(pdf)
        if not any(re.search(want_font, f) for f in used):
            fail("%s: no font matches %s: %s" % (name, want_font, used))
        if any(re.search(no_font, f) for f in used):
            fail("%s: a font matches %s: %s" % (name, no_font, used))
        if len(failures) == before:
            print("ok: %s: %d charts exact, keywords in %s" % (
                name, len(runs), [f for f in used if re.search(want_font, f)]))


# Places a chart stands in: (name, before, after); each holds the printable
# chart with numbers, read back whole. A list item's label reads back first.
CONTEXTS = [
    ("minipage", "\\begin{minipage}{0.9\\linewidth}", "\\end{minipage}"),
    ("fbox", "\\fbox{\\begin{minipage}{0.9\\linewidth}", "\\end{minipage}}"),
    ("figure", "\\begin{figure}[!h]", "\\caption{CAPTION}\\end{figure}\\clearpage"),
    ("tcolorbox", "\\begin{tcolorbox}", "\\end{tcolorbox}"),
    ("item", "\\begin{itemize}\\item[LABEL]", "\\item NEXT\\end{itemize}"),
    ("nested-item", "\\begin{enumerate}\\item[A]\\begin{itemize}\\item[B]",
     "\\end{itemize}\\end{enumerate}"),
]
EXTRA = {"figure": ["Figure 1: CAPTION"], "item": ["\u2022 NEXT"]}
PREFIX = {"item": "LABEL ", "nested-item": "A B "}


def vertical_gap(words, first, second):
    found = {w[0]: w for w in words}
    return found[second][2] - found[first][2]


def check_contexts(env):
    """Minipage, fbox, figure, tcolorbox, list items, beamer; an empty chart."""
    chart = read(env, "tests", "latex", "charts", "printable.msc")
    env.write("c.chart.tex", env.convert(chart, ["-n"]))
    env.write("empty.chart.tex", b"")
    inline = env.convert(chart).decode("latin-1")
    body = []
    for k, (name, before, after) in enumerate(CONTEXTS):
        body.append("\\noindent MARK%d\\par\n%s\\parvelinput{c.chart.tex}%s\\par"
                    % (k, before, after))
    body.append("\\noindent MARK%d\\par\n\\begin{minipage}{0.9\\linewidth}\n"
                "\\begin{parvel}\n%s\\end{parvel}\n\\end{minipage}\\par" % (len(CONTEXTS), inline))
    body.append("\\noindent MARK%d\\par" % (len(CONTEXTS) + 1))
    # An empty chart, between paragraphs and inside one, leaves no trace.
    body.append("\\clearpage EMPTYA\n\n\\parvelinput{empty.chart.tex}\n\nEMPTYB\n\n"
                "\\begin{parvel}\n\\end{parvel}\n\nEMPTYC\n\nEMPTYD\n\nEMPTYE")
    beamer = "\n".join([
        # Left: the chart is wider than the frame, and a number in the right
        # margin stands after its line, off the slide.
        "\\documentclass{beamer}", "\\usepackage{parvel}",
        "\\parvelset{basic=\\tiny,numbers=left}",
        "\\setbeamertemplate{navigation symbols}{}", "\\begin{document}",
        "\\begin{frame}[fragile]\nMARK0\\par\\parvelinput{c.chart.tex}\n\\end{frame}",
        "\\begin{frame}MARK1\\par\\parvelinput{c.chart.tex}\\end{frame}",
        "\\begin{frame}[fragile]MARK2\\par\n\\begin{parvel}\n%s\\end{parvel}\n\\end{frame}"
        % inline,
        "\\begin{frame}MARK3\\end{frame}",
        # Pasted into a frame that is not fragile, the chart was read before
        # the environment could set its characters: it still compiles, also
        # with the active "." of breaklines.
        "\\begin{frame}\\begin{parvel}[breaklines]\n%s\\end{parvel}\\end{frame}" % inline,
        "\\end{document}", ""])
    pdfs = env.compile_all([
        ("contexts", document("\n".join(body), wide_paper(900, 1200)
                              + "\\usepackage{tcolorbox}"), "pdflatex"),
        ("beamer", beamer, "pdflatex")])
    if pdfs[0]:
        parts = split_at_markers(pdf_lines(pdfs[0]), len(CONTEXTS) + 2)
        if parts is None:
            fail("contexts: the markers do not read back: %s" % pdf_lines(pdfs[0]))
        else:
            for (name, _, _), part in zip(CONTEXTS, parts):
                extra = EXTRA.get(name, [])
                prefix = PREFIX.get(name, "")
                if extra:
                    if part[-len(extra):] != extra:
                        fail("contexts %s: ends %r, expected %r" % (name, part[-2:], extra))
                        continue
                    part = part[:-len(extra)]
                if prefix:
                    if not part or not part[0].startswith(prefix):
                        fail("contexts %s: starts %r" % (name, part[:1]))
                        continue
                    part = [part[0][len(prefix):]] + part[1:]
                compare_text("contexts " + name, chart, part, True)
            compare_text("contexts inline", chart, parts[len(CONTEXTS)], False)
        words = words_with_boxes(pdfs[0], env)
        gaps = [vertical_gap(words, a, b) for a, b in
                (("EMPTYA", "EMPTYB"), ("EMPTYB", "EMPTYC"), ("EMPTYD", "EMPTYE"))]
        if abs(gaps[0] - gaps[2]) > 0.01 or abs(gaps[1] - gaps[2]) > 0.01:
            fail("contexts: an empty chart takes space: paragraphs %.2f, %.2f apart "
                 "around it, %.2f without" % tuple(gaps))
        else:
            print("ok: contexts: an empty chart takes no space (%.2fbp)" % gaps[2])
    if pdfs[1]:
        parts = split_at_markers(pdf_lines(pdfs[1]), 4)
        if parts is None:
            fail("beamer: the markers do not read back: %s" % pdf_lines(pdfs[1]))
        else:
            compare_text("beamer fragile", chart, with_numbers(parts[0], chart), True)
            compare_text("beamer not fragile", chart, with_numbers(parts[1], chart), True)
            compare_text("beamer inline", chart, parts[2], False)
        used = fonts(pdfs[1])
        if (not any(re.search(SANS_BOLD, f) for f in used)
                or any(re.search(ROMAN_BOLD, f) for f in used)):
            fail("beamer: keywords not in the sans bold: %s" % used)
        else:
            print("ok: beamer: keywords in the sans bold")


def read_ppm(path):
    """Width, height and RGB bytes of a binary PPM (pdftoppm's own output)."""
    with open(path, "rb") as f:
        data = f.read()
    fields = re.match(rb"P6\s+(\d+)\s+(\d+)\s+(\d+)\s", data)
    return int(fields.group(1)), int(fields.group(2)), data[fields.end():]


def red_pixels(pdf, dpi, page):
    """(x, y) in bp of every pixel that is clearly red on the page."""
    stem = pdf[:-4] + "-page"
    subprocess.run(["pdftoppm", "-r", str(dpi), "-f", str(page), "-l", str(page), "-singlefile",
                    pdf, stem], check=True, capture_output=True)
    width, _, rgb = read_ppm(stem + ".ppm")
    found = []
    for i in range(0, len(rgb), 3):
        if rgb[i] > 180 and rgb[i + 1] < 90 and rgb[i + 2] < 90:
            pixel = i // 3
            found.append(((pixel % width) * 72 / dpi, (pixel // width) * 72 / dpi))
    return found


def keyword_words(tex):
    """The keywords parvel set in bold."""
    return set(re.findall(r"\{\\bf ([A-Za-z]+)\}", tex.decode("latin-1")))


def rows_of_words(words):
    """Words grouped into lines by their height on the page, each left to right.

    pdftotext's boxes of a line differ a little in height with the fonts a word
    holds; their middles stay well within 4bp of each other."""
    rows = []
    for word in sorted(words, key=lambda w: (w[2] + w[4]) / 2):
        middle = (word[2] + word[4]) / 2
        if not rows or middle - rows[-1][0] > 4:
            rows.append((middle, []))
        rows[-1][1].append(word)
    return [sorted(row, key=lambda w: w[1]) for _, row in rows]


def with_numbers(lines, chart):
    """Joins a number that reads back as a line of its own to its line's text."""
    merged, at = [], 0
    for words, _ in expected_lines(chart, True):
        if words and at < len(lines):
            merged.append(lines[at])
            at += 1
        if at < len(lines) and lines[at].isdigit():
            merged.append((merged.pop() + " " if words else "") + lines[at])
            at += 1
    return merged + lines[at:]


def check_keys(env):
    """Each key, as package option, \\parvelset, [keys] of the environment and of
    \\parvelinput."""
    chart = read(env, "examples", "chart.msc")
    plain, numbered = env.convert(chart), env.convert(chart, ["-n"])
    env.write("k.chart.tex", plain)
    env.write("k-n.chart.tex", numbered)
    stops = tab_stops_chart(12)
    env.write("stops.chart.tex", env.convert(stops))
    color = "\\usepackage{xcolor}"
    jobs = [
        # \parvel@numbers is what other code tests to know where numbers go.
        ("left", document("\\parvelinput{k-n.chart.tex}\\makeatletter\\def\\want{left}"
                          "\\ifx\\parvel@numbers\\want\\typeout{NUMBERS-LEFT}\\fi",
                          color, package="numbers=left")),
        ("none", document("\\parvelinput[numbers=none]{k-n.chart.tex}")),
        ("keywords", document("\\parvelinput[keywords=\\color{red}\\bfseries]{k.chart.tex}"
                              "\n\\parvelinput{k.chart.tex}", wide_paper(800, 1200) + color)),
        ("basic", document("\\begin{parvel}[basic=\\ttfamily]\n%s\\end{parvel}"
                           % numbered.decode("latin-1"))),
        ("tabwidth", document("\\parvelset{tabwidth=6em}\n\\typeout{PARVEL-EM=\\the\\dimexpr"
                              " 1em}\n\\parvelinput{stops.chart.tex}", wide_paper(1200))),
        # OT1, where Computer Modern has outlines of every size.
        ("numberstyle", document("\\parvelset{numberstyle=\\sffamily\\footnotesize}"
                                 "\\parvelinput{k-n.chart.tex}", fontenc=False)),
        # The keyword font follows each chart's own font (found once a chart).
        ("keywordfonts", document("\\parvelinput[basic=\\sffamily]{k.chart.tex}\\clearpage"
                                  "\\parvelinput{k.chart.tex}\\clearpage"
                                  "{\\itshape\\parvelinput{k.chart.tex}}\\clearpage"
                                  "\\parvelinput[keywords=\\itshape]{k.chart.tex}",
                                  fontenc=False)),
        # Values a key refuses, each with an error naming it; a tab width of
        # no width, or below 0, also where only the chart's font makes it so.
        ("bad", document("\\parvelset{numbers=middle}\\parvelset{tabwidth=0pt}"
                         "\\parvelset{tabwidth=-1em}\\parvelset{tabwidth=\\mystop}"
                         "\\renewcommand\\mystop{-2pt}\\parvelinput{k.chart.tex}",
                         "\\newcommand\\mystop{1pt}")),
    ]
    pdfs = dict(zip([j[0] for j in jobs],
                    env.compile_all([(n, b, "pdflatex") for n, b in jobs[:-1]])))
    env.write("bad.tex", jobs[-1][1])
    run = subprocess.run(["pdflatex", "-interaction=nonstopmode", "bad.tex"],
                         cwd=env.work, capture_output=True,
                         env=dict(os.environ, TEXINPUTS=env.sty_dir + "//:"))
    errors = [line for line in " ".join(env.log("bad").split()).split("! ") if "parvel Error" in line]
    wanted = ["numbers=middle: use", "tabwidth=0pt: use a length above 0",
              "tabwidth=-1em: use a length above 0", "tabwidth=-2pt: use a length above 0"]
    missing = [w for w in wanted if not any(w in e for e in errors)]
    expect(run.returncode != 0 and not missing and len(errors) == len(wanted),
           "keys: numbers=middle, tabwidth=0pt, -1em and one below 0 in the document stop "
           "with an error naming each", "missing %s; errors %s" % (missing, errors))

    if pdfs["left"]:
        if "NUMBERS-LEFT" not in env.log("left"):
            fail("numbers=left: \\parvel@numbers is not the letters of left")
        rows = rows_of_words(words_with_boxes(pdfs["left"], env))
        bad = [r for r in rows if not r[0][0].isdigit() or (
            len(r) > 1 and r[0][3] >= r[1][1])]
        numbers = [r[0] for r in rows]
        right = [n[3] for n in numbers]
        if bad or len(numbers) != chart.count(b"\n") or max(right) - min(right) > 0.05:
            fail("numbers=left: %d lines, not left of their text: %s"
                 % (len(numbers), [[w[0] for w in r] for r in bad[:3]]))
        else:
            print("ok: numbers=left: %d numbers right-aligned, each left of its line" % len(numbers))
        compare_text("numbers=left", chart, with_numbers(pdf_lines(pdfs["left"]), chart), True)
    if pdfs["none"]:
        compare_text("numbers=none", chart, pdf_lines(pdfs["none"]), False)
    if pdfs["keywords"]:
        keywords = keyword_words(plain)
        words = words_with_boxes(pdfs["keywords"], env)
        red = red_pixels(pdfs["keywords"], 100, 1)

        def reds(word):
            return sum(1 for x, y in red if word[1] <= x <= word[3] and word[2] <= y <= word[4])
        page1 = [w for w in words if reds(w)]
        wrong = [w[0] for w in page1 if not set(re.findall("[A-Za-z]+", w[0])) & keywords]
        # (Anti-aliased edges stand up to a pixel outside a word's box.)
        outside = [p for p in red if not any(
            w[1] - 1 <= p[0] <= w[3] + 1 and w[2] - 1 <= p[1] <= w[4] + 1 for w in page1)]
        bold = plain.count(b"{\\bf ")
        if wrong or len(page1) != bold or outside:
            fail("keywords: %d red words for %d keywords (one chart with the key, one "
                 "without); red but no keyword: %s; %d red pixels outside words"
                 % (len(page1), bold, wrong[:5], len(outside)))
        else:
            print("ok: keywords: %d red words, each a keyword, none in the chart without the key"
                  % len(page1))
    if pdfs["basic"]:
        # "[none]": a bitmap font (the typewriter quote of TS1 where the
        # outline fonts lack it).
        used = fonts(pdfs["basic"])
        text = [f for f in used if not re.search(r"CM(MI|SY|EX)|\[none\]", f)]
        # (OT1 and T1 cmtt have no bold: keywords come from lmodern's Mono.)
        if not text or any(not re.search(r"(?i)tt|tc|LMMono", f) for f in text):
            fail("basic=\\ttfamily: fonts %s" % used)
        else:
            print("ok: basic=\\ttfamily: only typewriter fonts: %s" % text)
        compare_text("basic", chart, pdf_lines(pdfs["basic"]), True)
    if pdfs["tabwidth"]:
        stop = 6 * em_in_bp(env, "tabwidth")
        found = {w[0]: w for w in words_with_boxes(pdfs["tabwidth"], env)}
        margin = found["L1"][1]
        worst = max(abs(found[w % k][1] - margin - k * stop)
                    for k in range(1, 13) for w in ("T%d", "I%d"))
        if worst > 0.05:
            fail("tabwidth=6em: a stop or an indentation is %.3fbp off k * 6em" % worst)
        else:
            print("ok: tabwidth=6em: tab stops and indentation at k * 6em, worst %.4fbp off"
                  % worst)
    if pdfs["keywordfonts"]:
        # Per page: the keywords' font, and bold fonts of the other charts.
        pages = [("basic=\\sffamily", "CMSSBX10", ["CMBX10", "CMBXTI10"]),
                 ("the default", "CMBX10", ["CMSSBX10", "CMBXTI10"]),
                 ("inside \\itshape", "CMBXTI10", ["CMBX10", "CMSSBX10"]),
                 ("keywords=\\itshape", "CMTI10", ["CMBX10", "CMSSBX10", "CMBXTI10"])]
        for page, (what, want, others) in enumerate(pages, 1):
            out = subprocess.run(["pdffonts", "-f", str(page), "-l", str(page),
                                  pdfs["keywordfonts"]], capture_output=True, check=True)
            used = [line.split()[0].split("+")[-1]
                    for line in out.stdout.decode().splitlines()[2:] if line.strip()]
            if want not in used or set(others) & set(used):
                fail("keywords, chart %d (%s): fonts %s, want %s and none of %s"
                     % (page, what, used, want, others))
            else:
                print("ok: keywords, chart %d (%s): in %s" % (page, what, want))
    if pdfs["numberstyle"]:
        sans = [w for w in fonts(pdfs["numberstyle"]) if w == "CMSS8"]
        if not sans:
            fail("numberstyle=\\sffamily\\footnotesize: no 8pt sans font for the numbers")
        else:
            print("ok: numberstyle=\\sffamily\\footnotesize: numbers in %s" % sans[0])
        compare_text("numberstyle", chart, pdf_lines(pdfs["numberstyle"]), True)


# Lines of 100 to 1,500 columns, the longest runs without a blank, broken at
# operators alone.
def long_chart():
    lines = ["msc long;"]
    for k, width in enumerate((100, 180, 400, 800, 1500)):
        words = []
        while len(" ".join(words)) < width:
            words.append("out Msg%d(p%d, q_%d) to Inst_%d;" % (k, len(words), k, k))
        lines.append("\t" * (k % 3) + " ".join(words))
    lines.append("\t" + "+".join("term%d" % i for i in range(150)) + ";")
    lines.append("\t\tx := " + "a" * 40 + "*" + "b" * 40 + "-" + "c" * 40 + ";")
    lines.append("endmsc;")
    return ("\n".join(lines) + "\n").encode()


def check_breaklines(env):
    """breaklines on A4: nothing overfull, every character back, alignment
    before the break as without breaking, numbers with the first part."""
    chart = long_chart()
    env.write("long.chart.tex", env.convert(chart))
    env.write("long-n.chart.tex", env.convert(chart, ["-n"]))
    a4 = "\\usepackage[a4paper]{geometry}"
    jobs = [("broken", document("\\parvelinput{long.chart.tex}", a4, package="breaklines")),
            ("broken-n", document("\\parvelinput{long-n.chart.tex}", a4,
                                  package="breaklines=true")),
            ("broken-left", document("\\parvelinput[breaklines,numbers=left]"
                                     "{long-n.chart.tex}", a4)),
            ("unbroken", document("\\parvelinput{long.chart.tex}", a4))]
    pdfs = dict(zip([j[0] for j in jobs],
                    env.compile_all([(n, b, "pdflatex") for n, b in jobs])))
    expected = "".join(chart.decode().split())
    for name in ("broken", "broken-n", "broken-left"):
        if not pdfs[name]:
            continue
        overfull = env.log(name).count("Overfull \\hbox")
        # The numbers read back as " <n>" after a first part (right), or as
        # lines of their own (left).
        lines = [re.sub(r" \d+$", "", line) for line in pdf_lines(pdfs[name])
                 if not line.isdigit()]
        got = "".join("".join(lines).split())
        if overfull or got != expected:
            fail("%s: %d overfull lines; reads back %d of %d characters the same"
                 % (name, overfull, len(os.path.commonprefix([got, expected])),
                    len(expected)))
        else:
            print("ok: %s: no overfull line on A4, %d characters read back in order"
                  % (name, len(expected)))
    if pdfs["broken-n"]:
        # The number follows the first part of its line.
        firsts = [line for line in pdf_lines(pdfs["broken-n"]) if re.search(r" \d+$", line)]
        starts = [line.strip()[:12] for line in chart.decode().splitlines()]
        wrong = [(s, f) for s, f in zip(starts, firsts) if not f.startswith(s)]
        if len(firsts) != len(starts) or wrong:
            fail("broken-n: %d numbered PDF lines for %d chart lines; %s"
                 % (len(firsts), len(starts), wrong[:2]))
        else:
            print("ok: broken-n: each number stands with its line's first part")
    if pdfs["broken"] and pdfs["unbroken"]:
        # A line's first part, not a later part that begins with the same
        # words (rows come down the page).
        broken = {}
        for r in rows_of_words(words_with_boxes(pdfs["broken"], env)):
            broken.setdefault(tuple(w[0][:5] for w in r[:2]), r)
        whole = rows_of_words(words_with_boxes(pdfs["unbroken"], env))
        worst, compared = 0.0, 0
        for row in whole:
            first = broken.get(tuple(w[0][:5] for w in row[:2]))
            if first is None:
                worst = float("inf")
                continue
            compared += len(first)
            worst = max([worst] + [abs(p[1] - q[1]) for p, q in zip(first, row)])
        if worst > 0.01:
            fail("breaklines: a first part is %.3fbp off the line unbroken" % worst)
        else:
            print("ok: breaklines: %d words of the first parts where the unbroken lines"
                  " have them" % compared)


def check_utf8(env):
    """A UTF-8 letter takes one column: aligned comments after "Hello" and
    "Grüße" stand at the same x, under pdflatex and lualatex."""
    chart = "\tout Hello to B;\t\t/* greeting */\n\tout Grüße to B;\t\t/* greeting */\n"
    env.write("utf8.chart.tex", env.convert(chart.encode()))
    for engine in ("pdflatex", "lualatex"):
        if shutil.which(engine) is None:
            fail("utf8: %s is not installed" % engine)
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



def joined(pdf):
    """The PDF's text with every blank and line end taken out."""
    return "".join("".join(pdf_lines(pdf)).split())


def pages(pdf):
    info = subprocess.run(["pdfinfo", pdf], capture_output=True, text=True).stdout
    found = re.search(r"^Pages:\s+(\d+)", info, re.M)
    return int(found.group(1)) if found else 0


def font_types(pdf):
    """(name, type) of each font in the PDF."""
    out = subprocess.run(["pdffonts", pdf], capture_output=True, check=True).stdout.decode()
    found = []
    for line in out.splitlines()[2:]:
        match = re.match(r"(\S+)\s+(Type 1C|Type 1|Type 3|TrueType|CID \S+ ?\S*)", line)
        if match:
            found.append((match.group(1), match.group(2)))
    return found


# Charts that reach far columns: leading blanks, leading tabs, a gap in
# mid-line and a word, each far past TeX's largest dimension from the
# line's start at 10pt.
FAR_CHARTS = [
    ("blanks", b" " * 7000 + b"x := 1;\n"),
    ("tabs", b"\t" * 1000 + b"y;\n"),
    ("gap", b"a" + b" " * 6600 + b"z;\n"),
    ("word", b"msc w;\n" + b"abcdefghij" * 320 + b" end;\n"),
]


def touching(words, number):
    """The words on a number's row whose boxes touch or overlap its box."""
    return [w[0] for w in words if w is not number
            and w[2] < number[4] and number[2] < w[4]
            and w[1] - 0.5 < number[3] and number[1] - 0.5 < w[3]]


def check_layout(env):
    """Long lines and far columns on the page; numbers apart from lines;
    typewriter cells; no bitmap font in OT1."""
    a4 = "\\usepackage[a4paper]{geometry}"
    # A 3,000-letter word and a 20,000-column line, with breaklines.
    long_chart = (b"msc long;\n" + b"abcdefghij" * 300 + b"\n"
                  + b"out Msg(p, q) to Inst_0; " * 800 + b"\nendmsc;\n")
    env.write("long.chart.tex", env.convert(long_chart))
    for name, chart in FAR_CHARTS:
        env.write("far-%s.chart.tex" % name, env.convert(chart))
    far_body = "\n".join("\\parvelinput{far-%s.chart.tex}" % n for n, _ in FAR_CHARTS)
    # Numbers beside a line of 300 words, short lines and one just too wide.
    words = " ".join("w%d" % i for i in range(300))
    numbered = ("msc numbers;\n\tshort line;\n" + words + "\n"
                + "x" * 62 + "\nlast\n").encode()
    env.write("num.chart.tex", env.convert(numbered, ["-n"]))
    cells = b"a-b~c<d>e|f^g_h\nabcdefghijklmno\nmsc cells;\n"
    env.write("cells.chart.tex", env.convert(cells))
    ot1 = b"msc ot1_chart;\n\tx := \"a\" 'b' `c` ~d ^e f_g;\n"
    env.write("ot1.chart.tex", env.convert(ot1, ["-n"]))
    jobs = []
    for engine in ("pdflatex", "lualatex", "xelatex"):
        jobs.append(("long-" + engine, document("\\parvelinput[breaklines]{long.chart.tex}", a4,
                                                fontenc=engine == "pdflatex"), engine))
        jobs.append(("cells-" + engine, document("\\parvelinput[basic=\\ttfamily]{cells.chart.tex}",
                                                 fontenc=engine == "pdflatex"), engine))
    for engine in ("pdflatex", "lualatex", "xelatex"):
        for broken in ("", "breaklines"):
            jobs.append(("far-%s%s" % (engine, "-" + broken if broken else ""),
                         document(far_body, a4, fontenc=engine == "pdflatex", package=broken),
                         engine))
    # Letterpaper's 345pt: 65 x fit, 66 are a few points too wide.
    env.write("over.chart.tex", env.convert(b"msc over;\n" + b"x" * 66 + b"\n" + b"x" * 65
                                            + b"\nx\n" + b"x" * 67 + b"\n", ["-n"]))
    jobs.append(("num-over", document("\\parvelinput{over.chart.tex}"), "pdflatex"))
    # With breaklines, fonts whose .fd file is first read inside the chart
    # (a sans for keywords, cmtt's quotes, OMS's backslash) stopped the run.
    env.write("fd.chart.tex", env.convert(read(env, "tests", "latex", "charts", "printable.msc")))
    for name, keys, paper in (("fd-plain", "keywords=\\sffamily\\bfseries", wide_paper(1500)),
                              ("fd-broken", "breaklines,keywords=\\sffamily\\bfseries", "")):
        jobs.append((name, document("\\parvelinput[%s]{fd.chart.tex}" % keys, paper,
                                    fontenc=False), "pdflatex"))
    # Two columns: numbers on the right of the left one, on the left of the
    # right one, beside the other column's text (lines of up to 20 letters,
    # which fit a beamer column, the last without line feed).
    env.write("col.chart.tex", env.convert(b"msc col;\n\tin Ping from A;\n" + b"x" * 20
                                           + b"\nx\nendmsc;", ["-n"]))
    filler = " ".join(["lorem ipsum dolor sit amet"] * 80)
    jobs.append(("num-columns", document(
        "\\parvelinput{col.chart.tex}\n\n%s\n\n\\newpage %s\n\n"
        "\\parvelinput[numbers=left]{col.chart.tex}" % (filler, filler[:600]),
        options="twocolumn"), "pdflatex"))
    jobs.append(("num-beamer", "\n".join([
        "\\documentclass{beamer}", "\\usepackage{parvel}", "\\begin{document}",
        "\\begin{frame}\\begin{columns}[T,onlytextwidth]\\begin{column}{.5\\textwidth}",
        "\\parvelinput{col.chart.tex}\n%s\\end{column}" % filler[:200],
        "\\begin{column}{.5\\textwidth}\\parvelinput[numbers=left]{col.chart.tex}",
        "%s\\end{column}\\end{columns}\\end{frame}" % filler[:200],
        "\\end{document}", ""]), "pdflatex"))
    for side in ("right", "left"):
        jobs.append(("num-%s" % side, document("\\parvelinput[numbers=%s]{num.chart.tex}" % side,
                                               wide_paper(7500)), "pdflatex"))
        jobs.append(("num-%s-broken" % side,
                     document("\\parvelinput[numbers=%s,breaklines]{num.chart.tex}" % side, a4),
                     "pdflatex"))
    jobs += [
        ("cells-ot1", document("\\parvelinput[basic=\\ttfamily]{cells.chart.tex}" * 2,
                               fontenc=False), "pdflatex"),
        # OT1: Type 1 fonts, whose boxes pdftotext measures by their size.
        ("tiny", document("\\parvelinput[basic=\\tiny]{num.chart.tex}", a4, fontenc=False),
         "pdflatex"),
        ("ot1", document("\\parvelinput{ot1.chart.tex}\\parvelinput[numbers=left,basic="
                         "\\sffamily\\large]{ot1.chart.tex}", fontenc=False), "pdflatex"),
        ("ot1-beamer", "\n".join([
            "\\documentclass{beamer}", "\\usepackage{parvel}", "\\begin{document}",
            "\\begin{frame}\\parvelinput{ot1.chart.tex}\\end{frame}", "\\end{document}", ""]),
         "pdflatex"),
    ]
    pdfs = dict(zip([j[0] for j in jobs], env.compile_all(jobs)))

    want = "".join(long_chart.decode().split())
    for engine in ("pdflatex", "lualatex", "xelatex"):
        pdf = pdfs["long-" + engine]
        if not pdf:
            continue
        overfull = env.log("long-" + engine).count("Overfull \\hbox")
        got = joined(pdf)
        if overfull or got != want or pages(pdf) < 3:
            fail("long-%s: %d overfull lines, %d pages; reads back %d of %d characters the same"
                 % (engine, overfull, pages(pdf), len(os.path.commonprefix([got, want])),
                    len(want)))
        else:
            print("ok: long-%s: a 3,000-letter word and a 20,000-column line on %d pages, "
                  "nothing overfull, read back exactly" % (engine, pages(pdf)))
    # Without breaklines they compile, overfull, their far text off the page.
    for name in [j[0] for j in jobs if j[0].startswith("far-") and j[0].endswith("breaklines")]:
        if pdfs[name]:
            text = joined(pdfs[name])
            if not all(w in text for w in ("x:=1;", "y;", "z;", "end;")):
                fail("%s: the far text does not read back: %s" % (name, text[:80]))
            else:
                print("ok: %s: every far-column chart compiles and reads back" % name)

    if pdfs["fd-plain"] and pdfs["fd-broken"]:
        if joined(pdfs["fd-broken"]) != joined(pdfs["fd-plain"]):
            fail("fd-broken: reads back otherwise than without breaklines: %s"
                 % joined(pdfs["fd-broken"])[:200])
        else:
            print("ok: fd-broken: fonts loaded inside a broken chart, its text read back")
    # A line wider than the text, without breaklines, is said once a chart:
    # its first, and how many more; nothing where every line fits or breaks.
    for name, want in (("num-over", [("2", "over.chart.tex", " (1 more line too)")]),
                       ("num-columns", []), ("num-beamer", []), ("num-right-broken", []),
                       ("long-pdflatex", []), ("long-lualatex", []), ("long-xelatex", [])):
        if pdfs[name]:
            said = re.findall(r"Line (\d+) of chart (\S+) runs [\d.]+pt (?:\(parvel\) )?past the "
                              r"text's edge( \(\d+ more lines? too\))?;",
                              " ".join(env.log(name).split()))
            expect(said == want, "%s: lines wider than the text: %s" % (name, want or "none"),
                   "warned %s" % said)
    for name in ("num-over", "num-columns", "num-beamer", "num-right", "num-left", "num-right-broken",
                 "num-left-broken"):
        pdf = pdfs[name]
        if not pdf:
            continue
        boxes = words_with_boxes(pdf, env)
        numbers = [w for w in boxes if w[0].isdigit()]
        close = [(n[0], touching(boxes, n)) for n in numbers if touching(boxes, n)]
        want = list(range(1, 6)) * (2 if name in ("num-columns", "num-beamer") else 1)
        if sorted(int(n[0]) for n in numbers) != sorted(want) or close:
            fail("%s: numbers %s; touching a word: %s"
                 % (name, sorted(n[0] for n in numbers), close[:3]))
        else:
            print("ok: %s: %d numbers, each apart from every word" % (name, len(numbers)))
    if pdfs["tiny"]:
        boxes = words_with_boxes(pdfs["tiny"], env)
        height = max(w[4] - w[2] for w in boxes if not w[0].isdigit())
        tallest = max(w[4] - w[2] for w in boxes if w[0].isdigit())
        if tallest > height + 0.01:
            fail("tiny: numbers %.2fbp tall, the text %.2fbp" % (tallest, height))
        else:
            print("ok: tiny: numbers no taller than the chart's text (%.2fbp)" % tallest)
    for name in ("cells-pdflatex", "cells-ot1", "cells-lualatex", "cells-xelatex"):
        if pdfs[name]:
            found = {w[0]: w[3] - w[1] for w in words_with_boxes(pdfs[name], env)}
            # (pdftotext writes its words as HTML.)
            a, b = found.get("a-b~c&lt;d&gt;e|f^g_h"), found.get("abcdefghijklmno")
            if a is None or b is None or abs(a - b) > 0.05:
                fail("%s: a-b~c<d>e|f^g_h is %s wide, 15 letters %s: %s" % (name, a, b, found))
            else:
                print("ok: %s: operators take a cell each (%.2fbp)" % (name, a))
    if pdfs["cells-ot1"]:
        # cmtt has no bold: keywords in lmodern's, said once for both charts.
        warned = env.log("cells-ot1").count("has no bold")
        bold = [f for f, _ in font_types(pdfs["cells-ot1"]) if re.search(r"LMMono.*-Bold", f)]
        if warned != 1 or not bold:
            fail("cells-ot1: %d warnings of no bold; fonts %s" % (warned, font_types(pdfs["cells-ot1"])))
        else:
            print("ok: cells-ot1: keywords in %s, one warning" % bold[0])
    for name in ("ot1", "ot1-beamer"):
        if pdfs[name]:
            bitmap = [f for f, kind in font_types(pdfs[name]) if kind == "Type 3"]
            text = pdf_lines(pdfs[name])
            if bitmap or "x := \"a\" 'b' `c` ~d ^e f_g; 2" not in text:
                fail("%s: bitmap fonts %s; reads %s" % (name, bitmap, text))
            else:
                print("ok: %s: no bitmap font, the chart reads back" % name)


def check_encodings(env):
    """inputencoding in every engine; stray bytes and characters without a
    glyph a mark with one warning a line."""
    charts = [("latin1", "msc Grüße;\n\tout Grüße to Bäcker;\n".encode("latin-1")),
              ("latin9", "price 5€ Œuvre;\n".encode("iso8859-15")),
              ("cp1252", "quote “x” – 3€;\n".encode("cp1252"))]
    for name, chart in charts:
        env.write("%s.chart.tex" % name, env.convert(chart))
    bad = (b"msc bad\xc3\n\tx \x80 y \xed\xa0\x80 z;\n"
           b"\tGr\xc3\xbc\xc3\x9fe \xe4\xb8\xad \xf0\x9f\x98\x80 end;\nlast \xff")
    env.write("bad.chart.tex", env.convert(bad, ["-n"]))
    # Zero-width and format characters (a byte-order mark at the start,
    # the zero-width space, joiners, word joiner, a direction mark) set
    # nothing and warn of nothing, in a file and pasted into the document.
    zero = "\ufeffmsc zw;\n\ta\u200bb\u200cc\u200dd\u2060e\u200ef;\n\ufeff  x;\n"
    env.write("zw.chart.tex", env.convert(zero.encode(), ["-n"]))
    pasted = env.convert("\ufeffin p\u200bq;\n".encode()).decode()
    body = "\n".join(["\\parvelinput[inputencoding=%s]{%s.chart.tex}" % (n, n) for n, _ in charts]
                     + ["\\parvelinput{bad.chart.tex}", "\\parvelinput{zw.chart.tex}",
                        "\\begin{parvel}\n%s\\end{parvel}" % pasted])
    # A character LaTeX knows that OT1 lacks (a guillemet stopped the run).
    env.write("ot1.chart.tex", env.convert("msc ot1;\n\tx := \u00abq\u00bb;\n".encode()))
    engines = ("pdflatex", "lualatex", "xelatex")
    pdfs = env.compile_all([("enc-" + e, document(body, fontenc=e == "pdflatex"), e)
                            for e in engines]
                           + [("enc-ot1", document("\\parvelinput{ot1.chart.tex}", fontenc=False),
                               "pdflatex")])
    if pdfs[-1]:
        got = pdf_lines(pdfs[-1])
        warned = "character U+00AB has no glyph" in env.log("enc-ot1").replace("\n", "")
        if got != ["msc ot1;", "x := \u00abq\u00bb;"] or not warned:
            fail("enc-ot1: reads %s; %s" % (got, "warned" if warned else "no warning"))
        else:
            print("ok: enc-ot1: a guillemet in OT1 is a mark that reads back as itself")
    want = ["msc Grüße;", "out Grüße to Bäcker;", "price 5€ Œuvre;", "quote “x” – 3€;",
            "msc bad\ufffd 1", "x \ufffd y \ufffd \ufffd \ufffd z; 2", "Grüße 中 😀 end; 3",
            "last \ufffd 4", "msc zw; 1", "abcdef; 2", "x; 3", "in pq;"]
    for engine, pdf in zip(engines, pdfs):
        if not pdf:
            continue
        got = pdf_lines(pdf)
        warnings = re.findall(r"Package parvel Warning: (.*?), in chart (\S+), line\s+(\d)",
                              env.log("enc-" + engine).replace("\n", ""))
        lines = sorted(int(w[2]) for w in warnings if w[1] == "bad.chart.tex")
        others = [w for w in warnings if w[1] != "bad.chart.tex"]
        missing = re.findall(r"Missing character: [^\n]*", env.log("enc-" + engine))
        if got != want or lines != [1, 2, 3, 4] or others or missing:
            fail("enc-%s: reads %s; warnings for lines %s; others %s %s"
                 % (engine, got, lines, others, missing[:3]))
        else:
            print("ok: enc-%s: latin1, latin9 and cp1252 read back; bad bytes U+FFFD, "
                  "missing glyphs themselves, one warning a line; zero-width characters "
                  "nothing" % engine)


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
  \meaning\parvel@tab \meaning\parvel@stop \meaning\parvel@gap}
\typeout{OWN \meaning\parvel@unit \meaning\parvel@indentwd \meaning\parvel@rest}
\typeout{OWN \meaning\parvel@lineno \meaning\parvel@firstshown \meaning\parvel@inline
  \meaning\c@parvelchart}
\typeout{OWN \meaning\parvel@first \meaning\parvel@widthstops \meaning\parvel@chars
  \meaning\parvel@widthrest \meaning\parvel@sep}
\typeout{OWN \meaning\parvel@linewd \meaning\parvel@onesp}
\makeatother
\dumpall{before}
\parvelinput{wide.chart.tex}
\parvelinput{wide-n.chart.tex}
\begin{minipage}{200pt}
\parvelinput[breaklines,numbers=left]{wide-n.chart.tex}
\parvelinput[breaklines]{wide-n.chart.tex}
\end{minipage}
\dumpall{after}
\begin{tabbing}
\hspace{4em}\=\hspace{4em}\=\kill
a\>b\>c\\
\end{tabbing}
"""


def own_registers(log):
    found = " ".join(re.findall(r"OWN (.*)", log))
    own = set()
    for kind, number in re.findall(r"\\(char|count|dimen|mathchar)\"?([0-9A-F]+)", found):
        if kind in ("char", "mathchar"):
            own.add("\\box%d" % int(number, 16))
        else:
            own.add("\\%s%s" % (kind, number))
    return own


def check_registers(env):
    """A chart out to column 800, and broken into a narrow column, leaves the
    document's registers as they were."""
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
    if len(own) != 20 or len(dumps["before"]) < 100 or changed:
        fail("registers: own %s, %d dumped, changed: %s"
             % (sorted(own), len(dumps["before"]), changed[:10]))
    else:
        print("ok: registers: %d registers of the document and the kernel unchanged"
              % (len(dumps["before"]) - len(own)))


CHECKS = {"text": check_text, "classes": check_classes, "align": check_align,
          "registers": check_registers, "engines": check_engines,
          "contexts": check_contexts, "keys": check_keys, "breaklines": check_breaklines,
          "utf8": check_utf8, "layout": check_layout, "encodings": check_encodings}


# What each check needs beyond pdflatex and the classes.
TOOLS = {"engines": ["lualatex", "xelatex"], "keys": ["pdftoppm"],
         "layout": ["lualatex", "xelatex", "pdfinfo"], "encodings": ["lualatex", "xelatex"]}
FILES = {"engines": ["ngerman.ldf", "french.ldf", "spanish.ldf", "polyglossia.sty",
                     "gloss-german.ldf", "gloss-french.ldf", "lmodern.sty", "fontspec.sty"],
         "contexts": ["tcolorbox.sty", "beamer.cls"],
         "keys": ["xcolor.sty"], "layout": ["beamer.cls"]}


def main():
    check = sys.argv[1] if len(sys.argv) > 1 else ""
    tools = ["pdflatex", "pdftotext", "pdffonts", "kpsewhich"] + TOOLS.get(check, [])
    files = ["geometry.sty", "scrartcl.cls", "memoir.cls", "t1enc.def", "accsupp.sty"]
    return run_check(__doc__, CHECKS, tools, files + FILES.get(check, []), Env)


if __name__ == "__main__":
    sys.exit(main())
