#!/bin/sh
# SPDX-License-Identifier: MIT
# Charts at scale, the package of the build against the one of an earlier
# commit (BEFORE): many cached charts in one folder, and a document's
# first runs. Prints its section of bench/latex-cache.md and puts it in
# place of its part of each RESULTS file (bench/section.py: between its
# two marks, put at the end if they are missing).
#
#   sh bench/scale_bench.sh [PARVEL] [ROUNDS] [RESULTS...]
#
# PARVEL defaults to build/parvel; parvel-tex is taken from beside it (the
# earlier package runs it too: its command lines still hold), the package
# from the build's latex/ folder (else latex/). ROUNDS (median taken)
# defaults to 3. From the environment: BEFORE (default db819a2), ENGINES
# (default "pdflatex xelatex": LuaTeX never listed the folder), FOLDERS
# (the numbers of cached charts in one folder, default "1000 3000") and
# FIRST (the numbers of charts of the first runs, default "10 100 1000").
set -eu

. "$(dirname "$0")/package.sh"
bench_package scale_bench 3 "${1:-}" "${2:-}"
shift $(($# < 2 ? $# : 2))
before=${BEFORE:-db819a2}
engines=${ENGINES:-pdflatex xelatex}
folders=${FOLDERS:-1000 3000}
firsts=${FIRST:-10 100 1000}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The earlier package, its version stamped as the build stamps it.
version=$(sed -n 's/^project(parvel VERSION \([0-9.]*\).*/\1/p' "$here/CMakeLists.txt")
mkdir "$work/old"
for f in $(git -C "$here" ls-tree --name-only "$before" latex/ | grep -E '\.(sty|tex)$'); do
    git -C "$here" show "$before:$f" | sed "s/@VERSION@/$version/g" > "$work/old/$(basename "$f")"
done

listed=$(kpsewhich -var-value shell_escape_commands)
case $listed in '' | *,) ;; *) listed="$listed," ;; esac
listed="${listed}parvel-tex"
mkdir "$work/bin"
ln -s "$tex" "$work/bin/parvel-tex"

# $1: folder, $2: the number of charts; each the sample chart under its
# own name, its pre-converted file beside it.
make_charts() {
    mkdir -p "$1/charts"
    i=1
    while [ "$i" -le "$2" ]; do
        { echo "msc bench_$i;"; tail -n +2 "$here/examples/chart.msc"; } > "$1/charts/c$i.msc"
        i=$((i + 1))
    done
}
now() { date +%s.%N; }
# In folder $1 with the package of folder $2: "$3..." run; its wall time.
timed() {
    d=$1 p=$2
    shift 2
    start=$(now)
    (cd "$d" && PATH="$work/bin:$PATH" TEXINPUTS="$p//:" shell_escape_commands="$listed" \
        "$@" > run.out 2>&1) ||
        { echo "scale_bench: failed in $d: $*" >&2; tail -20 "$d/run.out" >&2; exit 1; }
    echo "$(now) - $start" | bc
}
median() { tr ' ' '\n' | grep . | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
secs() { echo "$1" | median | awk '{ printf "%.2f s", $1 }'; }
ratio() { echo "$1" | median | awk '{ printf "%.2f", $1 }'; }
# Opens of the charts' folder in one run (strace), over the charts.
listings() {
    command -v strace > /dev/null || { echo "-"; return; }
    (cd "$1" && TEXINPUTS="$2//:" strace -f -e trace=openat -o trace.txt "$3" \
        -no-shell-escape -interaction=batchmode doc.tex > /dev/null 2>&1) || true
    n=$(grep -c '"\(\./\)\{0,1\}charts/\{0,1\}", O_RDONLY|O_NONBLOCK|O_CLOEXEC|O_DIRECTORY' \
        "$1/trace.txt" || true)
    echo "$n $4" | awk '{ printf "%.1f", $1 / $2 }'
}

section=$work/section.md
{
cat <<EOF
<!-- scale_bench.sh writes from here -->
## At scale: a folder of many charts, and first runs

\`sh bench/scale_bench.sh [PARVEL] [ROUNDS]\` (run by \`make bench\`)
writes this section: wall times, median of $rounds rounds, the package
of the build ("after") against the one of commit $before ("before"),
both with the build's \`parvel-tex\`.
$(date -u '+%Y-%m-%d %H:%M UTC'), $(grep -m1 'model name' /proc/cpuinfo 2>/dev/null | sed 's/.*: //' || uname -m),
$(nproc) cores, load $(cut -d' ' -f1 /proc/loadavg 2>/dev/null || echo unknown) at the start (a machine shared with other jobs).

### Cached charts in one folder

N charts (the sample chart under N names) and their N pre-converted
files in one folder: \`\\parvelchart{charts/cN.msc}\` each, every chart
in the cache, the \`.aux\` of the run before there, \`-no-shell-escape\`,
against \`\\parvelinput{charts/cN.tex}\` of the pre-converted files. Opens
of the folder: the times a run opens the charts' folder (kpathsea's
listing, for a name it does not find), a chart, under \`strace\`.

| engine | charts | pre-converted | before | after | before / pre-converted | after / pre-converted | opens of the folder a chart, before | after |
|---|---:|---:|---:|---:|---:|---:|---:|---:|
EOF
for engine in $engines; do
    command -v "$engine" > /dev/null || { echo "scale_bench: no $engine" >&2; continue; }
    for n in $folders; do
        d=$work/folder-$engine-$n
        make_charts "$d" "$n"
        bench_document "$n" '\parvelchart{charts/c@.msc}' '' > "$d/doc.tex"
        bench_document "$n" '\parvelinput{charts/c@.tex}' '' > "$d/pre.tex"
        i=1
        while [ "$i" -le "$n" ]; do
            (cd "$d" && "$tex" -n "charts/c$i.msc" "charts/c$i.tex")
            i=$((i + 1))
        done
        # Both packages fill the same cache; each run has its own .aux.
        timed "$d" "$sty" "$engine" -shell-escape -interaction=batchmode doc.tex > /dev/null
        timed "$d" "$sty" "$engine" -no-shell-escape -interaction=batchmode doc.tex > /dev/null
        cp "$d/doc.aux" "$d/after.aux"
        timed "$d" "$work/old" "$engine" -no-shell-escape -interaction=batchmode doc.tex > /dev/null
        cp "$d/doc.aux" "$d/before.aux"
        pre="" old="" new="" old_ratio="" new_ratio=""
        r=0
        while [ "$r" -lt "$rounds" ]; do
            p=$(timed "$d" "$sty" "$engine" -no-shell-escape -interaction=batchmode pre.tex)
            cp "$d/before.aux" "$d/doc.aux"
            o=$(timed "$d" "$work/old" "$engine" -no-shell-escape -interaction=batchmode doc.tex)
            cp "$d/after.aux" "$d/doc.aux"
            a=$(timed "$d" "$sty" "$engine" -no-shell-escape -interaction=batchmode doc.tex)
            pre="$pre $p" old="$old $o" new="$new $a"
            old_ratio="$old_ratio $(echo "$o / $p" | bc -l)"
            new_ratio="$new_ratio $(echo "$a / $p" | bc -l)"
            r=$((r + 1))
        done
        cp "$d/before.aux" "$d/doc.aux"
        lo=$(listings "$d" "$work/old" "$engine" "$n")
        cp "$d/after.aux" "$d/doc.aux"
        ln=$(listings "$d" "$sty" "$engine" "$n")
        echo "| $engine | $n | $(secs "$pre") | $(secs "$old") | $(secs "$new") | $(ratio "$old_ratio") | $(ratio "$new_ratio") | $lo | $ln |"
        rm -rf "$d"
    done
done
cat <<EOF

### First runs, to the finished PDF

N charts in their folder, the cache empty and no \`.aux\`: \`latexmk -pdf\`
(\`-xelatex\`) until it is done, restricted shell escape with
\`parvel-tex\` listed in \`shell_escape_commands\`; then one chart edited
and \`latexmk\` again. Before: one \`parvel-tex\` a chart; after, the
default \`convert=auto\` (a first run converts its first hundred charts at
once and the others together at its end, showing placeholders for them,
and asks for the rerun; an edit converts the chart at once) and
\`convert=each\`. Runs: LaTeX runs latexmk made (a first run that shows
placeholders needs one more, as the pages they take differ from the
charts'). Pre-converted: \`latexmk\` on the \`\\parvelinput\` document, from
scratch.

| engine | charts | pre-converted | before | each | auto | runs, before / each / auto | edit, before | each | auto |
|---|---:|---:|---:|---:|---:|---|---:|---:|---:|
EOF
mk() { case $1 in pdflatex) echo -pdf ;; xelatex) echo -xelatex ;; lualatex) echo -lualatex ;; esac; }
for engine in $engines; do
    command -v "$engine" > /dev/null || continue
    command -v latexmk > /dev/null || { echo "scale_bench: no latexmk" >&2; break; }
    flag=$(mk "$engine")
    for n in $firsts; do
        line="| $engine | $n"
        pres="" 
        r=0
        while [ "$r" -lt "$rounds" ]; do
            d=$work/pre-$engine-$n
            make_charts "$d" "$n"
            i=1
            while [ "$i" -le "$n" ]; do
                (cd "$d" && "$tex" -n "charts/c$i.msc" "charts/c$i.tex")
                i=$((i + 1))
            done
            bench_document "$n" '\parvelinput{charts/c@.tex}' '' > "$d/doc.tex"
            pres="$pres $(timed "$d" "$sty" latexmk "$flag" -interaction=batchmode doc.tex)"
            rm -rf "$d"
            r=$((r + 1))
        done
        line="$line | $(secs "$pres")"
        runs="" edits=""
        for variant in before each auto; do
            p=$sty keys="convert=$variant"
            [ "$variant" = before ] && p=$work/old keys=""
            firsts_t="" edits_t=""
            r=0
            while [ "$r" -lt "$rounds" ]; do
                d=$work/first-$engine-$n-$variant
                make_charts "$d" "$n"
                bench_document "$n" '\parvelchart{charts/c@.msc}' "$keys" > "$d/doc.tex"
                firsts_t="$firsts_t $(timed "$d" "$p" latexmk "$flag" -interaction=batchmode doc.tex)"
                count=$(grep -c '^Run number' "$d/run.out" || true)
                echo "// edited" >> "$d/charts/c1.msc"
                edits_t="$edits_t $(timed "$d" "$p" latexmk "$flag" -interaction=batchmode doc.tex)"
                ecount=$(grep -c '^Run number' "$d/run.out" || true)
                rm -rf "$d"
                r=$((r + 1))
            done
            line="$line | $(secs "$firsts_t")"
            runs="$runs${runs:+ / }$count+$ecount"
            edits="$edits | $(secs "$edits_t")"
        done
        echo "$line | $runs$edits |"
    done
done
echo
echo "(Runs: those of the first \`latexmk\`, then those of the edit.)"
echo "<!-- scale_bench.sh writes up to here -->"
} > "$section"
cat "$section"
python3 "$here/bench/section.py" scale_bench.sh "$section" last "$@"
