#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The chart keywords, read from the scanner's rules, src/scanner/scanner.l.

    keywords.py [SCANNER]                    one keyword a line
    keywords.py --dict TEMPLATE OUT [SCANNER]
                                             the fuzz dictionary: a kw_ entry
                                             per keyword, then TEMPLATE
    keywords.py --syntax FILE [SCANNER]      writes the keyword list of the
                                             syntax definition FILE
                                             (pandoc/msc.xml) anew
    keywords.py --tex FILE [SCANNER]         writes the keyword list of the
                                             package's cache file check
                                             (latex/parvel-chart.code.tex) anew

The keyword rule is the longest alternation of plain words in the file, each
keyword in its three spellings: lower case, capitalised as the chart language
writes it, and all in capitals (one word, msc, is capitalised in capitals:
MSC). The corpus generator (bench/gen_corpus.py), the fuzz dictionary,
pandoc's syntax definition (pandoc/msc.xml) and the package's check of cache
files (latex/parvel-chart.code.tex), both committed, so that pandoc and TeX
take them from a clone as they are (a test compares each), read the list from
here, and tests compare the README's and the man page's lists with it; the
model (tests/model/model.py) keeps its own copy on purpose, as an independent
oracle.
"""

import os
import re
import sys

SCANNER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "src", "scanner",
                       "scanner.l")
ALTERNATION = re.compile(r"[A-Za-z_]+(?:[ \t]*\|[ \t]*\n?[ \t]*[A-Za-z_]+)+")


def keywords(scanner=SCANNER):
    """Every keyword, in the order of the rule."""
    with open(scanner) as f:
        text = f.read()
    runs = [re.findall(r"[A-Za-z_]+", m.group(0)) for m in ALTERNATION.finditer(text)]
    if not runs:
        sys.exit("keywords.py: no keyword rule in " + scanner)
    return max(runs, key=len)


def forms(scanner=SCANNER):
    """(lower case, capitalised, capitals) of each keyword, in the order of
    the rule; the capitalised form may be the capitals (MSC)."""
    words = keywords(scanner)
    lower = [w for w in words if w.islower()]
    by_lower = {w: [] for w in lower}
    for w in words:
        if w.lower() in by_lower and w not in (w.lower(), w.upper()):
            by_lower[w.lower()].append(w)
    found = []
    for w in lower:
        capitalised = by_lower[w] or [w.upper()]
        if len(capitalised) == 1 and capitalised[0][0].isupper():
            found.append((w, capitalised[0], w.upper()))
    spellings = {s for f in found for s in f}
    if not found or len(found) != len(lower) or len(words) != len(spellings) \
            or set(words) != spellings:
        sys.exit("keywords.py: the keyword rule of %s does not hold each keyword in lower "
                 "case, capitalised and in capitals, each once" % scanner)
    return found


SYNTAX_LIST = re.compile(r"(<!-- keywords: begin -->\n)(.*?)([ \t]*<!-- keywords: end -->)",
                         re.S)


def syntax_keywords(path):
    """The keyword items of a syntax definition, in its order."""
    with open(path) as f:
        found = SYNTAX_LIST.search(f.read())
    if not found:
        sys.exit("keywords.py: no keyword list in " + path)
    return re.findall(r"<item>([^<]*)</item>", found.group(2))


def write_syntax(path, scanner=SCANNER):
    """Writes the scanner's keywords into the list of the syntax definition."""
    words = keywords(scanner)
    forms(scanner)
    with open(path) as f:
        text = f.read()
    found = SYNTAX_LIST.search(text)
    if not found:
        sys.exit("keywords.py: no keyword list in " + path)
    indent = re.match(r"[ \t]*", found.group(3)).group(0)
    items = "".join("%s<item>%s</item>\n" % (indent, w) for w in words)
    with open(path + ".part", "w") as f:
        f.write(text[:found.start(2)] + items + text[found.end(2):])
    os.replace(path + ".part", path)


TEX_LIST = re.compile(r"(% keywords: begin\n)(.*?)(% keywords: end)", re.S)


def tex_list(scanner=SCANNER):
    """The lines of the package's keyword list: each keyword as the check
    of a cache file looks it up; one with "_" by its two parts."""
    words = keywords(scanner)
    forms(scanner)
    plain = [w for w in words if "_" not in w]
    lines = ["\\clist_map_inline:nn", "  {"]
    line = "   "
    for w in plain:
        if len(line) + len(w) + 3 > 78:
            lines.append(line.rstrip())
            line = "   "
        line += " %s ," % w
    lines.append(line.rstrip().rstrip(",").rstrip())
    lines += ["  }", "  { \\cs_new_eq:cN { parvel:kw f ~ #1 } \\__parvel_hop:w }"]
    for w in words:
        if "_" in w:
            first, rest = w.split("_", 1)
            lines.append("\\__parvel_keyword_parts:nn { %s } { %s }" % (first, rest))
    return "".join(l + "\n" for l in lines)


def write_tex(path, scanner=SCANNER):
    """Writes the scanner's keywords into the list of the package."""
    with open(path) as f:
        text = f.read()
    found = TEX_LIST.search(text)
    if not found:
        sys.exit("keywords.py: no keyword list in " + path)
    with open(path + ".part", "w") as f:
        f.write(text[:found.start(2)] + tex_list(scanner) + text[found.end(2):])
    os.replace(path + ".part", path)


def main(args):
    if args[:1] == ["--dict"] and len(args) in (3, 4):
        template, out = args[1], args[2]
        words = keywords(*args[3:])
        forms(*args[3:])
        with open(template) as f:
            rest = f.read()
        with open(out + ".part", "w") as f:
            f.write("# Generated by scripts/keywords.py from %s and %s.\n\n"
                    % ("src/scanner/scanner.l", os.path.basename(template)))
            for w in words:
                f.write('kw_%s="%s"\n' % (w, w))
            f.write("\n" + rest)
        os.replace(out + ".part", out)
    elif args[:1] == ["--syntax"] and len(args) in (2, 3):
        write_syntax(*args[1:])
    elif args[:1] == ["--tex"] and len(args) in (2, 3):
        write_tex(*args[1:])
    elif len(args) <= 1 and args[:1] not in (["--dict"], ["--syntax"], ["--tex"]):
        for w in keywords(*args):
            print(w)
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv[1:])
