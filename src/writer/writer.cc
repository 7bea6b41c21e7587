#include "writer.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

writer_state writer;

namespace writer_detail {

namespace {

constexpr void set_form(escape_table &table, unsigned char byte, const char *form) {
    size_t n = 0;
    while (form[n] != '\0') {
        table.form[byte][n] = form[n];
        ++n;
    }
    table.length[byte] = static_cast<unsigned char>(n);
}

constexpr escape_table make_escapes() {
    escape_table table{};
    for (const char *special = "#$%&{}"; *special != '\0'; ++special) {
        const char form[] = {'\\', *special, '\0'};
        set_form(table, static_cast<unsigned char>(*special), form);
    }
    set_form(table, '|', "$|$");
    set_form(table, '~', "$\\sim$");
    set_form(table, '_', "\\_\\,");
    set_form(table, '\\', "$\\backslash$");
    return table;
}

// Output is collected here and handed to the sink in large blocks.
constexpr size_t buffer_size = 1 << 16;
char buffer[buffer_size];

} // namespace

constexpr escape_table escapes = make_escapes();
char *next = buffer;
char *limit = buffer + buffer_size - short_token_room;

} // namespace writer_detail

using namespace writer_detail;

namespace {

bool flush_each_line = false;

[[noreturn]] void fail_write(int error) {
    // One write, so that the line cannot interleave with other output.
    char line[512];
    int length =
        std::snprintf(line, sizeof line, "parvel: write error: %s\n", std::strerror(error));
    if (length < 0 || static_cast<size_t>(length) >= sizeof line) {
        length = sizeof line - 1;
        line[length - 1] = '\n';
    }
    ssize_t ignored = write(STDERR_FILENO, line, static_cast<size_t>(length));
    (void)ignored;
    _exit(2);
}

void write_to_stdout(const char *data, size_t length) {
    while (length > 0) {
        ssize_t n = write(STDOUT_FILENO, data, length);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail_write(errno);
        }
        data += n;
        length -= static_cast<size_t>(n);
    }
}

output_sink sink = write_to_stdout;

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

void put_raw(const char *text, size_t length) {
    char *end = buffer + buffer_size;
    while (length > 0) {
        if (next == end)
            flush_output();
        size_t room = static_cast<size_t>(end - next);
        size_t n = length < room ? length : room;
        std::memcpy(next, text, n);
        next += n;
        text += n;
        length -= n;
    }
}

void put_raw(const char *text) {
    put_raw(text, std::strlen(text));
}

namespace writer_detail {

void align_gap() {
    if (writer.out_column == 0) {
        // Half an em per column: the same text as "\hspace{%.1fem}" with
        // column * 0.5, without the rounding of a double on huge columns.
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
    int64_t stop = (writer.column - 1) / 8 + 1;
    writer.out_column = 8 * stop;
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

void put_long_text(const char *text, size_t length) {
    while (length > 0) {
        size_t n = length < short_token ? length : short_token;
        put_text(text, n);
        text += n;
        length -= n;
    }
}

} // namespace writer_detail

void end_line() {
    writer.column = 0;
    writer.out_column = 0;
    writer.tab_count = 0;
    writer.line_ended = true;
    char *out = room();
    if (writer.line_number > 0) {
        std::memcpy(out, "\\`\\footnotesize", 15);
        out = put_number(out + 15, writer.line_number);
        ++writer.line_number;
    }
    std::memcpy(out, "\\\\\n", 3);
    next = out + 3;
    if (flush_each_line)
        flush_output();
}

void start_output(output_sink to) {
    if (to != nullptr) {
        sink = to;
        flush_each_line = false;
    } else {
        sink = write_to_stdout;
        flush_each_line = isatty(STDOUT_FILENO) == 1;
        // The scanner's fatal errors exit on their own; what was converted
        // before stays written.
        std::atexit(flush_output);
    }
}

void flush_output() {
    if (next > buffer)
        sink(buffer, static_cast<size_t>(next - buffer));
    next = buffer;
}

void finish_output() {
    flush_output();
    // A descriptor that was closed from the start and never written to is
    // no error; a close that fails otherwise may have lost data.
    if (close(STDOUT_FILENO) != 0 && errno != EBADF && errno != EINTR)
        fail_write(errno);
}
