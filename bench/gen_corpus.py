#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Writes a deterministic chart-like corpus for the benchmark.

    gen_corpus.py SIZE OUTPUT             chart text, SIZE bytes
    gen_corpus.py --utf8 SIZE OUTPUT      the same charts with their names,
                                          messages and comments in UTF-8
    gen_corpus.py --long KIND SIZE OUTPUT one line holding a single token of
                                          SIZE bytes: word, blanks or tabs

SIZE takes a K or M suffix (KiB, MiB). The chart text comes from one
pseudo-random stream with a fixed seed and a generator of its own (not
Python's, whose algorithms may change between versions), so every machine
writes the same bytes, and a smaller corpus is a prefix of a larger one
(but for its last byte, always a line feed).

The text is shaped like real charts: nested instance bodies indented by
blanks, tabs or both, mid-line gaps before trailing comments, keywords in
each of their spellings (some charts wholly in capitals, as editors write
them), words that only begin with a keyword, comments
(some over several lines, some holding keywords or apostrophes), quoted
strings, every LaTeX special character and every operator, a few lines
ending in CR-LF and a few UTF-8 bytes.
"""

import os
import sys

sys.dont_write_bytecode = True  # no __pycache__ left in the tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "scripts"))
import keywords  # noqa: E402  (scripts/keywords.py)

SEED = 0x70617276656C  # fixed: the corpus must never change between runs

MASK = (1 << 64) - 1


class Stream:
    """xorshift64*: small, fast enough and the same everywhere."""

    def __init__(self, seed):
        self.state = seed & MASK or 1

    def below(self, n):
        x = self.state
        x ^= x >> 12
        x ^= (x << 25) & MASK
        x ^= x >> 27
        self.state = x
        return (((x * 0x2545F4914F6CDD1D) & MASK) >> 32) % n

    def pick(self, items):
        return items[self.below(len(items))]

    def chance(self, percent):
        return self.below(100) < percent


# Each keyword in its three spellings, read from the scanner's rules (a
# corpus generator need not be independent of them; the model, an oracle,
# keeps its own list).
KEYWORDS = keywords.forms()
KW = {forms[0]: forms for forms in KEYWORDS}

NAMES = [
    "User_A", "User_B", "Network", "Switch", "Caller", "Callee", "Exchange",
    "Server", "Client", "Gateway", "Billing", "HLR", "VLR", "MSC_1", "BSS",
    "timer_T1", "T301", "T303", "Db", "Log", "Router_2", "node", "peer",
]
MESSAGES = [
    "Setup", "Alerting", "Connect", "ConnectAck", "Release", "ReleaseComplete",
    "Disconnect", "Info", "Progress", "Query", "Reply", "Ack", "Nack", "Data",
    "req_open", "rsp_open", "Heartbeat", "Register", "Auth_Req", "Auth_Rsp",
]
# Words that only begin with a keyword, or a keyword in a foreign case: plain.
NEAR_KEYWORDS = [
    "instances", "in_x", "in1", "endmsc2", "Msc", "InStance", "ENDMsc", "setting",
    "toll", "loops", "optional", "stopped", "textual", "allow", "bypass",
]
WORD_BYTES = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_"
# Bytes that LaTeX must not see as they are, and other one-byte tokens; the
# operators of the rules in src/scanner/scanner.l. A generator may miss
# one: the model test and the fuzz target cover every byte.
SPECIALS = "#$%&{}|~_\\^\"?@`"
OPERATORS = "!()*+,-./:;<=>[]^"
COMMENT_WORDS = [
    "dial", "ring timer", "retries", "off hook", "the network answers",
    "see below", "in case of timeout", "end of the alt block", "don't care",
    "loop <1, 3> begin", "100% of calls", "cost: $0.02 & up", "a_b ~ c",
    "path\\to\\file", "{braces}", "x | y", "caf\xc3\xa9", "\xe2\x86\x92 next",
    "set by the caller", "msc-level note", "TODO: check [ref]",
]

# For --utf8: names, messages and comments in the scripts that charts are
# written in, with wide characters, combining accents and emoji among them.
# As the lists above, they are strings of the bytes they encode to.
UTF8_NAMES = [w.encode().decode("latin-1") for w in [
    "Benutzer_Ä", "Vermittlung", "Zentrale_Süd", "Gerät", "Anrufer", "Müller",
    "Café", "Serveur_Δ", "Клиент", "Сервер", "Шлюз", "交换机", "用户甲", "用户乙",
    "サーバ", "端末", "Στάθμη", "Kø", "Ðjúpivogur", "état", "Łódź", "中継局"]]
UTF8_MESSAGES = [w.encode().decode("latin-1") for w in [
    "Verbindungsaufbau", "Grüße", "Rückruf", "Bestätigung", "Auslösung",
    "Réponse", "Demande_été", "Запрос", "Ответ", "Подтверждение", "呼叫建立",
    "应答", "释放", "接続要求", "応答", "Αίτηση", "Απάντηση", "Ack_✓", "Daten→",
    "Heartbeat_💓"]]
UTF8_COMMENTS = [w.encode().decode("latin-1") for w in [
    "Wählton", "Klingelzeit läuft", "Wiederholungen", "der Teilnehmer hebt ab",
    "siehe unten → Abschnitt 3", "bei Zeitüberschreitung", "Ende des alt-Blocks",
    "égal", "réseau répond", "100 % der Rufe", "Kosten: 0,02 € & mehr", "α ~ β",
    "путь\\к\\файлу", "{Klammern}", "x | y", "超时后重发", "呼叫成功 ✔",
    "見てください", "ταχύτητα ≤ 2 Mbit/s", "naïve ✓ 😀", "TODO: prüfen [Ref]"]]


class Chart:
    def __init__(self, r):
        self.r = r
        style = r.below(4)
        # Indentation of one level: tabs, four or two blanks, or a mix.
        self.indent_unit = ["\t", "    ", "  ", "\t"][style]
        self.mixed = style == 3
        # Keywords capitalised, in capitals or (mostly) in lower case.
        self.case = r.below(100)
        self.lines = []

    def kw(self, low):
        forms = KW[low]
        if self.case < 30 or self.r.chance(5):
            return forms[1]
        return forms[2] if self.case < 40 else forms[0]

    def word(self):
        r = self.r
        k = r.below(100)
        if k < 40:
            return r.pick(NAMES)
        if k < 70:
            return r.pick(MESSAGES)
        if k < 78:
            return r.pick(NEAR_KEYWORDS)
        n = 1 + r.below(14)
        first = r.pick(WORD_BYTES[:52] + "_")
        return first + "".join(r.pick(WORD_BYTES) for _ in range(n))

    def number(self):
        r = self.r
        if r.chance(20):
            return "0x%X" % r.below(65536)
        if r.chance(15):
            return "%d.%d" % (r.below(100), r.below(10))
        return str(r.below(1000))

    def gap(self):
        """What separates a statement from its trailing comment."""
        r = self.r
        k = r.below(3)
        if k == 0:
            return "\t" * (1 + r.below(4))
        if k == 1:
            return " " * (2 + r.below(14))
        return " " * (1 + r.below(3)) + "\t" * (1 + r.below(2))

    def comment_text(self):
        r = self.r
        parts = [r.pick(COMMENT_WORDS)]
        if r.chance(30):
            parts.append(self.kw(r.pick(KEYWORDS)[0]))
        return " ".join(parts)

    def quoted(self):
        r = self.r
        parts = []
        for _ in range(1 + r.below(4)):
            k = r.below(4)
            if k == 0:
                parts.append(self.word())
            elif k == 1:
                parts.append(r.pick(SPECIALS) + self.word())
            elif k == 2:
                parts.append(self.number() + r.pick(OPERATORS))
            else:
                parts.append(self.kw(r.pick(KEYWORDS)[0]))
        return "'" + " ".join(parts) + "'"

    def args(self):
        r = self.r
        items = []
        for _ in range(r.below(4)):
            k = r.below(5)
            if k == 0:
                items.append(self.word())
            elif k == 1:
                items.append(self.number())
            elif k == 2:
                items.append("%s = %s" % (self.word(), self.number()))
            elif k == 3:
                items.append(self.quoted())
            else:
                items.append("%s %s %s" % (self.word(), r.pick("+-*/<>="), self.number()))
        return "(" + ", ".join(items) + ")" if items or r.chance(50) else ""

    def emit(self, depth, text):
        r = self.r
        if depth > 0:
            if self.mixed:
                lead = "\t" * (depth // 2) + "    " * (depth % 2)
            else:
                lead = self.indent_unit * depth
            if r.chance(3):
                lead = " " + lead  # a stray single blank
        else:
            lead = ""
        if r.chance(12):
            text += self.gap() + "/* " + self.comment_text() + " */"
        end = "\r\n" if r.chance(4) else "\n"
        self.lines.append(lead + text + end)

    def statement(self, depth):
        r = self.r
        k = r.below(100)
        kw = self.kw
        if k < 30:
            self.emit(depth, "%s %s%s %s %s;" % (
                kw("in"), r.pick(MESSAGES), self.args(), kw("from"), r.pick(NAMES)))
        elif k < 60:
            via = " %s %s" % (kw("via"), self.word()) if r.chance(10) else ""
            self.emit(depth, "out %s%s %s %s%s;" % (
                r.pick(MESSAGES), self.args(), kw("to"), r.pick(NAMES), via))
        elif k < 66:
            self.emit(depth, "%s %s (%s);" % (kw("set"), r.pick(NAMES), self.number()))
        elif k < 70:
            self.emit(depth, "%s %s;" % (kw(r.pick(["reset", "timeout"])), r.pick(NAMES)))
        elif k < 76:
            self.emit(depth, "%s %s;" % (kw("action"), self.quoted()))
        elif k < 80:
            self.emit(depth, "%s %s %s %s;" % (
                kw("condition"), self.word(), kw("shared"), kw("all")))
        elif k < 83:
            self.emit(depth, "%s %s%s;" % (kw("create"), self.word(), self.args()))
        elif k < 87:
            # Operators and specials packed together, without blanks.
            ops = "".join(
                self.word() + r.pick(OPERATORS) + self.number() + r.pick(OPERATORS)
                for _ in range(1 + r.below(3)))
            self.emit(depth, "%s := [%s]^%s!%s;" % (
                self.word(), ops, self.number(), r.pick(SPECIALS)))
        elif k < 91:
            self.emit(depth, "/* " + self.comment_text() + " */")
        elif k < 93:
            # A comment over several lines, continued with a leading "*".
            self.emit(depth, "/* " + self.comment_text())
            for _ in range(1 + r.below(3)):
                self.emit(depth, " * " + self.comment_text())
            self.emit(depth, " */")
        elif k < 95:
            self.emit(0, "")
        elif k < 97:
            # Column-0 lines that begin with "*" or "[" and a wide gap.
            self.emit(0, r.pick(["*", "["]) + " " + self.word() + self.gap() + self.word())
        elif depth < 5:
            self.block(depth)
        else:
            self.emit(depth, "%s;" % kw("stop"))

    def block(self, depth):
        r = self.r
        kw = self.kw
        k = r.below(4)
        if k == 0:
            self.emit(depth, "%s %s" % (kw("alt"), kw("begin")))
            for part in range(1 + r.below(2)):
                if part:
                    self.emit(depth, kw("alt"))
                for _ in range(1 + r.below(4)):
                    self.statement(depth + 1)
        elif k == 1:
            self.emit(depth, "%s <%s, %s> %s" % (
                kw("loop"), r.below(3), r.pick(["3", "inf", "10"]), kw("begin")))
            for _ in range(1 + r.below(4)):
                self.statement(depth + 1)
        else:
            self.emit(depth, "%s %s" % (kw(r.pick(["opt", "par", "exc", "seq"])), kw("begin")))
            for _ in range(1 + r.below(3)):
                self.statement(depth + 1)
        self.emit(depth, "%s;" % kw("end"))

    def build(self):
        r = self.r
        kw = self.kw
        name = self.word()
        self.emit(0, "%s %s;" % (kw("msc"), name))
        instances = [r.pick(NAMES) for _ in range(2 + r.below(4))]
        for inst in instances:
            self.emit(1, "%s %s: %s %s;" % (kw("inst"), inst, kw("process"), self.word()))
        for inst in instances:
            self.emit(0, "")
            self.emit(1, "%s: %s %s %s;" % (inst, kw("instance"), kw("process"), self.word()))
            for _ in range(3 + r.below(12)):
                self.statement(2)
            self.emit(1, "endinstance;")
        self.emit(0, "%s;" % kw("endmsc"))
        self.emit(0, "")
        return "".join(self.lines).encode("latin-1")


def parse_size(text):
    scale = {"K": 1 << 10, "M": 1 << 20}.get(text[-1:].upper(), 1)
    return int(text.rstrip("KkMm")) * scale


def write_charts(size, out, utf8=False):
    if utf8:
        global NAMES, MESSAGES, COMMENT_WORDS
        NAMES, MESSAGES, COMMENT_WORDS = UTF8_NAMES, UTF8_MESSAGES, UTF8_COMMENTS
    r = Stream(SEED)
    written = 0
    while written < size:
        chunk = Chart(r).build()
        if written + len(chunk) >= size:
            chunk = chunk[: size - written - 1] + b"\n"
        out.write(chunk)
        written += len(chunk)


def write_long(kind, size, out):
    if kind == "word":
        out.write(b"x" * (size - 1) + b"\n")
        return
    # A one-letter word on each side, so that the run sits in mid-line.
    run = b" " if kind == "blanks" else b"\t"
    out.write(b"a" + run * (size - 3) + b"b\n")


def main(argv):
    if len(argv) == 5 and argv[1] == "--long" and argv[2] in ("word", "blanks", "tabs"):
        kind, size, path = argv[2], parse_size(argv[3]), argv[4]
    elif len(argv) == 4 and argv[1] == "--utf8":
        kind, size, path = "utf8", parse_size(argv[2]), argv[3]
    elif len(argv) == 3:
        kind, size, path = None, parse_size(argv[1]), argv[2]
    else:
        sys.stderr.write(__doc__)
        return 2
    with open(path, "wb") as out:
        if kind in (None, "utf8"):
            write_charts(size, out, utf8=kind == "utf8")
        else:
            write_long(kind, size, out)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
