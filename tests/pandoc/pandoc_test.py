#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Markdown with msc blocks through pandoc: pandoc/parvel.lua to LaTeX and
PDF, pandoc/msc.xml to HTML.

Usage: pandoc_test.py CHECK PARVEL SOURCE_DIR
CHECK: keywords (the definition's list is the scanner's), html, pdf (three
engines and beamer), attributes (the block attributes, the preamble, the
filter's errors), inline (inline msc spans), sample (pandoc/sample.md gives
pandoc/expected.latex), one_source (one Markdown source to HTML and PDF),
files (the chart files file= reads, and those it refuses), captions (read
with the document's own extensions), draw (```{.msc .draw} drawn in PDF, text in HTML),
marks (the attributes of the package form's keys).
Exit status 77 (skipped) when a tool is missing; where CI=true, ctest's
wrapper tests/skip_or_fail.sh turns that into a failure.
"""

import concurrent.futures
import difflib
import html
import os
import re
import shutil
import socket
import subprocess
import sys
import threading
import xml.etree.ElementTree as ElementTree

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "latex"))
from checks import Env, fail, failures, run_check, write  # noqa: E402


class PandocEnv(Env):
    """Env with the filter, the syntax definition and pandoc's environment."""

    def __init__(self, parvel, source):
        super().__init__(parvel, source, prefix="parvel-pandoc-")
        self.filter = os.path.join(source, "pandoc", "parvel.lua")
        self.syntax = os.path.join(source, "pandoc", "msc.xml")
        # parvel as a user has it: on PATH.
        self.environ = dict(os.environ, TEXINPUTS=self.sty_dir + "//:",
                            PATH=os.path.dirname(parvel) + os.pathsep + os.environ["PATH"])
        self.environ.pop("PARVEL", None)

    def pandoc(self, args, environ=None):
        return subprocess.run(["pandoc", *args], cwd=self.work, env=environ or self.environ,
                              stdin=subprocess.DEVNULL, capture_output=True)


def pdf_lines(pdf):
    """The PDF's text lines, blank runs as one blank; empty lines left out."""
    text = subprocess.run(["pdftotext", "-raw", "-enc", "UTF-8", pdf, "-"],
                          capture_output=True, check=True).stdout.decode("utf-8")
    lines = [" ".join(line.split()) for line in text.replace("\f", "\n").split("\n")]
    return [line for line in lines if line]


def chart_lines(chart, first=None):
    """What a chart's lines read back as; numbered from `first` if given."""
    lines = []
    for number, line in enumerate(chart.rstrip("\n").split("\n")):
        words = line.split()
        if first is not None:
            words.append(str(first + number))
        lines.append(" ".join(words))
    return lines


def compare_lines(name, got, want):
    if got != want:
        fail("%s: the PDF reads\n  %s\nexpected\n  %s" % (name, "\n  ".join(got),
                                                          "\n  ".join(want)))
        return False
    print("ok: %s: %d lines read back exactly" % (name, len(got)))
    return True


def bold_fonts(pdf):
    out = subprocess.run(["pdffonts", pdf], capture_output=True, check=True).stdout.decode()
    return [line.split()[0] for line in out.splitlines()[2:]
            if re.search(r"(?i)bold|bx", line.split()[0])]


def pdf_in_every_engine(env, what, options, document, slides):
    """DOCUMENT to PDF through each engine and SLIDES through beamer, at
    once; yields (name, PDF) for each run that pandoc ended well."""
    jobs = [(engine, [*options, "--pdf-engine=" + engine, document, "-o", engine + ".pdf"])
            for engine in ("pdflatex", "lualatex", "xelatex")]
    jobs.append(("beamer", ["-t", "beamer", slides, "-o", "beamer.pdf"]))
    with concurrent.futures.ThreadPoolExecutor(len(jobs)) as pool:
        runs = list(pool.map(lambda job: env.pandoc(["-p", "--lua-filter", env.filter, *job[1]]),
                             jobs))
    for (name, _), run in zip(jobs, runs):
        if run.returncode != 0:
            fail("%s%s: pandoc exited %d: %s"
                 % (what, name, run.returncode, run.stderr.decode()[-800:]))
            continue
        yield name, os.path.join(env.work, name + ".pdf")


def check_keywords(env):
    """The definition is XML, and its keyword list is the scanner's."""
    sys.path.insert(0, os.path.join(env.source, "scripts"))
    import keywords
    tree = ElementTree.parse(env.syntax)
    items = [item.text for item in tree.iter("item")]
    scanner = keywords.keywords()
    if items != scanner:
        fail("pandoc/msc.xml: %d keywords, the scanner's rule %d; differing: %s. Write the list "
             "anew with: scripts/keywords.py --syntax pandoc/msc.xml"
             % (len(items), len(scanner), sorted(set(items) ^ set(scanner))))
    elif keywords.syntax_keywords(env.syntax) != items:
        fail("pandoc/msc.xml: keywords outside the generated list")
    else:
        print("ok: keywords: the %d of the scanner's rule" % len(items))


# Keyword boundaries, comment and quote states as parvel has them (the
# last line: a "*/" outside a comment opens one).
AGREEMENT_CHART = r"""msc Ping; /* instance in a comment */ instance A;
1in #in $in @in `in "in .in x1in in1 in_x _in 12in (in) in;in
'in a quote, /* in */ in' in 'it''s' in
/* a comment
over lines: in */ in EndMSC ENDMSC Endmsc EndMsc INSTANCE InStance INSTANCES
'a quote /* a comment in it ' in */ in ' in
in */ in /* in
"""


def check_html(env):
    """HTML with the definition: the keywords of the PDF, comments, strings."""
    md = "Chart:\n\n```msc\n" + AGREEMENT_CHART + "```\n"
    env.write("chart.md", md)
    run = env.pandoc(["--syntax-definition", env.syntax, "-t", "html", "chart.md"])
    if run.returncode != 0:
        fail("html: pandoc exited %d: %s" % (run.returncode, run.stderr.decode()[-400:]))
        return
    out = run.stdout.decode()
    spans = re.findall(r'<span class="(kw|co|st)">([^<]*)</span>', out)
    if ("kw", "instance") not in spans:
        fail("html: no keyword span holds instance: %s" % out[:600])
    if ("co", "/* instance in a comment */") not in spans:
        fail("html: the comment is not one comment span: %s" % out[:600])
    if not any(kind == "st" and text.startswith("&#39;in a quote") for kind, text in spans):
        fail("html: the quote is no string span: %s" % out[:600])
    # Word by word, each keyword marked as *WORD*: the same in both.
    code = out[out.index("<code"):out.index("</code>")]
    code = re.sub(r'<span class="kw">([^<]*)</span>', r" *\1* ", code)
    html_words = re.findall(r"\*[A-Za-z]+\*|[A-Za-z0-9]+", html.unescape(re.sub(r"<[^>]*>", " ", code))
                            .replace("*/", " ").replace("/*", " "))
    tex = env.convert(AGREEMENT_CHART.encode()).decode()
    tex = re.sub(r"\\[A-Za-z]+|\\.", " ", re.sub(r"\{\\bf ([A-Za-z]+)\}", r" *\1* ", tex))
    pdf_words = re.findall(r"\*[A-Za-z]+\*|[A-Za-z0-9]+", tex.replace("*/", " ").replace("/*", " "))
    if html_words != pdf_words:
        fail("html: the words, keywords marked:\n  %s\nparvel's:\n  %s"
             % (" ".join(html_words), " ".join(pdf_words)))
    else:
        print("ok: html: the %d keywords of parvel's output, comments and quotes in their spans"
              % sum(w.startswith("*") for w in pdf_words))
    # The filter leaves other formats to pandoc.
    plain = env.pandoc(["-t", "html", "chart.md"]).stdout
    filtered = env.pandoc(["--lua-filter", env.filter, "-t", "html", "chart.md"]).stdout
    if plain != filtered:
        fail("html: the filter changed the HTML")


def check_pdf(env):
    """The three blocks to PDF in each engine, and beamer slides."""
    marker = os.path.join(env.work, "MARK")
    charts = [
        "msc Ping;\n\tinstance A;\t/* tabbed, a comment */\nendmsc;\n",
        "in Ping from A;\nout Pong to B;\n",
        "text '$(touch %s)'\n  `touch %s`\n  $(touch %s);\n" % (marker, marker, marker),
    ]
    md = ("Three charts.\n\n```msc\n%s```\n\n```{.msc .numberLines startFrom=\"5\"}\n%s```\n\n"
          "```msc\n%s```\n" % tuple(charts))
    # Frames with a header, and those without: before the first header
    # and after a rule; a chart with a caption, which goes through a file.
    # The quotes and the minus read back only where the frame is fragile.
    quoted = "text 'it''s' \"q\" a-b, c;\n"
    slides = ("```msc\n%s```\n\n# Charts\n\n## One\n\n```msc\n%s```\n\n---\n\n"
              "```msc\n%s```\n\n## Two\n\n"
              "```{.msc .numberLines startFrom=\"5\" caption=\"Two 'quoted'\"}\n%s```\n"
              % (quoted, charts[0], quoted, charts[1]))
    env.write("charts.md", md)
    env.write("slides.md", slides)
    want = (["Three charts."] + chart_lines(charts[0]) + chart_lines(charts[1], 5)
            + chart_lines(charts[2]) + ["1"])
    want_slides = (chart_lines(quoted) + ["Charts", "One"] + chart_lines(charts[0])
                   + chart_lines(quoted) + ["Two"] + chart_lines(charts[1], 5)
                   + ["Chart 1: Two \u2018quoted\u2019"])
    for name, pdf in pdf_in_every_engine(env, "", [], "charts.md", "slides.md"):
        if name == "beamer":
            compare_lines(name, pdf_lines(pdf), want_slides)
            continue
        compare_lines(name, pdf_lines(pdf), want)
        # No heading, no bold text: a bold font is the keywords'.
        if not bold_fonts(pdf):
            fail("%s: no bold font for the keywords" % name)
    if os.path.exists(marker):
        fail("pdf: a chart's text ran a command")


def check_attributes(env):
    """The other attributes, the preamble, and what stops the filter."""
    # No line feed at its end: the last line is numbered all the same.
    chart = "msc Ping;\n\tinstance A;\nendmsc;"
    env.write("chart.msc", chart)
    env.write("latin1.msc", b"msc caf\xe9;\n")
    md = ("---\nheader-includes: |\n  \\usepackage[numbers=left]{parvel}\n---\n\n"
          "See chart [the chart](#ping) and chart \\ref{short}.\n\n"
          "```{.msc file=\"chart.msc\" #ping .numberLines}\n```\n\n"
          "```{.msc numbers=right startFrom=\"9\" caption=\"A *short* chart\" #short}\n"
          "in x;\n```\n\n"
          "```{.msc caption=\"[draft] chart\"}\nin y;\n```\n\n"
          "```{.msc startFrom=\"3\" breaklines=true}\n"
          + "in " + " ".join("word%d" % i for i in range(40)) + ";\n```\n\n"
          "```python\nin x\n```\n\n"
          # An identifier beyond ASCII: labelled as pandoc links to it.
          "```{.msc #ablauf-\u00fcber}\nin z;\n```\n\n[z](#ablauf-\u00fcber)\n\n"
          # Notes in a caption set twice, as a long one is: each numbered once;
          # an msc span there converted.
          "```{.msc caption=\"Noted^[The note.] twice^[Two.] in a `in cap;`{.msc} caption "
          "long enough to be set on two lines of the page, as LaTeX measures it first\"}\n"
          "in n;\n```\n\n"
          "```{.msc minus=hyphen gobble=\"2\" .autogobble captionpos=top caption=\"Up\"}\n"
          "  in a-b;\n```\n\n"
          "After.^[Three.]\n")
    env.write("attributes.md", md)
    run = env.pandoc(["-p", "--lua-filter", env.filter, "-s", "-t", "latex", "attributes.md"])
    tex = run.stdout.decode()
    if run.returncode != 0:
        fail("attributes: pandoc exited %d: %s" % (run.returncode, run.stderr.decode()))
        return
    for want in ("\\begin{parvel}\n{\\bf msc}", "\\label{ping}",
                 "{\\bf in} x;\\`\\footnotesize1\\\\\n\\end{filecontents*}\n\\parvelinput"
                 "[numbers=right,firstnumber=9,caption={A \\emph{short} chart},label=short]",
                 "caption={{[}draft{]} chart}", "\\begin{parvel}[breaklines=true]\n",
                 "\\begin{Highlighting}", "\\label{ablauf-uxfcber}",
                 "[captionpos=top,minus=hyphen,gobble=2,autogobble=true,caption={Up}]",
                 "\\hyperlink{ablauf-uxfcber}{z}",
                 "in a \\parvelinlineconverted{{\\bf in} cap;\\\\} caption"):
        if want not in tex:
            fail("attributes: no %r in\n%s" % (want, tex[tex.find("\\begin{document}"):]))
    if len(re.findall(r"\\usepackage(\[[^]]*\])?\{parvel\}", tex)) != 1:
        fail("attributes: \\usepackage{parvel} added beside the document's own")
    run = env.pandoc(["-p", "--lua-filter", env.filter, "attributes.md", "-o", "attributes.pdf"])
    if run.returncode != 0:
        fail("attributes: pandoc exited %d: %s" % (run.returncode, run.stderr.decode()[-800:]))
    else:
        lines = pdf_lines(os.path.join(env.work, "attributes.pdf"))
        # A number in the margin reads back after its line.
        if lines[:7] != ["See chart the chart and chart 1.", "msc Ping;", "1", "instance A;",
                         "2", "endmsc;", "3"]:
            fail("attributes: the chart of chart.msc, numbered left, reads %s" % lines[:7])
        if lines[7:11] != ["in x; 9", "Chart 1: A short chart", "in y;", "Chart 2: [draft] chart"]:
            fail("attributes: the captioned charts read %s" % lines[7:11])
        if not any(line.endswith(" word39;") and not line.startswith("in ")
                   for line in lines):
            fail("attributes: the long line is not broken: %s" % lines)
        if "Chart 4: Up" not in lines or lines[lines.index("Chart 4: Up") + 1] != "in a-b;":
            fail("attributes: captionpos=top: the caption not above its chart: %s" % lines[-14:])
        text = " ".join(lines)
        if ("Chart 3: Noted1 twice2 in a in cap; caption" not in text or "After.3" not in lines
                or not re.search(r"\b1 ?The note\. 2 ?Two\. 3 ?Three\.", text)):
            fail("attributes: the notes of a caption read %s" % lines[-12:])
    # In HTML, captionpos=top: the figure's caption before its chart.
    env.write("top.md", '```{.msc caption="Up" captionpos=top}\nin x;\n```\n')
    out = env.pandoc(["--lua-filter", env.filter, "-t", "html", "top.md"]).stdout.decode()
    if not re.match(r"<figure>\n<figcaption>\nUp\n</figcaption>\n<pre class=\"msc\"><code>in x;", out) \
            or "captionpos" in out:
        fail("attributes: html: captionpos=top: not a caption above its chart: %s" % out)
    env.write("plain.md", "No chart.\n\n```python\nx\n```\n")
    tex = env.pandoc(["--lua-filter", env.filter, "-s", "-t", "latex", "plain.md"]).stdout
    if b"parvel" in tex:
        fail("attributes: the package loaded without a chart")
    else:
        print("ok: attributes: the package once, and only with a chart")
    # What stops the filter: one message, naming what is wrong.
    # A PATH with pandoc alone (the Debian package test may put a parvel
    # into /usr/bin meanwhile).
    only_pandoc = os.path.join(env.work, "bin")
    os.mkdir(only_pandoc)
    os.symlink(shutil.which("pandoc"), os.path.join(only_pandoc, "pandoc"))
    no_parvel = dict(env.environ, PATH=only_pandoc)
    bad = [
        ("```msc\nin x;\n```\n", no_parvel, "cannot run 'parvel' (not found)"),
        ("```msc\nin x;\n```\n", dict(env.environ, PARVEL="false"), "'false' failed"),
        ("```{.msc numbers=middle}\nin x;\n```\n", None, 'numbers="middle"'),
        ("```{.msc captionpos=side}\nin x;\n```\n", None, 'captionpos="side": use top or bottom'),
        ("```{.msc minus=dash}\nin x;\n```\n", None, 'minus="dash": use math or hyphen'),
        ("```{.msc gobble=-2}\nin x;\n```\n", None, 'gobble="-2": use a whole number'),
        ("```{.msc startFrom=\"5x\" .numberLines}\nin x;\n```\n", None, 'startFrom="5x"'),
        ("```{.msc file=\"chart.msc\"}\nin x;\n```\n", None, 'file="chart.msc"'),
        ("```{.msc file=\"none.msc\"}\n```\n", None, "'none.msc'"),
        ("```{.msc file=\"latin1.msc\"}\n```\n", None, "'latin1.msc' is not UTF-8"),
        # Markdown has no such identifier, other readers may.
        ('[CodeBlock ("a}b", ["msc"], []) "in x;"]', None, "label 'a}b'"),
    ]
    for number, (md, environ, message) in enumerate(bad):
        env.write("bad%d.md" % number, md)
        source = ["-f", "native"] if md.startswith("[") else []
        run = env.pandoc(["--lua-filter", env.filter, *source, "-t", "latex",
                          "bad%d.md" % number], environ)
        err = run.stderr.decode()
        if run.returncode == 0 or err.count("\n") != 1 or message not in err:
            fail("attributes: %r: exit %d, %r (wanted one line with %r)"
                 % (md, run.returncode, err, message))
    # A header file of -H takes the place of the document's header-includes:
    # it must load the package itself, or pandoc stops and says so.
    env.write("chart1.md", "```msc\nin x;\n```\n")
    for header, message in (("\\usepackage{xcolor}\n", "put \\usepackage{parvel} into"),
                            ("\\usepackage[numbers=left]{parvel}\n", None)):
        env.write("header.tex", header)
        run = env.pandoc(["--lua-filter", env.filter, "-H", "header.tex", "-t", "latex",
                          "chart1.md"])
        err = run.stderr.decode()
        if message and (run.returncode == 0 or message not in err):
            fail("attributes: -H without the package: exit %d, %r" % (run.returncode, err))
        if not message and (run.returncode != 0 or run.stdout.count(b"{parvel}\n") != 3):
            fail("attributes: -H with the package: exit %d, %r" % (run.returncode, err))
    print("ok: attributes: errors stop with one message")


def pandoc_runs(env, jobs, timeout=20):
    """Runs pandoc on each (args, cwd) job at once; yields a job's run, or
    None where it was still running after `timeout` seconds."""
    def one(job):
        args, cwd = job
        try:
            return subprocess.run(["pandoc", *args], cwd=cwd, env=env.environ,
                                  stdin=subprocess.DEVNULL, capture_output=True, timeout=timeout)
        except subprocess.TimeoutExpired:
            return None
    with concurrent.futures.ThreadPoolExecutor(max(2, os.cpu_count() or 2)) as pool:
        return list(pool.map(one, jobs))


def check_files(env):
    """file=: the files below the document's folder are read, anything else
    is refused with one message naming the file and why, before any byte
    of it is read; nothing hangs."""
    doc = os.path.join(env.work, "doc")
    outside = os.path.join(env.work, "outside")
    for folder in (doc, outside, os.path.join(doc, "sub")):
        os.makedirs(folder, exist_ok=True)
    secret = "SecretOutsideTheFolder"
    chart = "msc gates;\n\tin a from b;\nendmsc;\n"
    write(os.path.join(outside, "secret.txt"), "text %s;\n" % secret)
    write(os.path.join(outside, "shared.msc"), "msc common;\n")
    write(os.path.join(doc, "gates.msc"), chart)
    write(os.path.join(doc, "hundred.msc"), "in x;\n" * 16 + "in;\n")  # 100 bytes
    os.symlink("gates.msc", os.path.join(doc, "inside.msc"))
    os.symlink("../outside/secret.txt", os.path.join(doc, "link.msc"))
    os.symlink("../outside", os.path.join(doc, "folder"))
    os.symlink("/dev/zero", os.path.join(doc, "zero.msc"))
    os.mkfifo(os.path.join(doc, "fifo.msc"))
    with open(os.path.join(doc, "big.msc"), "wb") as f:
        f.truncate(8 * 1024 * 1024 + 1)
    # A listener that counts the connections made to it.
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(8)
    listener.settimeout(0.2)
    connections = []
    done = threading.Event()

    def accept():
        while not done.is_set():
            try:
                connections.append(listener.accept()[0])
            except socket.timeout:
                pass
    watcher = threading.Thread(target=accept)
    watcher.start()
    url = "http://127.0.0.1:%d/chart.msc" % listener.getsockname()[1]
    outside_file = os.path.join(outside, "secret.txt")
    # (name, pandoc's options, what stops it; else text of the chart read)
    cases = [
        ("gates.msc", [], "gates;"),
        ("inside.msc", [], "gates;"),  # a link that stays inside
        ("sub/../gates.msc", [], "gates;"),
        ("hundred.msc", ["-M", "parvel-max-size=100"], " x;"),
        ("shared.msc", ["--resource-path", outside], "common;"),  # a folder the user gave
        ("../outside/secret.txt", [], "leads outside the document's folder"),
        ("sub/../../outside/secret.txt", [], "leads outside the document's folder"),
        (outside_file, [], "is an absolute path"),
        ("/dev/zero", [], "is an absolute path"),
        ("link.msc", [], "leads outside the folder '.' through a link"),
        ("folder/secret.txt", [], "leads outside the folder '.' through a link"),
        ("zero.msc", [], "leads outside the folder '.' through a link"),
        (url, [], "is a URL"),
        ("file:gates.msc", [], "is a URL"),
        ("data:text/plain,in%20x;", [], "is a URL"),
        ("fifo.msc", [], "is not a regular file"),
        ("sub", [], "is not a regular file"),
        ("none.msc", [], "is not found (looked in .)"),
        ("big.msc", [], "is 8388609 bytes, more than the 8MiB that the metadata field "
         "parvel-max-size allows"),
        ("hundred.msc", ["-M", "parvel-max-size=99"], "is 100 bytes, more than the 99 "),
        ("gates.msc", ["-M", "parvel-max-size=8 MB"], 'parvel-max-size: "8 MB": use'),
    ]
    jobs = []
    for number, (name, options, _) in enumerate(cases):
        write(os.path.join(doc, "file%d.md" % number), '```{.msc file="%s"}\n```\n' % name)
        for form in ("latex", "html"):
            jobs.append((["--lua-filter", env.filter, *options, "-t", form,
                          "file%d.md" % number], doc))
    # From the folder above, the document's own folder is looked in too.
    write(os.path.join(doc, "above.md"), '```{.msc file="gates.msc"}\n```\n')
    jobs.append((["--lua-filter", env.filter, "-t", "html", "doc/above.md"], env.work))
    before = len(failures)
    runs = pandoc_runs(env, jobs)
    done.set()
    watcher.join()
    listener.close()
    for number, (name, options, message) in enumerate(cases):
        for form, run in zip(("latex", "html"), runs[2 * number:2 * number + 2]):
            what = "files: %s %s -t %s" % (name, " ".join(options), form)
            if run is None:
                fail(what + ": pandoc still ran after 20 s")
                continue
            out, err = run.stdout.decode(), run.stderr.decode()
            if secret in out:
                fail(what + ": the text outside the folder reached the output")
            if not message.startswith(("is ", "leads ", "parvel-max-size")):
                if run.returncode != 0 or message not in out:
                    fail("%s: exit %d, %r, %r" % (what, run.returncode, err, out[:300]))
            elif (run.returncode == 0 or err.count("\n") != 1 or message not in err
                  or (not message.startswith("parvel-max-size") and "'%s'" % name not in err)):
                fail("%s: exit %d, %r (wanted one line with %r)"
                     % (what, run.returncode, err, message))
    above = runs[-1]
    if above is None or above.returncode != 0 or "in a from b;" not in above.stdout.decode():
        fail("files: the document's folder was not looked in: %r"
             % (above and above.stderr.decode()))
    if connections:
        fail("files: pandoc connected to %s" % url)
    if len(failures) == before:
        print("ok: files: %d names in LaTeX and HTML, each read or refused as it should be"
          % len(cases))


def check_captions(env):
    """A caption is read with the document's own Markdown extensions: raw
    TeX or HTML in it only where the document allows them."""
    attack = "\\\\protect\\\\input{/etc/hostname}"  # \protect\input{/etc/hostname}
    cases = [
        # (reader, writer, caption, in the output, not in it)
        ("markdown", "latex", attack, "caption={\\protect\\input{/etc/hostname}}", None),
        ("markdown-raw_tex", "latex", attack,
         "caption={\\textbackslash protect\\textbackslash input\\{/etc/hostname\\}}",
         "\\input{"),
        ("markdown-raw_attribute", "latex", "`\\\\input{x}`{=latex}", "\\texttt{\\textbackslash",
         "\\input{"),
        ("markdown-smart", "latex", "it's \\\"q\\\" --", "caption={it's \"q\" -\\/-}", "``"),
        ("markdown", "latex", "it's \\\"q\\\" --", "caption={it's ``q'' --}", None),
        ("markdown", "html", "<b>x</b>", "<figcaption>\n<b>x</b>\n</figcaption>", None),
        ("markdown-raw_html", "html", "<b>x</b>", "<figcaption>\n&lt;b&gt;x&lt;/b&gt;\n",
         "<b>"),
    ]
    jobs = []
    for number, (reader, writer, caption, _, _) in enumerate(cases):
        env.write("caption%d.md" % number, '```{.msc caption="%s"}\nin x;\n```\n' % caption)
        jobs.append((["--lua-filter", env.filter, "-f", reader, "-t", writer,
                      "caption%d.md" % number], env.work))
    for (reader, writer, caption, want, unwanted), run in zip(cases, pandoc_runs(env, jobs)):
        out = run.stdout.decode() if run else ""
        if not run or run.returncode != 0 or want not in out or (unwanted and unwanted in out):
            fail("captions: -f %s -t %s, caption %s: %r, %s (wanted %r%s)"
                 % (reader, writer, caption, run and run.stderr.decode(), out, want,
                    unwanted and ", without %r" % unwanted or ""))
    print("ok: captions: read with the document's extensions, in LaTeX and HTML")


def bold_runs(pdf):
    """The runs of bold text in the PDF, in page order, as pdftohtml finds them."""
    xml = subprocess.run(["pdftohtml", "-xml", "-i", "-stdout", pdf], capture_output=True,
                         check=True).stdout.decode("utf-8")
    return [html.unescape(re.sub(r"<[^>]*>", "", run)) for run in re.findall(r"<b>(.*?)</b>", xml)]


def outline(pdf):
    xml = subprocess.run(["pdftohtml", "-xml", "-i", "-stdout", pdf], capture_output=True,
                         check=True).stdout.decode("utf-8")
    return [html.unescape(item) for item in re.findall(r"<item[^>]*>([^<]*)</item>", xml)]


def check_inline(env):
    """Inline msc spans, converted by the filter: in a title, a paragraph, a
    footnote, a table and its caption, under french, in three engines and
    beamer; the other formats keep them; what stops the filter."""
    marker = os.path.join(env.work, "MARK")
    hostile = ["text '$(touch %s)' \"q\"" % marker, "`touch %s` a-b\\c ~^_{}#%%&" % marker]
    md = ("---\nlang: fr-FR\n---\n\n# Titre `in x;`{.msc}\n\n"
          "Texte `in Ping from A;`{.msc} et `a\tb`{.msc}.\n\n"
          "`` %s ``{.msc}\n\n`` %s ``{.msc}\n\n"
          "`in split\nover lines;`{.msc}[^1]\n\n"
          "[^1]: Note `out y: z!?`{.msc}\n\n"
          "| a | b |\n|---|---|\n| `in z;`{.msc} | c |\n\n"
          ": Table `in w;`{.msc}\n" % tuple(hostile))
    slides = "## Cadre `in t;`{.msc}\n\nTexte `in Ping from A;`{.msc}.\n"
    env.write("inline.md", md)
    env.write("inline-slides.md", slides)
    # Title, paragraphs, table; the footnote; the page number.
    want = (["Table des mati\u00e8res", "Titre in x; 1", "Titre in x;",
             "Texte in Ping from A; et a b."] + hostile
            + ["in split over lines;1", "Table 1: Table in w;", "a b", "in z; c",
               "1Note out y: z!?", "1"])
    for name, pdf in pdf_in_every_engine(env, "inline ", ["--toc"], "inline.md",
                                         "inline-slides.md"):
        if name == "beamer":
            compare_lines("inline beamer", pdf_lines(pdf), ["Cadre in t;", "Texte in Ping from A;."])
            continue
        compare_lines("inline " + name, pdf_lines(pdf), want)
        # Bold: the titles, and the keywords of each span, none else.
        bold = bold_runs(pdf)
        want_bold = ["Table des mati\u00e8res", "Titre in x;", "1", "Titre in x;",
                     "in", "from", "text", "in", "in", "in", "out"]
        if [" ".join(run.split()) for run in bold if run.strip()] != want_bold:
            fail("inline %s: the bold text is %s, not %s" % (name, bold, want_bold))
        if outline(pdf) != ["Titre in x;"]:
            fail("inline %s: the bookmarks read %s" % (name, outline(pdf)))
    if os.path.exists(marker):
        fail("inline: a span's text ran a command")
    # The filter leaves other formats to pandoc, whose highlighter sets the
    # keywords of a span as it sets a block's.
    for form in ("html", "markdown"):
        plain = env.pandoc(["-t", form, "inline.md"]).stdout
        filtered = env.pandoc(["--lua-filter", env.filter, "-t", form, "inline.md"]).stdout
        if plain != filtered:
            fail("inline: the filter changed the %s" % form)
    out = env.pandoc(["--lua-filter", env.filter, "--syntax-definition", env.syntax, "--wrap=none",
                      "-t", "html", "inline.md"]).stdout.decode()
    span = ('<code class="sourceCode msc"><span class="kw">in</span> Ping '
            '<span class="kw">from</span> A;</code>')
    if span not in out:
        fail("inline: html: no %s in %s" % (span, out[:800]))
    # A span is one line: what would end it or cannot stand in TeX's input
    # stops the filter, with one message.
    for text, message in (("in x;\\nout y;", "holds a line feed"),
                          ("in x;\\rout y;", "holds a carriage return"),
                          ("in \\1x;", "holds the control character U+0001"),
                          ("in \\DEL;", "holds the control character U+007F")):
        env.write("span.native", '[Para [Code ("",["msc"],[]) "%s"]]' % text)
        run = env.pandoc(["--lua-filter", env.filter, "-f", "native", "-t", "latex",
                          "span.native"])
        err = run.stderr.decode()
        if run.returncode == 0 or err.count("\n") != 1 or message not in err:
            fail("inline: %r: exit %d, %r (wanted one line with %r)"
                 % (text, run.returncode, err, message))
    print("ok: inline: the spans to PDF, other formats kept, errors stop with one message")


def html_code(block):
    """The text of a code block in pandoc's HTML."""
    code = re.search(r"<code[^>]*>(.*?)</code>", block, re.S).group(1)
    return html.unescape(re.sub(r"<[^>]*>", "", code))


def check_one_source(env):
    """One Markdown source to HTML and to PDF: the same charts, file=
    read in both, the caption under the chart (an HTML figure's), the
    lines numbered where the PDF numbers them."""
    chart = "msc gates;\n\tin a from b;\t/* <x> & y */\nendmsc;\n"
    env.write("gates.msc", chart)
    env.write("one.md", "See [the gates](#gates).\n\n"
              '```{.msc file="gates.msc" caption="The *gates*" #gates .numberLines '
              'startFrom="5"}\n```\n\n'
              "```{.msc numbers=left}\nin a;\n```\n\n"
              "```{.msc .numberLines numbers=none}\nout b;\n```\n")
    jobs = [(["-p", "--lua-filter", env.filter, "--syntax-definition", env.syntax,
              "--wrap=none", "-t", form, "one.md"], env.work)
            for form in ("html", "html4", "plain")]
    jobs.append((["-p", "--lua-filter", env.filter, "one.md", "-o", "one.pdf"], env.work))
    runs = pandoc_runs(env, jobs, timeout=120)
    for form, run in zip(("html", "html4", "plain", "pdf"), runs):
        if not run or run.returncode != 0:
            fail("one_source: %s: %s" % (form, run and run.stderr.decode()[-800:]))
            return
    out = runs[0].stdout.decode()
    blocks = re.findall(r'<div class="sourceCode".*?</div>', out, re.S)
    figure = re.search(r"<figure>\n(<div[^>]* id=\"gates\".*?</div>)\n"
                       r"<figcaption>\n(.*?)\n</figcaption>\n</figure>", out, re.S)
    if len(blocks) != 3 or not figure or figure.group(2) != "The <em>gates</em>":
        fail("one_source: html: no figure of the chart with its caption: " + out)
        return
    texts = [html_code(block) for block in blocks]
    if texts != [chart.rstrip("\n"), "in a;", "out b;"]:
        fail("one_source: html: the charts read %r" % texts)
    numbered = ["numberLines" in re.search(r"<pre[^>]*>", block, re.S).group(0)
                for block in blocks]
    if (numbered != [True, True, False]
            or re.findall(r'<span id="(gates-\d+)">', blocks[0])
            != ["gates-5", "gates-6", "gates-7"]):
        fail("one_source: html: numbered %s, lines %s" % (numbered, blocks[0]))
    if re.search(r"data-(file|caption|numbers)", out):
        fail("one_source: html: the filter's attributes left in: " + out)
    html4 = runs[1].stdout.decode()
    if not re.search(r'<div class="figure">\n<div class="sourceCode" id="gates".*</div>\n'
                     r'<p class="caption">\nThe <em>gates</em>\n</p>\n</div>', html4, re.S):
        fail("one_source: html4: no figure of the chart with its caption: " + html4)
    if "endmsc;\n\nThe gates\n" not in runs[2].stdout.decode():
        fail("one_source: plain: the caption is not under the chart: %r" % runs[2].stdout)
    # The PDF: the same lines, numbers and caption (the number of a chart
    # numbered left reads back on a line of its own), then the page number.
    want = (["See the gates."] + chart_lines(texts[0], 5) + ["Chart 1: The gates", texts[1], "1",
                                                            texts[2], "1"])
    if compare_lines("one_source: pdf", pdf_lines(os.path.join(env.work, "one.pdf")), want):
        print("ok: one_source: the HTML's charts, figure and numbers are the PDF's")


def check_sample(env):
    """The LaTeX the filter writes for pandoc/sample.md, byte for byte."""
    run = env.pandoc(["-p", "--resource-path", os.path.join(env.source, "examples"),
                      "--lua-filter", env.filter, "-t", "latex",
                      os.path.join(env.source, "pandoc", "sample.md")])
    with open(os.path.join(env.source, "pandoc", "expected.latex"), "rb") as f:
        expected = f.read()
    if run.returncode != 0:
        fail("sample: pandoc exited %d: %s" % (run.returncode, run.stderr.decode()))
    elif run.stdout != expected:
        diff = difflib.unified_diff(expected.decode().splitlines(), run.stdout.decode().splitlines(),
                                    "pandoc/expected.latex", "pandoc's output", lineterm="")
        fail("sample: pandoc/sample.md gives other LaTeX:\n" + "\n".join(diff))
    else:
        print("ok: sample: pandoc/sample.md gives pandoc/expected.latex")


def check_draw(env):
    """```{.msc .draw}: drawn in the PDF of every engine and of beamer, from
    drawing data the filter puts into the document; in HTML the text stands,
    with its caption."""
    env.write("draw.md", '# Drawn\n\n```{.msc .draw caption="The *ring*" #ring}\n'
              "msc ring;\nCaller: out ring(1) to Switch;\nSwitch: in ring(1) from Caller;\n"
              "endmsc;\n```\n\nSee [the ring](#ring).\n\n```msc\nin x;\n```\n")
    run = env.pandoc(["-p", "-s", "--lua-filter", env.filter, "-t", "latex", "draw.md"])
    out = run.stdout.decode()
    if run.returncode != 0 or "\\usepackage[draw]{parvel}" not in out \
            or "\\parveldrawdata[caption={The \\emph{ring}},label=ring]" not in out \
            or "% parvel-tex draw 1 " not in out or "\\begin{parvel}" not in out:
        fail("draw: -t latex: %s %s" % (run.stderr.decode(), out[-800:]))
    else:
        print("ok: draw: LaTeX with the drawing data, the package loaded with draw")
    for engine, writer in (("pdflatex", "latex"), ("lualatex", "latex"), ("xelatex", "latex"),
                           ("pdflatex", "beamer")):
        pdf = "draw-%s-%s.pdf" % (engine, writer)
        run = env.pandoc(["-p", "--lua-filter", env.filter, "--pdf-engine", engine,
                          "-t", writer, "draw.md", "-o", pdf])
        if run.returncode != 0:
            fail("draw: %s %s: %s" % (engine, writer, run.stderr.decode()[-600:]))
            continue
        text = " ".join(pdf_lines(os.path.join(env.work, pdf)))
        want = ["Caller", "Switch", "ring(1)", "msc ring", "The ring", "in x;"]
        missing = [w for w in want if w not in text]
        if missing:
            fail("draw: %s %s: %s missing in %r" % (engine, writer, missing, text))
        else:
            print("ok: draw: %s -t %s draws the chart" % (engine, writer))
    run = env.pandoc(["-p", "--lua-filter", env.filter, "-t", "html", "draw.md"])
    out = run.stdout.decode()
    if run.returncode != 0 or "<figcaption>\nThe <em>ring</em>\n</figcaption>" not in out \
            or "out ring(1) to Switch;" not in out:
        fail("draw: html: %s" % out)
    else:
        print("ok: draw: HTML shows the text with its caption")
    # A chart parvel-tex -d refuses stops pandoc with a message.
    env.write("refused.md", "```{.msc .draw}\nmsc r;\nA: out m to B;\nendmsc;\n```\n")
    run = env.pandoc(["--lua-filter", env.filter, "-t", "latex", "refused.md"])
    if run.returncode == 0 or b"cannot be drawn" not in run.stderr:
        fail("draw: a refused chart: %d %s" % (run.returncode, run.stderr.decode()))
    else:
        print("ok: draw: a chart that cannot be drawn stops pandoc with the reader's message")


MARKED = ("msc col; /* CIF TEXT (1, 2) */\n  /* CIF MESSAGE (3, 4) */\n"
          "inst Abc: process 'Str' ;\t/* Cmt */\n\tfoo bar_baz data;\nendmsc;")


def check_marks(env):
    """The attributes that read parvel-tex's package form: to LaTeX they
    give the package's keys over the package form of the chart (made by
    parvel-tex -p, -k and -K with temporary files), and the PDF leaves the
    CIF line out with the file's numbers; HTML leaves it out too; a bad
    word or a style whose braces do not pair stops the filter."""
    env.write("marks.md", "```{.msc cif=hide .showspaces comments=\"\\itshape\" "
              "strings=\"\\bfseries\" morekeywords=\"foo, bar_baz\" "
              "deletekeywords=\"inst\" .numberLines}\n" + MARKED + "\n```\n")
    run = env.pandoc(["-p", "--lua-filter", env.filter, "-t", "latex", "marks.md"])
    tex = run.stdout.decode()
    for want in ("\\begin{parvel}[cif=hide,showspaces=true,comments={\\itshape},"
                 "strings={\\bfseries}]\n",
                 "\\(/* CIF MESSAGE (3, 4) */\\)\\!\\`\\footnotesize2\\\\\n",
                 "inst Abc: {\\bf process} \\['Str'\\] ;",
                 "\\+foo\\| \\+bar\\_\\,baz\\| {\\bf data};"):
        if run.returncode != 0 or want not in tex:
            fail("marks: no %r in\n%s%s" % (want, tex, run.stderr.decode()))
    if "parvel-tex" in tex:
        fail("marks: parvel-tex's first line left in the document")
    run = env.pandoc(["-p", "--lua-filter", env.filter, "marks.md", "-o", "marks.pdf"])
    if run.returncode != 0:
        fail("marks: pandoc exited %d: %s" % (run.returncode, run.stderr.decode()[-800:]))
    else:
        lines = pdf_lines(os.path.join(env.work, "marks.pdf"))
        want = ["msc col; /* CIF TEXT (1, 2) */ 1", "inst Abc: process 'Str' ; /* Cmt */ 3",
                "foo bar_baz data; 4", "endmsc; 5"]
        if lines[:4] != want:
            fail("marks: the PDF reads %s, not %s" % (lines, want))
        else:
            print("ok: marks: the PDF leaves the CIF line out, the others keep their numbers")
    env.write("hide.md", "```{.msc cif=hide}\n" + MARKED + "\n```\n")
    out = env.pandoc(["-p", "--lua-filter", env.filter, "-t", "html", "hide.md"]).stdout.decode()
    if "CIF MESSAGE" in out or "CIF TEXT" not in out or "cif=" in out or "Cmt" not in out:
        fail("marks: html: cif=hide: %s" % out)
    for md, message in (
            ('```{.msc morekeywords="a-b"}\nin x;\n```\n', "'a-b' is no word"),
            ('```{.msc deletekeywords="x,;touch y"}\nin x;\n```\n', "';touch y' is no word"),
            ('```{.msc comments="\\color{red"}\nin x;\n```\n', "braces do not pair"),
            ('```{.msc cif=off}\nin x;\n```\n', 'cif="off": use show or hide')):
        env.write("badmark.md", md)
        run = env.pandoc(["--lua-filter", env.filter, "-t", "latex", "badmark.md"])
        if run.returncode == 0 or message not in run.stderr.decode():
            fail("marks: %r: exit %d, %r" % (md, run.returncode, run.stderr.decode()))
    if os.path.exists(os.path.join(env.work, "y")):
        fail("marks: a word of deletekeywords ran")


CHECKS = {"keywords": check_keywords, "sample": check_sample, "html": check_html,
          "pdf": check_pdf, "attributes": check_attributes, "inline": check_inline,
          "files": check_files, "captions": check_captions, "one_source": check_one_source,
          "draw": check_draw, "marks": check_marks}
TOOLS = {"keywords": [], "html": ["pandoc"], "sample": ["pandoc"], "files": ["pandoc"],
         "captions": ["pandoc"],
         "pdf": ["pandoc", "pdflatex", "lualatex", "xelatex", "pdftotext", "pdffonts"],
         "attributes": ["pandoc", "pdflatex", "pdftotext"],
         "marks": ["pandoc", "pdflatex", "pdftotext"],
         "one_source": ["pandoc", "pdflatex", "pdftotext"],
         "draw": ["pandoc", "pdflatex", "lualatex", "xelatex", "pdftotext"],
         "inline": ["pandoc", "pdflatex", "lualatex", "xelatex", "pdftotext", "pdftohtml"]}

if __name__ == "__main__":
    check = sys.argv[1] if len(sys.argv) > 1 else ""
    sys.exit(run_check(__doc__, CHECKS, TOOLS.get(check, []),
                       ["beamer.cls", "lmodern.sty", "french.ldf"]
                       if check in ("pdf", "attributes", "inline", "one_source", "marks")
                       else ["msc.sty"] if check == "draw" else [],
                       PandocEnv))
