# SPDX-License-Identifier: MIT
"""What the LaTeX checks share: their failures, their scratch folder with
its documents and compiles (Env), and how a check is run.

A check script names its checks (check_NAME, run as the ctest latex_NAME)
and what they need; run_check() runs the one on its command line: CHECK
PARVEL SOURCE_DIR. Exit status 77 (skipped) when a tool is missing; where
CI=true, ctest's wrapper tests/skip_or_fail.sh turns that into a failure.
"""

import concurrent.futures
import os
import shutil
import subprocess
import sys
import tempfile

SKIP = 77

failures = []


def fail(message):
    failures.append(message)
    print("FAIL: " + message)


def expect(condition, message, detail=""):
    """Reports one outcome; returns the condition."""
    if condition:
        print("ok: " + message)
    else:
        fail(message + (": " + detail if detail else ""))
    return condition


def write(path, data):
    """Writes bytes, or text as UTF-8."""
    with open(path, "wb") as f:
        f.write(data.encode() if isinstance(data, str) else data)
    return path


def read(path):
    """The file's bytes; none where it cannot be read."""
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError:
        return b""


def document(body, preamble="", cls="article", options="", fontenc=True, package=""):
    """A document loading the package (with the options `package`) after
    `preamble`, the body on an empty page style."""
    return "\n".join([
        "\\documentclass%s{%s}" % ("[%s]" % options if options else "", cls),
        "\\usepackage[T1]{fontenc}" if fontenc else "",
        preamble,
        "\\usepackage%s{parvel}" % ("[%s]" % package if package else ""),
        "\\pagestyle{empty}",
        "\\begin{document}",
        body,
        "\\end{document}",
        ""])


class Env:
    """A scratch folder, the built parvel, and the package as the build
    writes it (version stamped in), which every compile loads."""

    def __init__(self, parvel, source, prefix="parvel-latex-"):
        self.parvel = parvel
        self.source = source
        self.sty_dir = os.environ.get("PARVEL_STY_DIR") or os.path.join(source, "latex")
        self.work = tempfile.mkdtemp(prefix=prefix)

    def convert(self, chart, args=()):
        """Runs parvel on chart bytes; returns its output bytes."""
        run = subprocess.run([self.parvel, *args], input=chart, capture_output=True)
        if run.returncode != 0:
            raise RuntimeError("parvel %s exited %d" % (" ".join(args), run.returncode))
        return run.stdout

    def write(self, name, data):
        """Writes a file of the scratch folder; returns its path."""
        return write(os.path.join(self.work, name), data)

    def tex(self, folder, name, engine="pdflatex", flags=(), path=None, extra=None,
            halt=True, runs=1, timeout=None):
        """Runs the engine on folder/name.tex (runs times, stopping at a
        failure), with the package found first, PATH set to `path` if given
        and the variables of `extra`; returns (exit status, log text). A run
        past `timeout` seconds is killed, and its status is None."""
        env = dict(os.environ, TEXINPUTS=self.sty_dir + "//:", **(extra or {}))
        if path is not None:
            env["PATH"] = path
        command = [engine] + (["-halt-on-error"] if halt else []) + [
            "-interaction=nonstopmode", *flags, name + ".tex"]
        for _ in range(runs):
            try:
                run = subprocess.run(command, cwd=folder, env=env, stdin=subprocess.DEVNULL,
                                     capture_output=True, timeout=timeout)
            except subprocess.TimeoutExpired:
                return None, ""
            if run.returncode != 0:
                break
        return run.returncode, read(os.path.join(folder, name + ".log")).decode("latin-1")

    def compile(self, name, body, engine="pdflatex", **kw):
        """Writes and compiles name.tex in the scratch folder (keywords as
        tex()); returns the PDF path, or None after a failure (reported)."""
        self.write(name + ".tex", body)
        status, log = self.tex(self.work, name, engine, **kw)
        errors = [line for line in log.splitlines() if line.startswith("!")]
        if status != 0 or errors:
            fail("%s: %s exited %d; %s" % (name, engine, status, errors[:3] or log[-600:]))
            return None
        return os.path.join(self.work, name + ".pdf")

    def compile_all(self, jobs):
        """Compiles (name, body, engine) jobs in parallel; returns their PDFs."""
        with concurrent.futures.ThreadPoolExecutor(max(2, os.cpu_count() or 2)) as pool:
            return list(pool.map(lambda job: self.compile(*job), jobs))

    def log(self, name):
        return read(os.path.join(self.work, name + ".log")).decode("latin-1")


def run_check(usage, checks, tools, files, make_env):
    """Runs checks[argv[1]] on make_env(parvel, source), with the programs
    `tools` and the TeX files `files` required; returns the exit status."""
    if len(sys.argv) != 4 or sys.argv[1] not in checks:
        print(usage)
        return 2
    missing = [tool for tool in tools if shutil.which(tool) is None]
    if not missing:
        missing = [f for f in files
                   if not subprocess.run(["kpsewhich", f], capture_output=True).stdout]
    if missing:
        print("SKIPPED: missing: " + " ".join(missing) + " (make test-deps installs them)")
        return SKIP
    env = make_env(os.path.abspath(sys.argv[2]), os.path.abspath(sys.argv[3]))
    try:
        checks[sys.argv[1]](env)
    finally:
        if failures:
            print("files kept in " + env.work)
        else:
            shutil.rmtree(env.work, ignore_errors=True)
    return 1 if failures else 0
