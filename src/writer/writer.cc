// SPDX-License-Identifier: MIT
// The writer's tables and its out-of-line slow paths.
//
// The output's vocabulary, every form parvel writes with each of its
// readers (the package with and without breaklines, the cache check, the
// fuzz target, the model) and the rules for a new form: FORMAT.md at the
// top of the tree. In a plain tabbing environment LaTeX's own commands
// read the same forms.
//
// The package form (parvel-tex -p, marks.h) adds marks to these, each a
// control symbol, and nothing else: taken out, they leave parvel's bytes.
// Its marks are listed in FORMAT.md too.
//
// Where each is made: the indentation by indent and write_indentation, the
// jumps by move_to_tab_stop and put_tab_stops, the blanks by put_blank and
// put_passed_gap, the line ends by end_line and put_line_number, the bold by
// put_keyword, the guard by guard_line_start, the forms of single bytes by
// make_forms below (put_forms writes them). Written apart from these, on
// purpose, as oracles: tests/model/model.py and fuzz/fuzz_parvel.cc.
#include "writer.h"

writer_state writer;

namespace writer_detail {

namespace {

constexpr void set_form(byte_forms &table, unsigned char byte, const char *form) {
    size_t n = 0;
    while (form[n] != '\0') {
        table.form[byte][n] = form[n];
        ++n;
    }
    table.length[byte] = static_cast<unsigned char>(n);
}

constexpr byte_forms make_forms() {
    byte_forms table{};
    for (const char *special = "#$%&{}"; *special != '\0'; ++special) {
        const char form[] = {'\\', *special, '\0'};
        set_form(table, static_cast<unsigned char>(*special), form);
    }
    set_form(table, '|', "$|$");
    set_form(table, '~', "$\\sim$");
    set_form(table, '_', "\\_\\,");
    set_form(table, '\\', "$\\backslash$");
    // The operators that change in LaTeX.
    for (const char *math = "-<>"; *math != '\0'; ++math) {
        const char form[] = {'$', *math, '$', '\0'};
        set_form(table, static_cast<unsigned char>(*math), form);
    }
    set_form(table, '^', "\\^{}");
    return table;
}

// Writes the decimal digits of a non-negative number; at most 19 bytes.
constexpr char *put_number(char *out, int64_t value) {
    char digits[20] = {};
    char *end = digits + sizeof digits;
    char *p = end;
    do {
        *--p = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value > 0);
    while (p < end)
        *out++ = *p++;
    return out;
}

// Half an em per column: the same text as "\hspace{%.1fem}" with
// column * 0.5, without the rounding of a double on huge columns.
constexpr char *write_indentation(char *out, int64_t column) {
    for (const char *c = "\\hspace{"; *c != '\0'; ++c)
        *out++ = *c;
    out = put_number(out, column / 2);
    for (const char *c = column % 2 != 0 ? ".5em}" : ".0em}"; *c != '\0'; ++c)
        *out++ = *c;
    return out;
}

constexpr indentation_forms make_indentations() {
    indentation_forms table{};
    for (int64_t column = 0; column < ready_indentations; ++column) {
        char *end = write_indentation(table.form[column], column);
        table.length[column] = static_cast<unsigned char>(end - table.form[column]);
    }
    return table;
}

} // namespace

constexpr byte_forms forms = make_forms();
constexpr indentation_forms indentations = make_indentations();

char *flush_filled_to(char *end) {
    output_detail::next = end;
    flush_output();
    return output_detail::next;
}

char *put_indentation(char *out, int64_t column) {
    return write_indentation(out, column);
}

char *put_tab_stops(char *out, int64_t count) {
    // A bounded batch at a time, each within the room one token may take.
    while (count > 0) {
        if (out > limit)
            out = flush_filled_to(out);
        int64_t batch = count < static_cast<int64_t>(short_token) ? count : short_token;
        for (int64_t i = 0; i < batch; ++i) {
            out[0] = '\\';
            out[1] = '>';
            out += 2;
        }
        count -= batch;
    }
    return out;
}

// A gap in mid-line that ends at or before the output column: one blank,
// so that the tokens on both sides never touch. Also reached for a full
// buffer, with no gap pending (check_at is then past the buffer's start).
// Out of line, so that the scan's inner loop stays as it was without it.
char *put_passed_gap(char *out) {
    if (scan.check_at == output_detail::buffer && writer.out_column > 0) {
        *out++ = ' ';
        advance(1);
        ++scan.ahead;
    }
    return out;
}

char *put_escaped_keyword(char *out, const char *text, size_t length) {
    return put_forms(out, text, length);
}

char *put_line_number(char *out, int64_t number) {
    std::memcpy(out, "\\`\\footnotesize", 15);
    return put_number(out + 15, number);
}

} // namespace writer_detail
