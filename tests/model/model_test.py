"""Differential test: parvel against the plain model on many generated inputs.

Usage: python3 model_test.py BINARY [SEED]
Inputs are random mixtures of the pieces that matter to the rules, with
runs of every length around the scanner's 64-byte pieces; each runs with
and without -n. A mismatch prints the input that shows it.
"""

import os
import random
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from model import KEYWORDS, convert  # noqa: E402

PIECES = [b" ", b"\t", b"\n", b"a", b"Z", b"_", b"9", b"*", b"/", b"[", b"]",
          b"'", b"\r", b"\x00", b"\xff", b"\x80", b"#", b"-", b"<", b"^", b"|",
          b"\\", b"~", b"{", b"}", b"$", b"%", b"&", b'"', b";", b"."]
WORDS = [k.encode() for k in sorted(KEYWORDS)] + [b"Msc", b"IN", b"instances", b"in_1"]
RUN_LENGTHS = [1, 2, 3, 7, 8, 9, 62, 63, 64, 65, 66, 127, 128, 129, 200]


def generate(rng):
    parts = []
    for _ in range(rng.randint(1, 40)):
        piece = rng.choice(WORDS if rng.random() < 0.2 else PIECES)
        if rng.random() < 0.3:
            piece *= rng.choice(RUN_LENGTHS)
        parts.append(piece)
    return b"".join(parts)


def main():
    binary = sys.argv[1]
    rng = random.Random(int(sys.argv[2]) if len(sys.argv) > 2 else 20261222)
    passed = failed = 0
    for _ in range(300):
        data = generate(rng)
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
