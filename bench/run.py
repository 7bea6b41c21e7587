#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""parvel's benchmark: throughput, instructions per byte and memory.

    run.py --build DIR [--variant LABEL=DIR]... [--work DIR] [--runs N]
           [--peer-runs N] [--chart PNG] [--results MD]... [--no-peers]

DIR is a build configured with -DPARVEL_BARE_SCANNER=ON (parvel and
parvel_bare side by side). Each --variant is another such build, usually
with another PARVEL_FLEX_TABLES, compared with DIR on the same inputs.
Corpora are generated once into --work (default DIR/bench-corpus-*) by
gen_corpus.py. Every timed program reads a regular file on standard input
and writes to /dev/null; runs are interleaved over the programs and
repeated, and min and median are reported. The tables go to standard
output and to each --results file; --chart writes a bar chart with gnuplot.
Instruction counts are read from callgrind's own output file.
"""

import argparse
import collections
import io
import datetime
import hashlib
import os
import platform
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True  # no __pycache__ left in the tree
sys.path.insert(0, os.path.join(HERE, "..", "scripts"))
import keywords  # noqa: E402  (scripts/keywords.py)

MIB = 1 << 20
MB = 1e6  # MB/s are 10^6 bytes a second

# The highlighters people use instead, as a C-like language: none of them
# knows chart text, and C has the same comments, strings and operators.
PEERS = [
    ("pygmentize", ["-f", "latex", "-l", "c"]),
    ("source-highlight", ["--out-format=latex", "-s", "c"]),
    ("highlight", ["-O", "latex", "-S", "c"]),
]


TIME = None  # GNU time, found in main
SCRATCH = None  # the folder the timed programs run in (highlight writes a .sty there)


def find_tool(name):
    # The distribution's own copy first, ahead of per-user shims.
    return shutil.which(name, path=os.pathsep.join(["/usr/bin", os.environ.get("PATH", "")]))


def corpus(work, name, args):
    path = os.path.join(work, name)
    if not os.path.exists(path):
        tmp = path + ".part"
        subprocess.run([sys.executable, os.path.join(HERE, "gen_corpus.py")] + args + [tmp],
                       check=True)
        os.replace(tmp, path)
    return path


def run_once(argv, input_path):
    """Wall time in seconds of one run."""
    with open(input_path, "rb") as stdin:
        start = time.perf_counter()
        status = subprocess.call(argv, stdin=stdin, stdout=subprocess.DEVNULL, cwd=SCRATCH)
        elapsed = time.perf_counter() - start
    if status != 0:
        sys.exit("bench: %s exited with %d on %s" % (argv[0], status, input_path))
    return elapsed


def peak_rss(argv, input_path):
    """Peak resident set in KiB of one run.

    Linux carries the peak of a process across exec, so a child forked from
    this large interpreter would report the interpreter's size; GNU time is
    a small process in between."""
    with tempfile.NamedTemporaryFile("r") as report, open(input_path, "rb") as stdin:
        subprocess.run([TIME, "-f", "%M", "-o", report.name] + argv, stdin=stdin,
                       stdout=subprocess.DEVNULL, check=True)
        return int(report.read().split()[-1])


class Timing:
    def __init__(self):
        self.times = []

    def add(self, sample):
        self.times.append(sample)

    @property
    def min(self):
        return min(self.times)

    @property
    def median(self):
        return statistics.median(self.times)


def interleave(programs, inputs, runs):
    """Times every (program, input) pair, all pairs once per round."""
    results = {(p, i): Timing() for p in programs for i in inputs}
    for p in programs:  # warm the page cache and the binaries
        for i in inputs:
            run_once(programs[p], inputs[i])
    for _ in range(runs):
        for i in inputs:
            for p in programs:
                results[p, i].add(run_once(programs[p], inputs[i]))
    return results


def callgrind(binary, input_path, keep=None):
    """Instructions executed by one run of binary on input_path."""
    with tempfile.TemporaryDirectory() as tmp:
        out = keep or os.path.join(tmp, "callgrind.out")
        with open(input_path, "rb") as stdin:
            subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out, binary],
                           stdin=stdin, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                           check=True)
        with open(out) as f:
            for line in f:
                if line.startswith("summary:") or line.startswith("totals:"):
                    return int(line.split()[1])
    sys.exit("bench: no instruction count from callgrind for " + binary)


def instructions_per_byte(binary, input_path, empty_path, keep=None):
    # Less the cost of starting and stopping on an empty input.
    fixed = callgrind(binary, empty_path)
    total = callgrind(binary, input_path, keep)
    return (total - fixed) / os.path.getsize(input_path)


def self_costs(profile):
    """Instructions by (source file, function), from callgrind's output file.

    Self cost: a cost line after "calls=" is the callee's inclusive cost
    and is left out. "fi="/"fe=" name the file of inlined code, so the
    writer's operations inlined into the scanner count under writer.h."""
    names = {"fl": {}, "fn": {}}  # compressed names: "(id) name", then "(id)"
    space = {"fl": "fl", "fi": "fl", "fe": "fl", "cfi": "fl", "cfl": "fl",
             "fn": "fn", "cfn": "fn"}

    def name(kind, value):
        m = re.match(r"\((\d+)\)(?: (.*))?$", value)
        if not m:
            return value
        table = names[space[kind]]
        if m.group(2) is not None:
            table[m.group(1)] = m.group(2)
        return table.get(m.group(1), "?")

    costs = collections.Counter()
    positions = 1
    fn_file = file = fn = "?"
    call_cost = False
    with open(profile) as f:
        for line in f:
            if line[:1].isdigit() or line[:1] in "+-*":
                fields = line.split()
                if not call_cost and len(fields) > positions:
                    costs[file, fn] += int(fields[positions])
                call_cost = False
            elif line.startswith("positions:"):
                positions = len(line.split()) - 1
            else:
                key, eq, value = line.rstrip("\n").partition("=")
                if not eq or key not in space and key != "calls":
                    continue
                if key == "calls":
                    call_cost = True
                    continue
                value = name(key, value)
                if key == "fl":
                    fn_file = file = value
                elif key == "fn":
                    fn, file = value, fn_file
                elif key in ("fi", "fe"):
                    file = value
    return costs


def top_functions(profile, count, roots):
    """The `count` largest self costs, the file named from the first root
    that holds it."""
    rows = []
    for (path, fn), ir in self_costs(profile).most_common(count):
        for root in roots:
            if os.path.isabs(path) and path.startswith(root + os.sep):
                path = os.path.relpath(path, root)
                break
        rows.append((ir, "%s:%s" % (path, fn)))
    return rows


def output_digest(binary, input_path):
    with open(input_path, "rb") as stdin:
        out = subprocess.run([binary], stdin=stdin, capture_output=True, check=True).stdout
    return hashlib.sha256(out).hexdigest()[:16], len(out)


def code_size(binary):
    """Bytes of code and data, debug information left out."""
    try:
        line = subprocess.run(["size", binary], capture_output=True, text=True,
                              check=True).stdout.splitlines()[1]
        fields = line.split()
        return int(fields[0]) + int(fields[1])
    except (OSError, subprocess.CalledProcessError, IndexError, ValueError):
        return os.path.getsize(binary)


def table_size(binary):
    """Bytes of flex's tables in binary, both scanners' (their constant
    and initialised static data, named yy_...), from nm; None without nm."""
    try:
        out = subprocess.run(["nm", "-S", "-C", binary], capture_output=True, text=True,
                             check=True).stdout
    except (OSError, subprocess.CalledProcessError):
        return None
    return sum(int(size, 16) for size in re.findall(
        r"^[0-9a-f]+ ([0-9a-f]+) [rRdD] yy_\w+$",
        out, re.M))


def cache_value(build, name):
    try:
        with open(os.path.join(build, "CMakeCache.txt")) as f:
            for line in f:
                if line.startswith(name + ":"):
                    return line.split("=", 1)[1].strip()
    except OSError:
        pass
    return "?"


def tables_label(build):
    value = cache_value(build, "PARVEL_FLEX_TABLES")
    return value if value else "(flex default)"


def version_line(program):
    try:
        out = subprocess.run([program, "--version"], capture_output=True, text=True).stdout
    except OSError:
        out = ""
    return (out.splitlines() or [program + " ?"])[0]


def compiler_note(build):
    """The C++ compiler the build used (not whatever c++ is now), with its version."""
    cxx = cache_value(build, "CMAKE_CXX_COMPILER")
    return "%s (%s)" % (version_line(cxx), cxx)


def machine_note(build):
    cpu = platform.processor() or "?"
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    cpu = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    return "%s, %d cores, Linux %s, %s, %s" % (
        cpu, os.cpu_count() or 0, platform.release(), compiler_note(build),
        version_line(cache_value(build, "FLEX_EXECUTABLE")))


class Tee:
    """Standard output that keeps a copy of what it is given."""

    def __init__(self, out):
        self.out = out
        self.text = io.StringIO()

    def write(self, data):
        self.text.write(data)
        return self.out.write(data)

    def flush(self):
        self.out.flush()


def mbps(size, seconds):
    return size / seconds / MB


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--build", required=True)
    ap.add_argument("--variant", action="append", default=[], metavar="LABEL=DIR")
    ap.add_argument("--work")
    ap.add_argument("--runs", type=int, default=7)
    ap.add_argument("--peer-runs", type=int, default=5)
    ap.add_argument("--chart")
    ap.add_argument("--results", action="append", default=[], metavar="MD",
                    help="also write the tables to this file (may be given again)")
    ap.add_argument("--no-peers", action="store_true", help="leave the highlighters out")
    opts = ap.parse_args()
    if opts.runs < 5 or opts.peer_runs < 5:
        sys.exit("bench: at least 5 runs, for a meaningful median")

    opts.build = os.path.abspath(opts.build)
    parvel = os.path.join(opts.build, "parvel")
    bare = os.path.join(opts.build, "parvel_bare")
    for binary in (parvel, bare):
        if not os.access(binary, os.X_OK):
            sys.exit("bench: %s missing; configure with -DPARVEL_BARE_SCANNER=ON" % binary)
    variants = []
    for v in opts.variant:
        label, _, path = v.partition("=")
        variants.append((label, os.path.abspath(path)))

    # Named after the generator and the keywords it reads from the rules, so
    # that a change to either writes the corpora anew.
    with open(os.path.join(HERE, "gen_corpus.py"), "rb") as f:
        generator = f.read() + " ".join(keywords.keywords()).encode()
    version = hashlib.sha256(generator).hexdigest()[:8]
    work = os.path.abspath(opts.work or os.path.join(opts.build, "bench-corpus-" + version))
    os.makedirs(work, exist_ok=True)
    global SCRATCH
    SCRATCH = os.path.join(work, "cwd")
    os.makedirs(SCRATCH, exist_ok=True)
    sys.stderr.write("bench: generating corpora in %s (once)\n" % work)
    c1 = corpus(work, "chart-1M.msc", ["1M"])
    c16 = corpus(work, "chart-16M.msc", ["16M"])
    c64 = corpus(work, "chart-64M.msc", ["64M"])
    longs = {k: corpus(work, "long-%s-16M.txt" % k, ["--long", k, "16M"])
             for k in ("word", "blanks", "tabs")}
    empty = os.path.join(work, "empty")
    open(empty, "wb").close()

    report = Tee(sys.stdout)
    sys.stdout = report
    print("# parvel benchmark")
    print()
    print("Written by `make bench` (`bench/run.py`); what is measured and how: "
          "[README.md](README.md).")
    print()
    print("- date: %s" % datetime.datetime.now(datetime.timezone.utc).strftime(
        "%Y-%m-%d %H:%M UTC"))
    print("- machine: %s; load average %.1f at the start (other work makes the "
          "wall-clock figures scatter, not the instruction counts)"
          % (machine_note(opts.build), os.getloadavg()[0]))
    print("- build: %s, flex tables %s" % (os.path.basename(opts.build),
                                           tables_label(opts.build)))
    print("- corpus: 1 MiB sha256 %s" % hashlib.sha256(open(c1, "rb").read()).hexdigest()[:16])
    print("- runs: %d per program (highlighters %d), interleaved; times are wall clock, "
          "input a file, output /dev/null" % (opts.runs, opts.peer_runs))
    print()

    # The bare scanner must write nothing, or it is not the floor.
    digest, length = output_digest(bare, c1)
    if length != 0:
        sys.exit("bench: parvel_bare wrote %d bytes; it must write nothing" % length)

    # --- throughput on chart text
    global TIME
    TIME = find_tool("time")
    if TIME is None:
        sys.exit("bench: GNU time (/usr/bin/time) is needed for peak memory")
    cat = find_tool("cat")
    core = {"cat": [cat], "parvel_bare": [bare], "parvel": [parvel]}
    peers = {}
    for name, args in PEERS:
        path = None if opts.no_peers else find_tool(name)
        if path:
            peers[name] = [path] + args
        else:
            sys.stderr.write("bench: %s not installed, left out\n" % name)
    sys.stderr.write("bench: timing on chart text\n")
    small = interleave(dict(core, **peers), {"1 MiB": c1}, opts.peer_runs)
    big = interleave(core, {"16 MiB": c16, "64 MiB": c64}, opts.runs)
    timed = dict(small)
    timed.update(big)

    print("## Throughput on chart text")
    print()
    print("| input | program | min s | median s | MB/s (median) | time / parvel's |")
    print("|---|---|---:|---:|---:|---:|")
    chart_rows = []
    for label, path, names in (("1 MiB", c1, list(core) + list(peers)),
                               ("16 MiB", c16, list(core)), ("64 MiB", c64, list(core))):
        size = os.path.getsize(path)
        ref = timed["parvel", label].median
        for name in names:
            t = timed[name, label]
            print("| %s | %s | %.4f | %.4f | %.1f | %.2f |" % (
                label, name, t.min, t.median, mbps(size, t.median), t.median / ref))
            chart_rows.append((label, name, mbps(size, t.median)))
    print()
    if peers:
        fastest = min(peers, key=lambda n: timed[n, "1 MiB"].median)
        factor = timed[fastest, "1 MiB"].median / timed["parvel", "1 MiB"].median
        print("fastest highlighter on 1 MiB: %s; parvel is %.0f times as fast (target: 100)"
              % (fastest, factor))
        print()

    # --- single long tokens
    sys.stderr.write("bench: timing long tokens\n")
    long_inputs = {"chart text": c16}
    long_inputs.update({"one %s run" % k if k != "word" else "one word": p
                        for k, p in longs.items()})
    lt = interleave({"parvel": [parvel], "parvel_bare": [bare]}, long_inputs, opts.runs)
    print("## A single 16 MiB token against 16 MiB of chart text")
    print()
    print("| input | parvel median s | x chart text | parvel_bare median s | x chart text |")
    print("|---|---:|---:|---:|---:|")
    for label in long_inputs:
        p, b = lt["parvel", label], lt["parvel_bare", label]
        print("| %s | %.4f | %.2f | %.4f | %.2f |" % (
            label, p.median, p.median / lt["parvel", "chart text"].median, b.median,
            b.median / lt["parvel_bare", "chart text"].median))
    print()
    print("target: each single token at most 3 times chart text")
    print()

    # --- memory
    print("## Peak resident memory (GNU time, %M)")
    print()
    print("| input | parvel KiB | parvel_bare KiB |")
    print("|---|---:|---:|")
    rss_inputs = [("chart text, 1 MiB", c1), ("chart text, 64 MiB", c64)]
    rss_inputs += [("%s, 16 MiB" % label, path) for label, path in long_inputs.items()
                   if label != "chart text"]
    for label, path in rss_inputs:
        print("| %s | %d | %d |" % (label, peak_rss([parvel], path), peak_rss([bare], path)))
    print()
    print("target: parvel under 4096 KiB, the same for every input; for scale, "
          "/bin/true peaks at %d KiB" % peak_rss([find_tool("true")], empty))
    print()

    # --- instructions per byte, and the table options
    sys.stderr.write("bench: callgrind\n")
    builds = [("this build", opts.build)] + variants
    profile = os.path.join(work, "callgrind.parvel")
    print("## Instructions per input byte (callgrind, 1 MiB chart text, less an empty run)")
    print()
    print("| build | flex tables | parvel | parvel_bare | ratio | parvel MB/s 16 MiB "
          "| parvel_bare MB/s 16 MiB | parvel code KiB | scanner tables KiB | output |")
    print("|---|---|---:|---:|---:|---:|---:|---:|---:|---|")
    reference = {k: output_digest(parvel, p) for k, p in [("chart", c1)] + list(longs.items())}
    speed = interleave({"%s %s" % (label, kind): [os.path.join(path, kind)]
                        for label, path in builds for kind in ("parvel", "parvel_bare")},
                       {"16 MiB": c16}, opts.runs)
    c16size = os.path.getsize(c16)
    for label, path in builds:
        p_bin = os.path.join(path, "parvel")
        b_bin = os.path.join(path, "parvel_bare")
        keep = profile if path == opts.build else None
        p_ipb = instructions_per_byte(p_bin, c1, empty, keep)
        b_ipb = instructions_per_byte(b_bin, c1, empty)
        same = all(output_digest(p_bin, p) == reference[k]
                   for k, p in [("chart", c1)] + list(longs.items()))
        tables = table_size(p_bin)
        print("| %s | %s | %.1f | %.1f | %.2f | %.0f | %.0f | %d | %s | %s |" % (
            label, tables_label(path), p_ipb, b_ipb, p_ipb / b_ipb,
            mbps(c16size, speed["%s parvel" % label, "16 MiB"].median),
            mbps(c16size, speed["%s parvel_bare" % label, "16 MiB"].median),
            code_size(p_bin) // 1024, "?" if tables is None else tables // 1024,
            "same" if same else "DIFFERS"))
    print()
    print("target: parvel at most 1.4 times parvel_bare of the same tables; "
          "'scanner tables' are flex's tables of both scanners in parvel (the "
          "terminal's always -Cem); 'output' compares parvel's bytes with this build's "
          "on every input")
    print()
    print("## Where parvel's instructions go (this build, 1 MiB chart text, self cost "
          "by source file and function)")
    print()
    print("| instructions | a byte | file:function |")
    print("|---:|---:|---|")
    for ir, where in top_functions(profile, 8, [opts.build, os.path.dirname(HERE)]):
        print("| %d | %.1f | `%s` |" % (ir, ir / os.path.getsize(c1), where))
    print()
    sys.stdout = report.out
    for path in opts.results:
        with open(path, "w") as f:
            f.write(report.text.getvalue())
        sys.stderr.write("bench: results written to %s\n" % path)

    if opts.chart:
        data = os.path.join(work, "chart.dat")
        with open(data, "w") as f:
            for label, name, rate in chart_rows:
                group = 1 if name == "parvel" else 0 if name in core else 2
                if label != "16 MiB":
                    f.write('"%s, %s" %.3f %d\n' % (name, label, rate, group))
        note = "%s, %s" % (datetime.date.today().isoformat(),
                           ", ".join(machine_note(opts.build).split(", ")[:2]))
        subprocess.run(["gnuplot", "-e", "data='%s'; out='%s'; note='%s'" % (
            data, opts.chart, note.replace("'", "")), os.path.join(HERE, "chart.gp")],
            check=True)
        sys.stderr.write("bench: chart written to %s\n" % opts.chart)


if __name__ == "__main__":
    main()
