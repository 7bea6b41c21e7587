#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# FORMAT.md's table of output forms against the code, both ways:
# - each row's example, converted by parvel and by the model, holds each of
#   the row's forms;
# - every command, brace and dollar sign parvel writes, over every byte and
#   each kind of token, plain and under -n, belongs to a form of the table;
# - every fixed form of the fuzz target is in the table, and the fuzz
#   target names each form of it;
# - each name the three LaTeX columns give is defined in latex/*.sty or
#   latex/*.code.tex (a macro, or a handler parvel/... of the cache check),
#   and each name of the fuzz and model columns is in that file.
# Usage: format_test.py PARVEL SOURCE_DIR
import codecs
import pathlib
import re
import subprocess
import sys

parvel = sys.argv[1]
source = pathlib.Path(sys.argv[2])
failures = []


def fail(message):
    failures.append(message)
    print("FAIL: " + message)


def code_spans(cell):
    """The texts of the cell's code spans, `x` or `` x ``, "\\|" read as
    "|" as GitHub's tables want it."""
    return [m.group(2).strip(" ") if m.group(1) == "``" else m.group(2)
            for m in re.finditer(r"(`+)(.+?)\1", cell.replace("\\|", "|"))]


def table(text):
    match = re.search(r"^\| form \| meaning \| example \|(.*)\n\|[-|]+\|\n((?:\|.*\n)+)", text, re.M)
    if not match:
        fail("FORMAT.md has no table headed | form | meaning | example | ...")
        return [], []
    header = ["form", "meaning", "example"] + [c.strip() for c in match.group(1).split("|") if c.strip()]
    rows = []
    for line in match.group(2).splitlines():
        cells = [c.strip() for c in re.split(r"(?<!\\)\|", line)[1:-1]]
        if len(cells) != len(header):
            fail(f"FORMAT.md: {len(cells)} cells, not {len(header)}, in: {line}")
            continue
        rows.append(dict(zip(header, cells)))
    return header, rows


def pattern(form):
    """A regular expression for a form: N digits, K a keyword."""
    out = ""
    for c in form:
        if c == "N":
            out += "[0-9]+"
        elif c == "K":
            out += r"(?:[A-Za-z]|\\_\\,)+"
        else:
            out += re.escape(c)
    return out.encode()


def run_parvel(data, numbered):
    result = subprocess.run([parvel] + (["-n"] if numbered else []), input=data,
                            capture_output=True, check=False)
    if result.returncode != 0:
        fail(f"parvel exits {result.returncode} on {data!r}")
    return result.stdout


def strip_comments(text):
    return re.sub(r"(?<!\\)%.*", "", text)


def latex_text():
    files = sorted(p for p in (source / "latex").iterdir()
                   if p.name.endswith(".sty") or p.name.endswith(".code.tex"))
    return "\n".join(strip_comments(p.read_text()) for p in files)


DEFINERS = (r"(?:\\(?:protected|global|long)\s*)*"
            r"(?:\\[egx]?def|\\let|\\newif|\\cs_[a-z_]+:N[a-z]*|\\DeclareOldFontCommand\s*\{"
            r"|\\(?:newcommand|providecommand|DeclareRobustCommand|NewDocumentCommand)\*?\s*\{?)"
            r"\s*(?:\\exp_not:N\s*)?")


def defined(name, text, flat):
    """Whether latex/ defines the macro or the check's handler `name`."""
    if name.startswith("\\"):
        return re.search(DEFINERS + re.escape(name) + r"(?![A-Za-z@_:])", text) is not None
    suffix = name[len("parvel/"):]
    if re.search(r"(?:cpn|cpx|cN)\{parvel/" + re.escape(suffix) + r"\}", flat):
        return True
    # Handlers made in a loop over their names.
    for items in re.findall(r"\\(?:tl|clist)_map_inline:nn\{((?:\{[^{}]*\}|[^{}])*)\}"
                            r"\{\\cs_[a-z_]+:cN\{parvel/#1\}", flat):
        names = [a or b for a, b in re.findall(r"\{([^{}]*)\}|([^,])", items)]
        if suffix in names:
            return True
    return False


def c_strings(text):
    escapes = {"n": "\n", "t": "\t", "0": "\0"}
    return [re.sub(r"\\(.)", lambda m: escapes.get(m.group(1), m.group(1)), s)
            for s in re.findall(r'"((?:[^"\\]|\\.)*)"', text)]


sys.dont_write_bytecode = True  # no __pycache__ left in the tree
sys.path.insert(0, str(source / "tests" / "model"))
import model  # noqa: E402

header, rows = table((source / "FORMAT.md").read_text())
latex_columns = ["environment", "breaklines", "cache check"]
for column in latex_columns + ["fuzz read-back", "model"]:
    if column not in header:
        fail(f"FORMAT.md's table has no column '{column}'")
if failures:
    sys.exit(1)

# Each row's forms in parvel's and the model's output of its example.
forms = []
for row in rows:
    row_forms = code_spans(row["form"])
    forms += row_forms
    if not all(row[c] for c in header):
        fail(f"FORMAT.md: an empty cell in the row of {row['form']}")
    examples = code_spans(row["example"])
    if not row_forms or not examples:
        continue
    data = codecs.decode(examples[0], "unicode_escape").encode("latin-1")
    numbered = "(-n)" in row["example"]
    for writer, out in (("parvel", run_parvel(data, numbered)),
                        ("the model", model.convert(data, numbered))):
        for form in row_forms:
            if not re.search(pattern(form), out):
                fail(f"{writer} writes no {form} for the example {examples[0]!r}: {out!r}")

# Everything parvel writes is one of the forms.
sweep = b"".join(bytes([b]) + b"\n" for b in range(256) if b != 10)
sweep += b"in int_boundary x_y\n\t  a\tb  c d\n*\n[\n   x /* in */ 'in' ^\\~|-<>\n"
patterns = sorted((pattern(f) for f in forms), key=len, reverse=True)
for numbered in (False, True):
    rest = run_parvel(sweep, numbered)
    for p in patterns:
        rest = re.sub(p, b"", rest)
    for special in re.finditer(rb"\\[A-Za-z]*.?|[{}$#%&~_^]", rest):
        fail(f"parvel{' -n' if numbered else ''} writes {special.group(0)!r}, "
             f"which no form of FORMAT.md holds")
        break

# The fuzz target's forms and the table's.
fuzz = (source / "fuzz" / "fuzz_parvel.cc").read_text()
literals = c_strings(fuzz)
match = re.search(r"fixed_forms\[\]\s*=\s*\{(.*?)\};", fuzz, re.S)
if not match:
    fail("fuzz/fuzz_parvel.cc has no fixed_forms[]")
else:
    fixed_forms = c_strings(match.group(1))
    for fixed in fixed_forms:
        if not any(fixed in form for form in forms):
            fail(f"the fuzz target's fixed form {fixed!r} is in no form of FORMAT.md")
for row in rows:
    if row["fuzz read-back"] == "—":
        continue
    for form in code_spans(row["form"]):
        for piece in re.split(r"[NK]", form):
            if len(piece) > 1 and not any(piece in s for s in literals):
                fail(f"the fuzz target names no {piece!r} (of {form})")
        # Each command of the form among the fixed forms, which the
        # target lets a backslash begin.
        for command in re.findall(r"\\(?:[a-z]+|.)", form):
            if match and not any(f == command or (f.startswith(command) and not
                                                  f[len(command)].isalpha())
                                 for f in fixed_forms):
                fail(f"the fuzz target's fixed forms lack {command} (of {form})")

# The readers' names.
text = latex_text()
flat = re.sub(r"\s+", "", text.replace("\\c_backslash_str", "\\").replace(
    "\\c_dollar_str", "$").replace("\\c_ampersand_str", "&"))
model_text = (source / "tests" / "model" / "model.py").read_text()
names = 0
for row in rows:
    for column in latex_columns:
        for name in code_spans(row[column]):
            names += 1
            if not re.fullmatch(r"\\[A-Za-z@_:]+|parvel/\S+", name):
                fail(f"FORMAT.md: `{name}` in column '{column}' is no macro or handler name")
            elif not defined(name, text, flat):
                fail(f"{name}, named in FORMAT.md's column '{column}' for {row['form']}, "
                     "is defined nowhere in latex/")
    for column, where in (("fuzz read-back", fuzz), ("model", model_text)):
        for name in code_spans(row[column]):
            names += 1
            if not re.search(r"\b%s\b" % re.escape(name), where):
                fail(f"{name}, named in FORMAT.md's column '{column}' for {row['form']}, "
                     "is not in its file")

# The marks of the package form: the names of their LaTeX columns.
marks = re.search(r"^\| mark \| meaning \| made by \|(.*)\n\|[-|]+\|\n((?:\|.*\n)+)",
                  (source / "FORMAT.md").read_text(), re.M)
if not marks:
    fail("FORMAT.md has no table of marks headed | mark | meaning | made by | ...")
else:
    mark_header = ["mark", "meaning", "made by"] + [
        c.strip() for c in marks.group(1).split("|") if c.strip()]
    for column in latex_columns:
        if column not in mark_header:
            fail(f"FORMAT.md's table of marks has no column '{column}'")
    for line in marks.group(2).splitlines():
        cells = dict(zip(mark_header, [c.strip() for c in re.split(r"(?<!\\)\|", line)[1:-1]]))
        for column in latex_columns:
            for name in code_spans(cells.get(column, "")):
                if not re.fullmatch(r"\\[A-Za-z@_:]+|parvel/\S+", name):
                    continue  # a character of the form, not a reader
                names += 1
                if not defined(name, text, flat):
                    fail(f"{name}, named in FORMAT.md's column '{column}' for the mark "
                         f"{cells['mark']}, is defined nowhere in latex/")

if failures:
    sys.exit(1)
print(f"ok: the {len(forms)} forms of FORMAT.md's {len(rows)} rows are what parvel and the "
      f"model write and what the fuzz target reads; its {names} reader names are defined")
