# SPDX-License-Identifier: MIT
# Bar chart of the benchmark's throughput figures, written by run.py:
# gnuplot -e "data='chart.dat'; out='results.png'; note='date, machine'" chart.gp
# Each line of data: "label" MB/s group (0 floor, 1 parvel, 2 highlighter).
set terminal pngcairo noenhanced size 820,440 font "sans,10"
set output out
set title "parvel: throughput, median of interleaved runs (log scale)\n".note
set logscale x 10
set xrange [0.1:*]
set format x "%g"
set xlabel "MB/s (millions of bytes a second), more is better"
set grid xtics mxtics
set yrange [*:*] reverse
set ytics nomirror
set key off
set style fill solid 0.85 border -1
set offsets 0, graph 0.12, 0.5, 0.5
colour(g) = g == 0 ? 0x9aa5b1 : g == 1 ? 0x2f6db5 : 0xc0504d
plot data using (0.1):0:(0.1):2:($0-0.35):($0+0.35):(colour($3)):ytic(1) \
         with boxxyerror lc rgb variable, \
     data using 2:0:($2 < 10 ? sprintf(" %.2f", $2) : sprintf(" %.0f", $2)) with labels left
