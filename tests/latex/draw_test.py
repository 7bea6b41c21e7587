#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Tests of \\parveldraw: charts drawn with the msc package from parvel-tex -d.

draw     the sample chart and each chart of tests/reader/constructs.txt, one a
         page, in every engine: every instance and message name in the PDF's
         text, no two words' boxes overlapping, none outside the frame (the
         frame found in the page rendered by pdftoppm)
keys     msc=NAME, width, scale, parameters, caption/label/float, mscoptions;
         the package without the option draw; a second run offline from the
         cache
planted  drawing cache files that are not parvel's output, each refused, and
         nothing run from them under unrestricted and restricted shell escape

Usage: draw_test.py CHECK PARVEL SOURCE_DIR
"""

import os
import re
import subprocess
import sys

from cache_test import CacheEnv, md5, message
from checks import document, expect, fail, read, run_check, write

# The page: wide enough for every chart at its own size.
PAPER = "\\usepackage[paperwidth=40cm,paperheight=40cm,margin=1cm]{geometry}"


def construct_charts(source):
    """The charts of the reader's case table, (name, bytes), as
    reader_cases.cc reads them (the «» escapes are not used there)."""
    charts, name, block, lines = [], None, None, []
    path = os.path.join(source, "tests", "reader", "constructs.txt")
    for line in open(path, encoding="utf-8").read().splitlines() + ["## end"]:
        if line.startswith("## "):
            if name is not None:
                charts.append((name, ("\n".join(lines) + "\n").encode()))
            name, block, lines = line[3:], None, []
        elif line in ("input:", "output:"):
            block = line[:-1]
        elif line.startswith("|") and block == "input":
            lines.append(line[2:] if line.startswith("| ") else line[1:])
    return charts


def records(env, folder, chart_file):
    """parvel-tex -d's records of a chart (its first line left out)."""
    run = subprocess.run([env.program, "-d", chart_file, "records.tex"], cwd=folder,
                         capture_output=True)
    if run.returncode != 0:
        return None
    return read(os.path.join(folder, "records.tex")).decode().splitlines()[1:]


FIELD = re.compile(r"\{((?:[^{}\\]|\\.|\\\^\{\})*)\}")


def plain(text):
    """A field's text as the PDF shows it."""
    for form, char in (("\\_\\,", "_"), ("\\^{}", "^"), ("$<$", "<"), ("$>$", ">"),
                       ("$-$", "\u2212"), ("$|$", "|"), ("$\\sim$", "~"),
                       ("$\\backslash$", "\\")):
        text = text.replace(form, char)
    return re.sub(r"\\(.)", r"\1", text)


def names(records):
    """The instance and message names the picture must show, and the texts
    of actions, conditions and references, which must stand on one line
    (those of letters, digits, blanks and colons: the others' glyphs read
    back in other characters)."""
    found, texts = [], []
    for line in records:
        word = line.split(" ", 1)[0]
        fields = FIELD.findall(line)
        if word in ("instance", "message", "lost", "found") and fields:
            found.append(plain(fields[0]))
        if word in ("action", "condition", "reference") and re.fullmatch(r"[\w :]+", fields[-1]):
            texts.append(fields[-1])
    return found, texts


def lines(pdf, page):
    """pdftotext's lines of a page, each a label: (text, xmin, ymin, xmax,
    ymax) in points."""
    html = subprocess.run(["pdftotext", "-bbox-layout", "-f", str(page), "-l", str(page), pdf,
                           "-"], capture_output=True, check=True).stdout.decode()
    found = []
    for m in re.finditer(r'<line xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" '
                         r'yMax="([\d.]+)">(.*?)</line>', html, re.S):
        x0, y0, x1, y1 = (float(v) for v in m.groups()[:4])
        text = " ".join(re.findall(r"<word[^>]*>([^<]*)</word>", m.group(5)))
        text = text.replace("&lt;", "<").replace("&gt;", ">").replace("&amp;", "&")
        found.append((text, x0, y0, x1, y1))
    return found


DPI = 144


def frame(pdf, page, folder):
    """The frame of the page's picture in points (left, top, right, bottom):
    the outermost rows and columns of the rendered page that are dark over
    most of the picture's width or height."""
    base = os.path.join(folder, "page%d" % page)
    subprocess.run(["pdftoppm", "-gray", "-r", str(DPI), "-f", str(page), "-l", str(page),
                    "-singlefile", pdf, base], check=True, capture_output=True)
    data = read(base + ".pgm")
    header = re.match(rb"P5\s+(\d+)\s+(\d+)\s+(\d+)\s", data)
    width, height = int(header.group(1)), int(header.group(2))
    dark = data[header.end():].translate(bytes(1 if b < 128 else 0 for b in range(256)))
    rows = [dark.count(1, y * width, (y + 1) * width) for y in range(height)]
    cols = [dark[x::width].count(1) for x in range(width)]
    wide = max(rows)
    tall = max(cols)
    top = min(y for y, n in enumerate(rows) if n > 0.8 * wide)
    bottom = max(y for y, n in enumerate(rows) if n > 0.8 * wide)
    left = min(x for x, n in enumerate(cols) if n > 0.8 * tall)
    right = max(x for x, n in enumerate(cols) if n > 0.8 * tall)
    scale = 72.0 / DPI
    return left * scale, top * scale, (right + 1) * scale, (bottom + 1) * scale


def overlap(a, b, slack=0.3):
    return (min(a[3], b[3]) - max(a[1], b[1]) > slack
            and min(a[4], b[4]) - max(a[2], b[2]) > slack)


def check_page(what, pdf, page, folder, want):
    found = lines(pdf, page)
    text = " ".join(w[0] for w in found)
    names, texts = want
    missing = [n for n in names if n not in text]
    expect(not missing, "%s: every instance and message name drawn" % what,
           "missing %s in %r" % (missing, text[:300]))
    broken = [t for t in texts if not any(t in w[0] for w in found)]
    expect(not broken, "%s: each text on one line" % what, "%s in %r" % (broken, text[:300]))
    clashes = [(a[0], b[0]) for i, a in enumerate(found) for b in found[i + 1:] if overlap(a, b)]
    expect(not clashes, "%s: no two labels overlap" % what, str(clashes[:5]))
    left, top, right, bottom = frame(pdf, page, folder)
    outside = [w[0] for w in found
               if w[1] < left - 0.5 or w[3] > right + 0.5 or w[2] < top - 0.5
               or w[4] > bottom + 0.5]
    expect(not outside, "%s: every label inside the frame" % what,
           "%s outside %s" % (outside[:5], (left, top, right, bottom)))


def check_draw(env):
    charts = [("sample", read(os.path.join(env.source, "examples", "chart.msc")))]
    charts += construct_charts(env.source)
    # Names and texts beyond ASCII, decoded as the document's text is.
    charts.append(("utf-8", "msc Grüße;\nAé: out mö(ä) to B;\nB: in mö(ä) from Aé;\n"
                   "B: action 'Bäcker €';\nendmsc;\n".encode()))
    files = {"c%d.msc" % i: chart for i, (_, chart) in enumerate(charts)}
    body = "\n\\clearpage\n".join("\\parveldraw[scale=1]{c%d.msc}" % i
                                   for i in range(len(charts)))
    for engine in ("pdflatex", "lualatex", "xelatex"):
        folder = env.folder("draw-" + engine, dict(files, **{
            "doc.tex": document(body, PAPER, package="draw", fontenc=engine == "pdflatex")}))
        status, log, _ = env.typeset(folder, "doc", engine=engine, listed=True)
        if not expect(status == 0, "%s: every construct drawn" % engine, message(log)):
            continue
        pdf = os.path.join(folder, "doc.pdf")
        for i, (name, _) in enumerate(charts):
            want = records(env, folder, "c%d.msc" % i)
            if want is None:
                fail("%s: parvel-tex -d refuses the chart" % name)
                continue
            check_page("%s: %s" % (engine, name), pdf, i + 1, folder, names(want))


TWO = b"""mscdocument Pair;
msc One;
A: out first(1, 2, 3, 4, 5, 6, 7, 8) to B;
B: in first(1, 2, 3, 4, 5, 6, 7, 8) from A;
endmsc;
msc Two_b;
C: action 'second';
endmsc;
endmscdocument;
"""


def pdf_text(folder, name="doc"):
    return subprocess.run(["pdftotext", "-raw", "-enc", "UTF-8",
                           os.path.join(folder, name + ".pdf"), "-"],
                          capture_output=True, check=True).stdout.decode()


def pdf_width(folder):
    """The width in points of the page's picture (its frame)."""
    return frame(os.path.join(folder, "doc.pdf"), 1, folder)


def check_keys(env):
    cases = [
        # (name, keys, in the text, not in the text)
        ("msc=NAME", "msc=Two_b", ["Two_b", "second"], ["first"]),
        ("both charts", "", ["One", "first", "Two_b", "second"], []),
        ("parameters", "parameters=5", ["first(1, 2,"], ["8)"]),
        ("caption and label", "caption={The pair},label=pair",
         ["Chart 1: The pair", "see 1"], []),
        ("float", "float,caption={Floating}", ["Chart 1: Floating"], []),
        ("mscoptions", "msc=One,mscoptions={msc keyword=Picture}", ["Picture One"], ["msc One"]),
    ]
    for name, keys, want, unwanted in cases:
        folder = env.folder("keys " + name, {"two.msc": TWO, "doc.tex": document(
            "\\parveldraw[%s]{two.msc}\n\nsee \\ref{pair}\n\\listofcharts" % keys
            if "label" in keys else "\\parveldraw[%s]{two.msc}" % keys, package="draw")})
        status, log, _ = env.typeset(folder, "doc", listed=True, runs=2) \
            if False else env.typeset(folder, "doc", listed=True)
        if "label" in keys:
            status, log, _ = env.typeset(folder, "doc", listed=True)
        if not expect(status == 0, "keys: %s compiles" % name, message(log)):
            continue
        text = pdf_text(folder)
        flat = " ".join(text.split())
        expect(all(w in flat for w in want) and not any(w in flat for w in unwanted),
               "keys: %s" % name, flat[:300])
    # width and scale: the frame as wide as asked, the default fitted to
    # the line, never scaled up.
    # (The picture's box holds a few points round its frame.)
    wide = b"msc wide;\n" + b"".join(b"I%d_a_long_instance_name: out m%d to I%d_a_long_instance_name;\n"
                                     b"I%d_a_long_instance_name: in m%d from I%d_a_long_instance_name;\n"
                                     % (i, i, i + 1, i + 1, i, i) for i in range(8)) + b"endmsc;\n"
    for chart, keys, lo, hi in (
            (TWO, "msc=One,width=8cm", 0.9 * 8 * 28.45, 8 * 28.45),
            (TWO, "msc=One", 150, 345), (wide, "", 300, 345),
            (TWO, "msc=One,scale=0.5", 0, 140)):
        folder = env.folder("size " + keys, {"two.msc": chart, "doc.tex": document(
            "\\parveldraw[%s]{two.msc}" % keys, package="draw")})
        status, log, _ = env.typeset(folder, "doc", listed=True)
        if expect(status == 0, "size %r compiles" % keys, message(log)):
            left, _, right, _ = pdf_width(folder)
            expect(lo <= right - left <= hi, "size %r: the frame is %.1fpt wide"
                   % (keys, right - left), "not in %s..%s" % (lo, hi))
    # Under babel's French shorthands, nothing of the msc package's options
    # reaches the page.
    folder = env.folder("french", {"f.msc": "msc F;\nA: action 'x : été ; ok !';\nendmsc;\n".encode(),
                                   "doc.tex": document("\\parveldraw{f.msc}",
                                                       "\\usepackage[french]{babel}",
                                                       package="draw")})
    status, log, _ = env.typeset(folder, "doc", listed=True)
    text = " ".join(pdf_text(folder).split()) if status == 0 else ""
    expect("x : été ; ok !" in text and "above" not in text,
           "babel French: the picture as without it", text or message(log))
    # Without the option: an error that names it.
    folder = env.folder("no option", {"two.msc": TWO, "doc.tex": document(
        "\\parveldraw{two.msc}")})
    status, log, _ = env.typeset(folder, "doc", listed=True)
    expect(status != 0 and "needs the package option draw" in message(log),
           "without the option draw, \\parveldraw names it", message(log))
    # The msc package is loaded for documents that draw only.
    folder = env.folder("no msc", {"doc.tex": document(
        "\\makeatletter\\@ifpackageloaded{msc}{LOADED}{ABSENT}")})
    status, log, _ = env.typeset(folder, "doc")
    expect(status == 0 and "ABSENT" in pdf_text(folder), "without draw, msc is not loaded")
    # A name the chart lacks.
    folder = env.folder("no name", {"two.msc": TWO, "doc.tex": document(
        "\\parveldraw[msc=Three]{two.msc}", package="draw")})
    status, log, _ = env.typeset(folder, "doc", listed=True)
    expect(status != 0 and "holds no MSC named 'Three'" in message(log),
           "msc=NAME of no chart: an error", message(log))
    # Offline: the cache drawn again with no shell escape and no parvel-tex,
    # the same file name as the text's cache never taken.
    folder = env.folder("offline", {"two.msc": TWO, "doc.tex": document(
        "\\parveldraw{two.msc}\n\\parvelchart{two.msc}", package="draw")})
    status, log, _ = env.typeset(folder, "doc", shell=True)
    first = pdf_text(folder)
    cached = sorted(os.listdir(os.path.join(folder, "parvel-cache")))
    expect(cached == sorted([md5(TWO) + "-d1.tex", md5(TWO) + "-f2-n.tex"]),
           "the drawing's cache file beside the text's", str(cached))
    status, log, _ = env.typeset(folder, "doc", shell=False, with_parvel=False)
    expect(status == 0 and pdf_text(folder) == first, "offline from the cache", message(log))


MARK = "MARK"
# Lines that parvel-tex -d never writes, each planted after a right first
# line, so that only the check stands between them and TeX.
PLANTED = [
    ("write18", "\\immediate\\write18{touch MARK1}"),
    ("write18 in a field", "action 1 1 {\\immediate\\write18{touch MARK2}}"),
    ("csname", "msc {x\\csname immediate\\endcsname} 1"),
    ("^^ form", "action 1 1 {^^5cimmediate^^5cwrite18^^7btouch MARK3^^7d}"),
    ("^^ form of a blank", "action^^201 1 {x}"),
    ("unbalanced brace", "action 1 1 {x"),
    ("closing brace", "action 1 1 x}"),
    ("brace in a field", "action 1 1 {a{b}c}"),
    ("def", "\\def\\x{\\immediate\\write18{touch MARK4}}\\x"),
    ("unknown record", "input 1 1 {x}"),
    ("wrong fields", "action 1 {x}"),
    ("wrong number", "action 1x 1 {x}"),
    ("formula", "action 1 1 {$\\immediate$}"),
    ("two blanks", "action 1  1 {x}"),
    ("instance outside", "action 1 7 {x}"),
    ("control character", "action 1 1 {a\tb}"),
    ("percent", "action 1 1 {100%}"),
]


def check_planted(env):
    chart = b"msc planted;\nA: action 'x';\nendmsc;\n"
    head = "%% parvel-tex draw 1 %s\nmsc {planted} 1\ninstance 1 {A} {} 0 2 end\n" % md5(chart)
    for mode, how in (("unrestricted", dict(shell=True)), ("restricted", dict(listed=True))):
        for name, line in PLANTED:
            folder = env.folder("planted %s %s" % (mode, name), {
                "c.msc": chart,
                "parvel-cache/%s-d1.tex" % md5(chart): head + line + "\nendmsc\n",
                "doc.tex": document("\\parveldraw{c.msc}", package="draw")})
            status, log, _ = env.typeset(folder, "doc", halt=False, **how)
            text = message(log)
            refused = "is not parvel's output" in text
            marks = [f for _, _, fs in os.walk(folder) for f in fs if f.startswith(MARK)]
            expect(refused and not marks, "%s: planted %s: refused, nothing run" % (mode, name),
                   "%s; marks %s" % (text[:300], marks))
        # The wrong first line: another chart's sum.
        folder = env.folder("planted %s header" % mode, {
            "c.msc": chart,
            "parvel-cache/%s-d1.tex" % md5(chart): head.replace(md5(chart), md5(b"x")),
            "doc.tex": document("\\parveldraw{c.msc}", package="draw")})
        status, log, _ = env.typeset(folder, "doc", halt=False, **how)
        expect("is not parvel's output" in message(log),
               "%s: another chart's first line: refused" % mode, message(log))


CHECKS = {"draw": check_draw, "keys": check_keys, "planted": check_planted}


def main():
    return run_check(__doc__, CHECKS, ["pdflatex", "lualatex", "xelatex", "pdftotext",
                                       "pdftoppm", "kpsewhich"],
                     ["msc.sty", "geometry.sty", "t1enc.def"], CacheEnv)


if __name__ == "__main__":
    sys.exit(main())
