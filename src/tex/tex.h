// SPDX-License-Identifier: MIT
// parvel-tex's parts: the command line and the LIST of -l (main.cc), the
// conversion of one chart file into one LaTeX file (convert.cc), and the
// MD5 sum that names a chart (md5.cc).
#pragma once

#include <cstddef>

// One chart to convert, from the command line or from a group of LIST.
struct chart_job {
    const char *chart;
    const char *output; // nullptr with -m: the MD5 sum only
    const char *sum;    // the MD5 sum TeX computed of CHART; nullptr: none given
    bool numbered;
    bool from_xetex; // CHART was written by XeTeX: decode ^^I and ^^5e
    bool draw;       // -d: the drawing data of the chart (reader.h), not its text
    bool no_runs;    // -w: the package form without its marks of blank and tab runs
    bool package;    // -p: the package form (marks.h)
    bool exact;      // -e: TeX read CHART by a name it tries as CHART.tex first
};

// -k and -K: the words added to and removed from the keywords, each list
// as given (words joined by commas), for the first line; nullptr: none.
// They apply to the package form.
extern const char *added_keywords;
extern const char *removed_keywords;

// -b: the largest chart, LIST and OUTPUT, in bytes.
constexpr size_t default_size_limit = 8 << 20;
// The largest limit -b takes: the scanner counts its input in an int.
constexpr size_t largest_size_limit = size_t{1} << 30;
// TeX stops at a longer line ("Unable to read an entire line").
constexpr size_t longest_line = 65536;

extern size_t size_limit;

// The reason of the last failure, as one line without "parvel-tex: ".
extern char failure_reason[1024];
// What the status line adds to it, which standard error has had already
// (where the reader found a chart it cannot draw); empty: nothing.
extern char failure_detail[512];
// Sets failure_reason; returns false, for `return failed(...)`.
bool failed(const char *format, ...) __attribute__((format(printf, 1, 2)));

// TeX's own rules for its files (kpathsea's openin_any, openout_any).
bool may_read(const char *name);
bool may_write(const char *name);

// Reads NAME whole into *data (malloc'd; the caller frees it): a regular
// file only, of at most size_limit bytes.
bool read_regular_file(const char *name, char **data, size_t *length);

// Converts job.chart into job.output, or with no output prints its MD5
// sum on standard output.
bool convert_chart(const chart_job &job);

// Removes the named temporary file of a conversion cut short; at exit too.
void remove_temporary();

// hex: 33 bytes, the 32 lower-case digits and a NUL.
void md5_hex(const unsigned char *data, size_t length, char *hex);
