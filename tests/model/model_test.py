# SPDX-License-Identifier: MIT
"""Differential test: parvel against the plain model on many generated inputs.

Usage: python3 model_test.py BINARY [SEED]
Inputs are random mixtures of the pieces that matter to the rules, with
runs of every length around the scanner's 64-byte pieces; each runs with
and without -n. A mismatch prints the input that shows it.

The model takes a character's columns from Python's Unicode properties,
parvel from the C library's wcwidth. The two disagree by design on a few
hundred characters (format characters, Hangul vowel and final jamo, a few
symbols glibc makes wide), and their Unicode versions may differ; so the
characters generated are those on which this machine's wcwidth agrees with
the model, which leaves the model the oracle for every one of them.
"""

import ctypes
import ctypes.util
import os
import random
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [HERE, os.path.join(HERE, "..", "..", "scripts")]
from model import KEYWORDS, columns, convert  # noqa: E402
import keywords  # noqa: E402  (the scanner's keyword rule)

PIECES = [b" ", b"\t", b"\n", b"a", b"Z", b"_", b"9", b"*", b"/", b"[", b"]",
          b"'", b"\r", b"\x00", b"\xff", b"\x80", b"#", b"-", b"<", b"^", b"|",
          b"\\", b"~", b"{", b"}", b"$", b"%", b"&", b'"', b";", b"."]
WORDS = [k.encode() for k in sorted(KEYWORDS)] + [
    b"Msc", b"InStance", b"ENDInstance", b"instances", b"INSTANCES", b"in_1", b"OUT_X",
    b"outer", b"Endinstance", b"int_boundary1", b"INT_BOUNDARY1", b"Int_Boundary"]
RUN_LENGTHS = [1, 2, 3, 7, 8, 9, 62, 63, 64, 65, 66, 127, 128, 129, 200]
# Characters of each width, the highest code point, and byte sequences
# that are not well-formed UTF-8 (cut short, overlong, surrogate, too high).
CHARACTERS = "éß→你好\u0301\u20dd\u200b\u2060\ufeff\U0001f600\U0010ffff\u00ad\u0080\ue000가"
BROKEN = [b"\xc3", b"\xe2\x82", b"\xf0\x9f\x98", b"\xc0\xaf", b"\xc1\xbf", b"\xe0\x9f\xbf",
          b"\xed\xa0\x80", b"\xf0\x8f\xbf\xbf", b"\xf4\x90\x80\x80", b"\xf5\x80\x80\x80",
          b"\xbf", b"\xfe"]
# Where random code points are drawn from: the BMP, the planes of emoji and
# of rare ideographs, and all of Unicode.
PLANES = [(0x80, 0xFFFF), (0x10000, 0x2FFFF), (0x80, 0x10FFFF)]


def library_columns():
    """wcwidth under C.UTF-8, as parvel's build uses it (-1 counts 1)."""
    libc = ctypes.CDLL(ctypes.util.find_library("c"))
    libc.newlocale.restype = ctypes.c_void_p
    libc.newlocale.argtypes = [ctypes.c_int, ctypes.c_char_p, ctypes.c_void_p]
    libc.uselocale.argtypes = [ctypes.c_void_p]
    libc.wcwidth.argtypes = [ctypes.c_uint32]
    locale = libc.newlocale(1 << 0, b"C.UTF-8", None)  # LC_CTYPE_MASK
    if not locale:
        sys.exit("model_test: no C.UTF-8 locale")
    libc.uselocale(locale)

    def width(code_point):
        result = libc.wcwidth(code_point)
        return 1 if result < 0 else result
    return width


def character(rng, agrees):
    if rng.random() < 0.3:
        return rng.choice(BROKEN)
    while True:
        if rng.random() < 0.5:
            code_point = ord(rng.choice(CHARACTERS))
        else:
            code_point = rng.randint(*rng.choice(PLANES))
        if not 0xD800 <= code_point <= 0xDFFF and agrees(code_point):
            return chr(code_point).encode()


def generate(rng, agrees):
    parts = []
    for _ in range(rng.randint(1, 40)):
        if rng.random() < 0.15:
            piece = character(rng, agrees)
        else:
            piece = rng.choice(WORDS if rng.random() < 0.2 else PIECES)
        if rng.random() < 0.3:
            piece *= rng.choice(RUN_LENGTHS)
        parts.append(piece)
    return b"".join(parts)


def main():
    binary = sys.argv[1]
    # The model's list is written apart from the scanner's rule; a word
    # missing from either would go untested.
    scanner = set(keywords.keywords())
    if scanner != KEYWORDS:
        sys.exit("model_test: keywords only in the scanner's rule: %s; only in the model: %s"
                 % (sorted(scanner - KEYWORDS), sorted(KEYWORDS - scanner)))
    rng = random.Random(int(sys.argv[2]) if len(sys.argv) > 2 else 20261222)
    wcwidth = library_columns()

    def agrees(code_point):
        return wcwidth(code_point) == columns(chr(code_point))
    # Any Unicode data agrees on these; a wcwidth that does not is no source.
    for char in "é你\u0301\U0001f600":
        if not agrees(ord(char)):
            sys.exit("model_test: wcwidth under C.UTF-8 gives U+%04X %d columns"
                     % (ord(char), wcwidth(ord(char))))
    passed = failed = 0
    for _ in range(300):
        data = generate(rng, agrees)
        for args in ([], ["-n"]):
            run = subprocess.run([binary] + args, input=data, capture_output=True)
            expected = convert(data, bool(args))
            if run.stdout == expected and run.returncode == 0 and not run.stderr:
                passed += 1
                continue
            failed += 1
            if failed <= 3:
                print("FAIL parvel %s on %r" % (" ".join(args), data))
                print("  got      %r\n  expected %r" % (run.stdout, expected))
    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
