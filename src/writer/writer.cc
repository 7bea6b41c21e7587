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
char *put_number(char *out, int64_t value) {
    char digits[20];
    char *end = digits + sizeof digits;
    char *p = end;
    do {
        *--p = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value > 0);
    size_t length = static_cast<size_t>(end - p);
    std::memcpy(out, p, length);
    return out + length;
}

} // namespace

constexpr byte_forms forms = make_forms();

void align_gap() {
    using output_detail::next;
    if (writer.out_column == 0) {
        // Indentation, half an em per column: the same text as
        // "\hspace{%.1fem}" with column * 0.5, without the rounding of a
        // double on huge columns.
        char *out = room();
        std::memcpy(out, "\\hspace{", 8);
        out = put_number(out + 8, writer.column / 2);
        std::memcpy(out, writer.column % 2 != 0 ? ".5em}" : ".0em}", 5);
        next = out + 5;
        writer.out_column = writer.column;
        return;
    }
    // A gap in mid-line: move to the tab stop at or after the column,
    // writing the "\>" that tab_count still lacks, a bounded batch at a time.
    int64_t stop = (writer.column - 1) / tab_width + 1;
    writer.out_column = tab_width * stop;
    while (writer.tab_count < stop) {
        char *out = room();
        int64_t batch = stop - writer.tab_count;
        if (batch > static_cast<int64_t>(short_token))
            batch = short_token;
        for (int64_t i = 0; i < batch; ++i) {
            out[0] = '\\';
            out[1] = '>';
            out += 2;
        }
        next = out;
        writer.tab_count += batch;
    }
}

} // namespace writer_detail

using namespace writer_detail;

void end_line() {
    writer.column = 0;
    writer.out_column = 0;
    writer.tab_count = 0;
    writer.past_first_line = true;
    char *out = room();
    if (writer.line_number > 0) {
        std::memcpy(out, "\\`\\footnotesize", 15);
        out = put_number(out + 15, writer.line_number);
        ++writer.line_number;
    }
    std::memcpy(out, "\\\\\n", 3);
    output_detail::next = out + 3;
    if (output_detail::flush_each_line)
        flush_output();
}
