#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# The lists that are kept by hand against what they list:
# - every .PHONY target of the Makefile has its line in `make help`, and
#   every `make TARGET` a SKIPPED message or install-deps suggests is one
#   that `make help` shows;
# - every variable the Makefile lets users set (NAME ?= ...) and every
#   CMake option or cache variable of the build is named in `make help`;
# - the keys in the README's table, the man page's list and the manual's
#   \keyentry items are the keys the package declares, read from the
#   \DeclareKeys (or \keys_define:nn {parvel}) blocks of the files in
#   latex/, so that a key added there is missed at once;
# - the options of parvel-tex's usage message (src/tex/main.cc) are the
#   options of its man page's SYNOPSIS and OPTIONS;
# - the README's keywords and the man page's KEYWORDS (each lower case and
#   capitalised) are those of the scanner's rule, read by
#   scripts/keywords.py, in its order.
# Usage: lists_test.py SOURCE_DIR MAN_PAGE
import pathlib
import re
import subprocess
import sys

source = pathlib.Path(sys.argv[1])
man_page = pathlib.Path(sys.argv[2])
failures = []


def fail(message):
    failures.append(message)
    print("FAIL: " + message)


def phony_targets():
    text = (source / "Makefile").read_text().replace("\\\n", " ")
    targets = []
    for line in text.splitlines():
        if line.startswith(".PHONY:"):
            targets += line[len(".PHONY:"):].split()
    return targets


def help_targets():
    out = subprocess.run(["make", "--no-print-directory", "-s", "-C", str(source), "help"],
                         capture_output=True, text=True, check=True).stdout
    return out, set(re.findall(r"`make ([a-z][a-z0-9-]*)", out)) | (
        {"all"} if re.search(r"`make`", out) else set())


def makefile_variables():
    text = (source / "Makefile").read_text()
    return re.findall(r"^([A-Z][A-Z0-9_]*)\s*\?=", text, re.M)


def cmake_options():
    """(file, name) of every option() and cache variable of the build."""
    found = []
    files = [source / "CMakeLists.txt"] + sorted(
        p for p in source.rglob("*")
        if p.is_file() and (p.name == "CMakeLists.txt" or p.suffix == ".cmake")
        and p != source / "CMakeLists.txt"
        and not any(part.startswith("build") for part in p.relative_to(source).parts))
    pattern = re.compile(r"^\s*(?:option\(\s*([A-Z][A-Z0-9_]*)|set\(\s*([A-Z][A-Z0-9_]*)\s[^)]*?"
                         r"\bCACHE\s+(?:STRING|FILEPATH|PATH|BOOL)\b)", re.M | re.S)
    for path in files:
        for match in pattern.finditer(path.read_text()):
            found.append((path.relative_to(source), match.group(1) or match.group(2)))
    return found


def suggested_targets():
    """(file, target) of every `make TARGET` that a skip message or
    install-deps tells the user to run."""
    found = []
    files = [p for p in (source / "tests").rglob("*")
             if p.suffix in (".sh", ".py", ".cc") and p.is_file()]
    files.append(source / "scripts" / "install-deps")
    for path in files:
        for line in path.read_text(errors="replace").splitlines():
            told = "SKIPPED" in line or (path.name == "install-deps"
                                         and not line.lstrip().startswith("#"))
            if told:
                for target in re.findall(r"\bmake ([a-z][a-z0-9-]*)", line):
                    found.append((path.relative_to(source), target))
    return found


def strip_comments(text):
    return re.sub(r"(?<!\\)%.*", "", text)


def braced(text, start):
    """The text inside the brace group that opens at text[start]."""
    depth = 0
    for i in range(start, len(text)):
        if text[i] == "{" and text[i - 1] != "\\":
            depth += 1
        elif text[i] == "}" and text[i - 1] != "\\":
            depth -= 1
            if depth == 0:
                return text[start + 1:i]
    raise ValueError("unbalanced braces")


def top_level_entries(block):
    entries, depth, current = [], 0, ""
    for ch in block:
        if ch == "{":
            depth += 1
        elif ch == "}":
            depth -= 1
        if ch == "," and depth == 0:
            entries.append(current)
            current = ""
        else:
            current += ch
    entries.append(current)
    return [e.strip() for e in entries if e.strip()]


def declared_keys():
    """Key name -> the file that declares it. A choice (numbers/left) is its
    key; `unknown` is the handler of every other name, no key."""
    keys = {}
    opener = re.compile(r"\\DeclareKeys\s*(?:\[\s*parvel\s*\]\s*)?(?={)|\\keys_define:nn\s*\{\s*parvel\s*\}\s*(?={)")
    for path in sorted((source / "latex").iterdir()):
        if path.suffix not in (".sty", ".tex"):
            continue
        text = strip_comments(path.read_text())
        for match in opener.finditer(text):
            for entry in top_level_entries(braced(text, match.end())):
                name = re.split(r"[./=]", entry, 1)[0].strip()
                if name and name != "unknown":
                    keys.setdefault(name, path.name)
    return keys


def readme_keys():
    text = (source / "README.md").read_text()
    match = re.search(r"^\| key \| default \| sets \|\n\|[-|]+\|\n((?:\|.*\n)+)", text, re.M)
    if not match:
        fail("README.md has no table headed | key | default | sets |")
        return []
    return re.findall(r"^\| `([^`]+)` \|", match.group(1), re.M)


def man_keys():
    lines = man_page.read_text().splitlines()
    try:
        at = next(i for i, l in enumerate(lines) if l.startswith("The keys, each described"))
        start = lines.index(".nf", at)
        end = lines.index(".fi", start)
    except (StopIteration, ValueError):
        fail(f"{man_page.name} has no no-fill block of keys after 'The keys, each described'")
        return []
    return " ".join(lines[start + 1:end]).split()


def tex_usage_options():
    text = (source / "src" / "tex" / "main.cc").read_text()
    match = re.search(r'const char usage\[\] =((?:\s*"(?:[^"\\]|\\.)*")+);', text)
    if not match:
        fail("src/tex/main.cc has no usage[] string")
        return set()
    usage = "".join(re.findall(r'"((?:[^"\\]|\\.)*)"', match.group(1)))
    return set(re.findall(r"(?<![\w-])-([a-z])\b", usage))


def tex_man_options():
    """(SYNOPSIS, OPTIONS) of the page: the option letters each shows."""
    text = (source / "man" / "parvel-tex.1.in").read_text()
    sections = dict(re.findall(r"^\.SH (\S+)\n(.*?)(?=^\.SH |\Z)", text, re.M | re.S))
    synopsis = set(re.findall(r"\\-([a-z])\b", sections.get("SYNOPSIS", "")))
    entries = set(re.findall(r"^\.TP\n\.BI? \\-([a-z])\b", sections.get("OPTIONS", ""), re.M))
    return synopsis, entries


def manual_keys():
    text = (source / "doc" / "parvel-doc.tex").read_text()
    return re.findall(r"^\\keyentry\{([^}]+)\}", text, re.M)


def readme_keywords():
    text = (source / "README.md").read_text()
    match = re.search(r"The keywords set bold are the (\d+) reserved words of Z\.120:(.*?)\. Each",
                      text, re.S)
    if not match:
        fail("README.md has no sentence 'The keywords set bold are the N reserved words'")
        return 0, []
    return int(match.group(1)), re.findall(r"`([^`]+)`", match.group(2))


def man_keywords():
    """The (lower case, capitalised) pairs of the KEYWORDS section."""
    lines = man_page.read_text().splitlines()
    try:
        at = lines.index(".SH KEYWORDS")
        start = lines.index(".nf", at)
        end = lines.index(".fi", start)
    except ValueError:
        fail(f"{man_page.name} has no no-fill block in its KEYWORDS section")
        return []
    words = " ".join(lines[start + 1:end]).split()
    return list(zip(words[::2], words[1::2]))


# Keywords.
sys.dont_write_bytecode = True  # no __pycache__ left in the tree
sys.path.insert(0, str(source / "scripts"))
import keywords  # noqa: E402
forms = keywords.forms()
count, listed = readme_keywords()
if listed != [f[0] for f in forms] or count != len(forms):
    fail(f"README.md names {count} keywords and lists {len(listed)}, the scanner's rule has "
         f"{len(forms)}; differing: {sorted(set(listed) ^ set(f[0] for f in forms))}")
pairs = man_keywords()
if pairs != [f[:2] for f in forms]:
    fail(f"the man page's KEYWORDS list {len(pairs)} pairs, the scanner's rule {len(forms)}; "
         f"differing: {sorted(set(pairs) ^ set(f[:2] for f in forms))}")

# Targets.
phony = phony_targets()
help_text, shown = help_targets()
for target in phony:
    if target not in shown:
        fail(f".PHONY target '{target}' has no line in `make help`")
if not phony:
    fail("no .PHONY line read from the Makefile")
for path, target in suggested_targets():
    if target not in shown:
        fail(f"{path} sends users to `make {target}`, which `make help` does not show")

# Variables and options.
variables = makefile_variables()
options = cmake_options()
if not variables or not options:
    fail("no NAME ?= variable read from the Makefile, or no option from CMakeLists.txt")
for name in variables:
    if not re.search(r"`%s[=`]" % name, help_text):
        fail(f"Makefile variable {name} is not named in `make help`")
for path, name in options:
    if not re.search(r"`%s[=`]" % name, help_text):
        fail(f"CMake option {name} ({path}) is not named in `make help`")

# Keys.
declared = declared_keys()
if not declared:
    fail("no \\DeclareKeys[parvel] block read from latex/")
for where, listed in (("README.md's key table", readme_keys()),
                      ("the man page's key list", man_keys()),
                      ("the manual's \\keyentry items", manual_keys())):
    for key in sorted(set(declared) - set(listed)):
        fail(f"no key '{key}' in {where} ({declared[key]} declares it)")
    for key in sorted(set(listed) - set(declared)):
        fail(f"'{key}' in {where} is declared nowhere in latex/")
    duplicates = sorted({k for k in listed if listed.count(k) > 1})
    if duplicates:
        fail(f"twice in {where}: {' '.join(duplicates)}")

# parvel-tex's options.
usage_options = tex_usage_options()
synopsis_options, entry_options = tex_man_options()
for where, listed in (("the SYNOPSIS of parvel-tex.1", synopsis_options),
                      ("the OPTIONS of parvel-tex.1", entry_options)):
    for option in sorted(usage_options - listed):
        fail(f"parvel-tex's usage has -{option}, {where} has not")
    for option in sorted(listed - usage_options):
        fail(f"{where} has -{option}, parvel-tex's usage has not")
if not usage_options:
    fail("no option read from parvel-tex's usage")

if failures:
    sys.exit(1)
print(f"ok: make help shows all {len(phony)} .PHONY targets, {len(variables)} variables and "
      f"{len(options)} CMake options; README, man page and manual list the {len(declared)} "
      f"declared keys; parvel-tex's page shows its {len(usage_options)} options; "
      f"README and man page the {len(forms)} keywords of the scanner's rule")
