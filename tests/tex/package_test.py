#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""parvel-tex -p, the package form: the marks it writes for a table of small
charts, byte for byte; that taking them out leaves parvel's own bytes; the
first line; the keyword lists of -k and -K, and the words they refuse.

Usage: package_test.py PARVEL PARVEL_TEX
"""

import hashlib
import os
import re
import subprocess
import sys
import tempfile

failures = []


def expect(condition, message):
    print(("ok: " if condition else "FAIL: ") + message)
    if not condition:
        failures.append(message)


# (name, chart, options besides -p, what follows the first line)
CASES = [
    ('comment', b"msc a; /* msc 'x */ out\n", [],
     b"{\\bf msc} a; \\(/* msc 'x */\\) {\\bf out}\\\\\n"),
    ('string holds /*', b"out 'a /* b' c */ d' e\n", [],
     b"{\\bf out} \\['a \\(/* b' c */\\) d'\\] e\\\\\n"),
    ('comment over lines', b'/* a\n\n  * msc\n */ end\n', [],
     b'\\(/* a\\)\\\\\n\\\\\n\\:..\\;\\hspace{1.0em}\\(* msc\\)\\\\\n\\:.\\;\\hspace{0.5em}\\(*/\\) {\\bf end}\\\\\n'),
    ('string over lines', b"x 'a\nb' in\n", [],
     b"x \\['a\\]\\\\\n\\[b'\\] {\\bf in}\\\\\n"),
    ('cif lines', b'/* CIF MESSAGE (1, 2) */\n  /*cif*/  \n\t/*\tCiF x */\r\n', [],
     b'\\(/* CIF MESSAGE (1, 2) */\\)\\!\\\\\n\\:..\\;\\hspace{1.0em}\\(/*cif*/\\)\\:..\\;\\!\\\\\n\\:>\\;\\hspace{4.0em}\\(/*\\:>\\;\\>\\>CiF x */\\)\r\\!\\\\\n'),
    # One blank after the comment, which parvel writes as a blank; one
    # blank alone on a line is indentation.
    ('cif, one blank after', b'/* CIF a */ \n \n', [],
     b'\\(/* CIF a */\\) \\!\\\\\n\\:.\\;\\\\\n'),
    # Tabs and a blank before it, which parvel writes as a blank; another
    # token between them and the comment.
    ('cif after tabs and a blank', b'\t /* CIF a */\n\t x /* CIF b */\n', [],
     b'\\:>\\;\\hspace{4.0em} \\(/* CIF a */\\)\\!\\\\\n'
     b'\\:>\\;\\hspace{4.0em} x \\(/* CIF b */\\)\\\\\n'),
    ('not cif', b'/* CIFX */\nx /* CIF */\n/* CIF */ x\n/* CIF */ /* b */\n/* CIF a\nb */\n', [],
     b'\\(/* CIFX */\\)\\\\\nx \\(/* CIF */\\)\\\\\n\\(/* CIF */\\) x\\\\\n\\(/* CIF */\\) \\(/* b */\\)\\\\\n\\(/* CIF a\\)\\\\\n\\(b */\\)\\\\\n'),
    ('cif inside a comment', b'/* a\n/* CIF */\n', [],
     b'\\(/* a\\)\\\\\n\\(/*\\) CIF \\(*/\\)\\\\\n'),
    ('cif last', b'msc a;\n/* cif */', [],
     b'{\\bf msc} a;\\\\\n\\(/* cif */\\)\\!'),
    ('blanks and tabs', b'  in\n\t a  b\tc   \n   \n \t\t x\n', [],
     b'\\:..\\;\\hspace{1.0em}{\\bf in}\\\\\n\\:>\\;\\hspace{4.0em} a\\:..\\;\\>\\>b\\:>\\; c\\:...\\;\\\\\n\\:...\\;\\\\\n\\:.>>\\;\\hspace{8.0em} x\\\\\n'),
    ('bytes', b"\x00\x80\xff 'x\x00' /* \xc3\xa9 */\n", [],
     b"\x00\x80\xff \\['x\x00'\\] \\(/* \xc3\xa9 */\\)\\\\\n"),
    ('numbered', b"/* a\nb */ 'c\nd'\n", ['-n'],
     b"\\(/* a\\)\\`\\footnotesize1\\\\\n\\(b */\\) \\['c\\]\\`\\footnotesize2\\\\\n\\[d'\\]\\`\\footnotesize3\\\\\n"),
    ('keywords', b"foo_bar Foo FOO fOO EndFoo endfoo\nmsc MSC int_boundary '/* foo */'\n", ['-k', 'foo_bar,EndFoo', '-K', 'msc,INT_BOUNDARY'],
     b"\\+foo\\_\\,bar\\| Foo FOO fOO \\+EndFoo\\| \\+endfoo\\|\\\\\nmsc MSC int\\_\\,boundary \\['\\(/* foo */\\)'\\]\\\\\n"),
    # Runs longer than a token: one mark each; x ends in column 71, so
    # three tabs reach stop 11.
    ("long runs", b" " * 70 + b"x" + b"\t" * 3 + b"y\n", [],
     b"\\:" + b"." * 70 + b"\\;\\hspace{35.0em}x\\:>>>\\;" + b"\\>" * 11 + b"y\\\\\n"),
]

# Every byte, broken UTF-8, marks at a line's start before "*" and "[".
MORE_CHARTS = [
    bytes(range(256)) + b"\n" + bytes(range(255, -1, -1)),
    b"\xe4\xb8 'x\n*y' [z\n/*\n*/*\n[' \t'\n",
    b"'/*'*/'\n\t'\t'\n",
    b"",
]

MARK = re.compile(rb"\\:[.>]*\\;|\\[()\[\]!+|]")
# The marks of a run of blanks and tabs, which -w leaves out.
RUN = re.compile(rb"\\:[.>]*\\;")


def run(args, cwd):
    return subprocess.run(args, cwd=cwd, capture_output=True, timeout=60)


def convert(tex, folder, chart, options):
    with open(os.path.join(folder, "c.msc"), "wb") as f:
        f.write(chart)
    out = os.path.join(folder, "c.tex")
    if os.path.exists(out):
        os.remove(out)
    got = run([tex] + options + ["c.msc", "c.tex"], folder)
    data = open(out, "rb").read() if os.path.exists(out) else None
    return got, data


def main():
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    parvel, tex = (os.path.abspath(a) for a in sys.argv[1:])
    folder = tempfile.mkdtemp(prefix="parvel-package-")

    for name, chart, options, want in CASES:
        numbered = "-n" in options
        plain = subprocess.run([parvel] + (["-n"] if numbered else []), input=chart,
                               capture_output=True).stdout
        got, data = convert(tex, folder, chart, ["-p"] + options)
        first = b"%% parvel-tex 3 %s%s" % (hashlib.md5(chart).hexdigest().encode(),
                                           b" -n" if numbered else b"")
        lists = [b" %s %s" % (options[i].encode(), options[i + 1].encode())
                 for i in range(len(options)) if options[i] in ("-k", "-K")]
        expect(got.returncode == 0 and data == first + b"".join(lists) + b"\n" + want,
               "%s: the package form, byte for byte" % name)
        if data is not None and not any(o in options for o in ("-k", "-K")):
            body = data.split(b"\n", 1)[1]
            expect(MARK.sub(b"", body) == plain, "%s: without its marks, parvel's bytes" % name)
        # -w: the same without the runs' marks, and the flag in the first line.
        got, bare = convert(tex, folder, chart, ["-p", "-w"] + options)
        if data is not None and bare is not None:
            head, body = data.split(b"\n", 1)
            want_head = first + b" -w" + b"".join(lists)
            expect(bare == want_head + b"\n" + RUN.sub(b"", body),
                   "%s: -p -w, the package form without its runs" % name)
        else:
            expect(False, "%s: -p -w converts" % name)
        got, data = convert(tex, folder, chart, options[:1] if numbered else [])
        expect(data == b"%% parvel-tex 2 %s%s\n" % (hashlib.md5(chart).hexdigest().encode(),
                                                    b" -n" if numbered else b"") + plain,
               "%s: without -p, the first line of format 2 and parvel's bytes" % name)

    for i, chart in enumerate(MORE_CHARTS):
        for numbered in (False, True):
            plain = subprocess.run([parvel] + (["-n"] if numbered else []), input=chart,
                                   capture_output=True).stdout
            got, data = convert(tex, folder, chart, ["-p"] + (["-n"] if numbered else []))
            body = data.split(b"\n", 1)[1] if data else None
            expect(body is not None and MARK.sub(b"", body) == plain,
                   "chart %d%s: without its marks, parvel's bytes" % (i, " -n" if numbered else ""))

    # LIST: the flag p, beside n, gives the bytes of -p -n.
    chart = CASES[0][1]
    got, single = convert(tex, folder, chart, ["-p", "-n"])
    with open(os.path.join(folder, "list"), "wb") as f:
        f.write(b"%s\npn\nc.msc\nlisted.tex\n" % hashlib.md5(chart).hexdigest().encode())
    got = run([tex, "-l", "list"], folder)
    listed = os.path.join(folder, "listed.tex")
    expect(got.returncode == 0 and os.path.exists(listed) and open(listed, "rb").read() == single,
           "LIST with FLAGS pn: the bytes of -p -n")
    got, single = convert(tex, folder, chart, ["-p", "-w"])
    with open(os.path.join(folder, "list"), "wb") as f:
        f.write(b"%s\npw\nc.msc\nlisted.tex\n" % hashlib.md5(chart).hexdigest().encode())
    got = run([tex, "-l", "list"], folder)
    expect(got.returncode == 0 and open(listed, "rb").read() == single,
           "LIST with FLAGS pw: the bytes of -p -w")

    # Words -k and -K refuse: status 2, the word named, no file.
    for option, words in [("-k", "a-b"), ("-k", "ok,x y"), ("-K", ""), ("-k", "a,,b"),
                          ("-k", "1x"), ("-k", "w" * 65), ("-K", "\u00e4"), ("-k", "a;rm")]:
        got, data = convert(tex, folder, b"msc a;\n", ["-p", option, words])
        bad = [w for w in words.split(",") if not re.fullmatch(r"[A-Za-z_][A-Za-z0-9_]{0,63}", w)][0]
        expect(got.returncode == 2 and data is None and ('"%s"' % bad).encode() in got.stderr,
               "%s %r: refused, status 2, the word named, no file" % (option, words))
    for options in (["-k", "a"], ["-K", "msc"], ["-w"], ["-p", "-d"], ["-p", "-m"]):
        got, data = convert(tex, folder, b"msc a;\n", options)
        expect(got.returncode == 2 and data is None, "%s: a usage error" % " ".join(options))

    if failures:
        print("%d failed" % len(failures))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
