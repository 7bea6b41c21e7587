# SPDX-License-Identifier: MIT
"""A plain model of parvel's conversion, for differential tests.

It follows the conversion rules directly, with whole tokens of any length
and no concern for speed, so that it shares no code and no shortcut with
the real scanner (pieces of long tokens, two table variants, inline writer).
"""

import re
import unicodedata

# Written apart from the scanner on purpose; the scanner's own list is the
# keyword rule of src/scanner/scanner.l, which scripts/keywords.py reads for
# the fuzz dictionary and the corpus generator.
LOWER_CASE = """
    action after all alt as before begin block bottom by call comment
    concurrent condition connect create data decomposed def empty end
    endconcurrent endexpr endinstance endmethod endmsc endmscdocument
    endsuspension env equalpar escape exc expr external finalized found from
    gate in inf inherits inline inst instance int_boundary label language
    loop lost method msc mscdocument msg nestable nonnestable offset opt
    order otherwise out par parenthesis process receive redefined reference
    related replyin replyout reset seq service set shared starttimer stop
    stoptimer subst suspension system text time timeout timer to top undef
    using utilities variables via virtual when wildcards
""".split()
# Each word once more with its first letter raised, but for these, which
# raise the letters of each part.
RAISED = {
    "endconcurrent": "EndConcurrent", "endexpr": "EndExpr", "endinstance": "EndInstance",
    "endmethod": "EndMethod", "endmsc": "EndMSC", "endmscdocument": "EndMSCDocument",
    "endsuspension": "EndSuspension", "inline": "InLine", "msc": "MSC",
    "mscdocument": "MSCDocument",
}
# And each all in capitals.
KEYWORDS = frozenset(LOWER_CASE) | {RAISED.get(w, w.capitalize()) for w in LOWER_CASE} | {
    w.upper() for w in LOWER_CASE}

# The byte forms, likewise apart: the writer's table is in
# src/writer/writer.cc, another in fuzz/fuzz_parvel.cc; FORMAT.md lists them.
ESCAPES = {
    ord("#"): b"\\#", ord("$"): b"\\$", ord("%"): b"\\%", ord("&"): b"\\&",
    ord("{"): b"\\{", ord("}"): b"\\}", ord("|"): b"$|$", ord("~"): b"$\\sim$",
    ord("_"): b"\\_\\,", ord("\\"): b"$\\backslash$",
}
OPERATORS = b"!()*+,-./:;<=>[]^"
WORD = re.compile(rb"[A-Za-z_][A-Za-z0-9_]*")
# A well-formed UTF-8 sequence of two to four bytes; any other byte above
# 0x7F is one character of one column.
UTF8 = re.compile(rb"[\xc2-\xdf][\x80-\xbf]|\xe0[\xa0-\xbf][\x80-\xbf]"
                  rb"|[\xe1-\xec\xee\xef][\x80-\xbf]{2}|\xed[\x80-\x9f][\x80-\xbf]"
                  rb"|\xf0[\x90-\xbf][\x80-\xbf]{2}|[\xf1-\xf3][\x80-\xbf]{3}"
                  rb"|\xf4[\x80-\x8f][\x80-\xbf]{2}")
ZERO_WIDTH = frozenset(range(0x200B, 0x2010)) | {0x2060, 0xFEFF}


def columns(char: str) -> int:
    """Columns a character takes in a fixed-width editor, by its Unicode
    properties: combining marks and zero-width characters none, East Asian
    Wide and Fullwidth two, the rest (unassigned ones included) one."""
    category = unicodedata.category(char)
    if category in ("Mn", "Me") or ord(char) in ZERO_WIDTH:
        return 0
    # Unassigned code points are "F" to unicodedata, but count one column.
    if category != "Cn" and unicodedata.east_asian_width(char) in ("W", "F"):
        return 2
    return 1


def convert(data: bytes, numbered: bool) -> bytes:
    out = []
    column = out_column = tab_count = 0
    in_comment = in_quote = 0
    line_number = 1 if numbered else 0
    line_ended = False  # a line break is written before this line
    at_line_start = True
    gap = False  # a blank or tab run in mid-line, not yet followed by a token
    i = 0

    def align():
        nonlocal out_column, tab_count, gap
        had_gap, gap = gap, False
        if out_column >= column:
            # A gap that the output already passes still parts two tokens.
            if had_gap and out_column > 0:
                out.append(b" ")
                out_column += 1
            return
        if out_column == 0:
            out.append(b"\\hspace{%d.%dem}" % (column // 2, 5 * (column % 2)))
            out_column = column
            return
        stop = (column - 1) // 8 + 1
        out_column = 8 * stop
        while tab_count < stop:
            out.append(b"\\>")
            tab_count += 1

    def guard(token):
        # "\\" would take a "*" or "[" opening the next line for its own.
        if out_column == 0 and line_ended and token[:1] in (b"*", b"["):
            out.append(b"{}")

    def advance(token):
        nonlocal column, out_column
        column += len(token)
        out_column += len(token)

    def put_text(token):
        out.append(b"".join(ESCAPES.get(c, bytes([c])) for c in token))
        advance(token)

    while i < len(data):
        byte = data[i]
        start_of_line, at_line_start = at_line_start, False
        if byte in b" \t":
            end = i
            while end < len(data) and data[end] == byte:
                end += 1
            run = end - i
            if byte == ord("\t"):
                column = (column // 8 + run) * 8
                gap = True
                i = end
                continue
            if start_of_line or run >= 2:
                column += run
                gap = True
                i = end
                continue
            align()
            put_text(b" ")
            i += 1
            continue
        if byte == ord("\n"):
            column = out_column = tab_count = 0
            gap = False
            if line_number > 0:
                out.append(b"\\`\\footnotesize%d\\\\\n" % line_number)
                line_number += 1
            else:
                out.append(b"\\\\\n")
            line_ended = at_line_start = True
            i += 1
            continue
        pair = data[i:i + 2]
        if pair in (b"/*", b"*/"):
            align()
            in_comment ^= 1
            guard(pair)
            put_text(pair)
            i += 2
            continue
        if byte == ord("'"):
            align()
            if not in_comment:
                in_quote ^= 1
            put_text(b"'")
            i += 1
            continue
        if byte in OPERATORS:
            operator = bytes([byte])
            align()
            guard(operator)
            if operator in (b"-", b"<", b">"):
                out.append(b"$" + operator + b"$")
            elif operator == b"^":
                out.append(b"\\^{}")
            else:
                out.append(operator)
            advance(operator)
            i += 1
            continue
        match = WORD.match(data, i)
        if match:
            word = match.group(0)
            align()
            if word.decode() in KEYWORDS and not in_comment and not in_quote:
                out.append(b"{\\bf ")
                put_text(word)
                out.append(b"}")
            else:
                put_text(word)
            i = match.end()
            continue
        match = UTF8.match(data, i)
        if match:
            align()
            out.append(match.group(0))
            width = columns(match.group(0).decode())
            column += width
            out_column += width
            i = match.end()
            continue
        align()
        put_text(bytes([byte]))
        i += 1
    return b"".join(out)
