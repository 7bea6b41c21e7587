#!/bin/sh
# SPDX-License-Identifier: MIT
# Times a document of 100 charts three ways: \parvelchart on its first run
# (100 conversions by parvel-tex, under restricted shell escape with
# parvel-tex listed in shell_escape_commands), \parvelchart again with
# every chart cached (no shell escape), and \parvelinput of the same charts
# converted beforehand. Prints its section of bench/latex-cache.md: the
# method, the machine and the table, with the first and the cached run as
# multiples of the pre-converted one; and puts it in place of its part of
# each RESULTS file (between its two marks, put first if they are missing).
#
#   sh bench/cache_bench.sh [PARVEL] [ROUNDS] [RESULTS...]
#
# PARVEL defaults to build/parvel; parvel-tex is taken from beside it, the
# package from the build's latex/ folder beside it (else latex/). ROUNDS
# (median taken) defaults to 5; ENGINES (default "pdflatex lualatex
# xelatex") and CHARTS (100) are read from the environment.
set -eu

. "$(dirname "$0")/package.sh"
bench_package cache_bench 5 "${1:-}" "${2:-}"
shift $(($# < 2 ? $# : 2))
engines=${ENGINES:-pdflatex lualatex xelatex}
charts=${CHARTS:-100}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

listed=$(kpsewhich -var-value shell_escape_commands)
case $listed in '' | *,) ;; *) listed="$listed," ;; esac
listed="${listed}parvel-tex"

# Each chart is the sample chart under its own name, so that no two share
# a cache file.
mkdir "$work/charts" "$work/bin"
ln -s "$tex" "$work/bin/parvel-tex"
i=1
while [ "$i" -le "$charts" ]; do
    { echo "msc bench_$i;"; tail -n +2 "$here/examples/chart.msc"; } > "$work/charts/c$i.msc"
    i=$((i + 1))
done

bench_document "$charts" '\parvelchart{charts/c@.msc}' convert=each > "$work/chart.tex"
bench_document "$charts" '\parvelinput{charts/c@.tex}' '' > "$work/input.tex"

now() { date +%s.%N; }
# Runs "$@" in $work; prints its wall time in seconds.
timed() {
    start=$(now)
    (cd "$work" && PATH="$work/bin:$PATH" TEXINPUTS="$sty//:" shell_escape_commands="$listed" \
        "$@" -interaction=batchmode -halt-on-error > /dev/null 2>&1) ||
        { echo "cache_bench: failed: $*" >&2; tail -20 "$work"/*.log >&2; exit 1; }
    echo "$(now) - $start" | bc
}
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

convert_all() {
    i=1
    while [ "$i" -le "$charts" ]; do
        "$tex" -n "charts/c$i.msc" "charts/c$i.tex"
        i=$((i + 1))
    done
}

section=$work/section.md
{
cat <<EOF
<!-- cache_bench.sh writes from here -->
# Converting from inside the document: $charts charts

\`sh bench/cache_bench.sh [PARVEL] [ROUNDS]\` (run by \`make bench\`) times
one document of $charts charts (the sample chart \`examples/chart.msc\`,
$(wc -l < "$here/examples/chart.msc") lines, under $charts names, so that each has a cache file of its own)
three ways, and writes this section (median of ROUNDS runs, $rounds here;
\`ENGINES\` and \`CHARTS\` in the environment change the engines and the
number of charts):

- **first run**: \`\\parvelchart{charts/cN.msc}\` for each chart, the
  cache folder removed, restricted shell escape (TeX Live's default) with
  \`parvel-tex\` listed in \`shell_escape_commands\`: $charts conversions,
  one \`parvel-tex\` process each (\`convert=each\`; \`scale_bench.sh\`
  times the default's first runs, to the finished PDF);
- **cached run**: the same document again, \`-no-shell-escape\`: each chart
  costs its MD5 sum, a look into the cache folder and the MD5 sum of its
  cache file, which the first run checked and its \`.aux\` remembers;
- **no .aux**: the cached run without the \`.aux\` of the run before: each
  cache file is checked again;
- **pre-converted**: the same charts converted beforehand with
  \`parvel-tex -n\` (the bytes of \`parvel -n\`), set with
  \`\\parvelinput{charts/cN.tex}\`;
- **parvel-tex alone**: the $charts conversions of the pre-converted
  column, from a shell loop, without TeX.

The goals: a first run at most 1.6 times, a cached run at most 1.10 times
the pre-converted document.

$(date -u '+%Y-%m-%d %H:%M UTC'), $(grep -m1 'model name' /proc/cpuinfo 2>/dev/null | sed 's/.*: //' || uname -m),
$(nproc) cores, load $(cut -d' ' -f1 /proc/loadavg 2>/dev/null || echo unknown) at the start (a machine shared with other jobs),
$(pdftex --version | head -1 | sed 's/ (.*//'), $(luatex --version | head -1 | sed 's/^This is //; s/ (.*//'),
$(xetex --version | head -1 | sed 's/ (.*//'):

| engine | first run | cached run | no .aux | pre-converted | first / pre-converted | cached / pre-converted | no .aux / pre-converted | parvel-tex alone |
|---|---:|---:|---:|---:|---:|---:|---:|---:|
EOF
for engine in $engines; do
    command -v "$engine" > /dev/null || { echo "cache_bench: no $engine" >&2; continue; }
    first="" cached="" noaux="" input="" alone="" first_ratio="" cached_ratio="" noaux_ratio=""
    r=0
    while [ "$r" -lt "$rounds" ]; do
        rm -rf "$work/parvel-cache"
        f=$(timed "$engine" chart.tex)
        c=$(timed "$engine" -no-shell-escape chart.tex)
        rm -f "$work/chart.aux"
        a=$(timed "$engine" -no-shell-escape chart.tex)
        start=$(now)
        (cd "$work" && convert_all)
        alone="$alone $(echo "$(now) - $start" | bc)"
        p=$(timed "$engine" -no-shell-escape input.tex)
        first="$first $f" cached="$cached $c" noaux="$noaux $a" input="$input $p"
        # Ratios of each round, taken in the same round.
        first_ratio="$first_ratio $(echo "$f / $p" | bc -l)"
        cached_ratio="$cached_ratio $(echo "$c / $p" | bc -l)"
        noaux_ratio="$noaux_ratio $(echo "$a / $p" | bc -l)"
        r=$((r + 1))
    done
    m() { echo "$1" | tr ' ' '\n' | grep . | median | awk '{ printf "%.2f s", $1 }'; }
    x() { echo "$1" | tr ' ' '\n' | grep . | median | awk '{ printf "%.2f", $1 }'; }
    echo "| $engine | $(m "$first") | $(m "$cached") | $(m "$noaux") | $(m "$input") | $(x "$first_ratio") | $(x "$cached_ratio") | $(x "$noaux_ratio") | $(m "$alone") |"
done
echo "<!-- cache_bench.sh writes up to here -->"
} > "$section"
cat "$section"
python3 "$here/bench/section.py" cache_bench.sh "$section" first "$@"
