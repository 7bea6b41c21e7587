#include "writer.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

writer_state writer;

namespace {

// The LaTeX form of each byte that put_text must not pass through as it is.
// Forms are padded to a fixed size so that copying one is two moves.
constexpr size_t form_size = 16;

struct escape_table {
    char form[256][form_size];
    unsigned char length[256];
};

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

constexpr escape_table escapes = make_escapes();

// Output is collected here and handed to the sink in large blocks.
constexpr size_t buffer_size = 1 << 16;
char buffer[buffer_size];
size_t buffered = 0;
bool flush_each_line = false;

[[noreturn]] void fail_write(int error) {
    // One write, so that the line cannot interleave with other output.
    std::string message = "parvel: write error: ";
    message += std::strerror(error);
    message += '\n';
    ssize_t ignored = write(STDERR_FILENO, message.data(), message.size());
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

// Makes room for `length` more bytes; `length` is at most buffer_size.
inline char *reserve(size_t length) {
    if (buffer_size - buffered < length)
        flush_output();
    return buffer + buffered;
}

inline void put_byte(char byte) {
    if (buffered == buffer_size)
        flush_output();
    buffer[buffered++] = byte;
}

// Writes the decimal digits of a non-negative number.
void put_number(int64_t value) {
    char digits[24];
    char *end = digits + sizeof digits;
    char *p = end;
    do {
        *--p = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value > 0);
    put_raw(p, static_cast<size_t>(end - p));
}

// Inside tabbing, "\\" looks past the line end for "*" and "[" and would
// take a token that begins the next line for its star or its option.
inline void protect_line_start(char first) {
    if (writer.out_column == 0 && writer.line_ended && (first == '*' || first == '['))
        put_raw("{}", 2);
}

} // namespace

void put_raw(const char *text, size_t length) {
    while (length > 0) {
        size_t room = buffer_size - buffered;
        if (room == 0) {
            flush_output();
            room = buffer_size;
        }
        size_t n = length < room ? length : room;
        std::memcpy(buffer + buffered, text, n);
        buffered += n;
        text += n;
        length -= n;
    }
}

void put_raw(const char *text) {
    put_raw(text, std::strlen(text));
}

void align_output() {
    if (writer.out_column >= writer.column)
        return;
    if (writer.out_column == 0) {
        // Half an em per column: the same text as "\hspace{%.1fem}" with
        // column * 0.5, without the rounding of a double on huge columns.
        put_raw("\\hspace{", 8);
        put_number(writer.column / 2);
        put_raw(writer.column % 2 != 0 ? ".5em}" : ".0em}", 5);
        writer.out_column = writer.column;
        return;
    }
    // A gap in mid-line: move to the tab stop at or after the column.
    int64_t stop = (writer.column - 1) / 8 + 1;
    writer.out_column = 8 * stop;
    while (writer.tab_count < stop) {
        put_raw("\\>", 2);
        ++writer.tab_count;
    }
}

void put_text(const char *text, size_t length) {
    if (length > 0)
        protect_line_start(text[0]);
    writer.column += static_cast<int64_t>(length);
    writer.out_column += static_cast<int64_t>(length);
    // In chunks, so that the worst-case expansion always fits the buffer.
    constexpr size_t chunk = buffer_size / (2 * form_size);
    while (length > 0) {
        size_t n = length < chunk ? length : chunk;
        char *out = reserve(n * form_size);
        for (size_t i = 0; i < n; ++i) {
            unsigned char byte = static_cast<unsigned char>(text[i]);
            unsigned char form_length = escapes.length[byte];
            if (form_length == 0) {
                *out++ = static_cast<char>(byte);
            } else {
                std::memcpy(out, escapes.form[byte], form_size);
                out += form_length;
            }
        }
        buffered = static_cast<size_t>(out - buffer);
        text += n;
        length -= n;
    }
}

void put_operator(const char *text, size_t length) {
    protect_line_start(text[0]);
    switch (text[0]) {
    case '-':
    case '<':
    case '>': {
        const char math[] = {'$', text[0], '$'};
        put_raw(math, 3);
        break;
    }
    case '^':
        put_raw("\\^{}", 4);
        break;
    default:
        echo_token(text, length);
        break;
    }
    writer.column += static_cast<int64_t>(length);
    writer.out_column += static_cast<int64_t>(length);
}

void put_keyword(const char *text, size_t length) {
    bool bold = writer.in_comment == 0 && writer.in_quote == 0;
    if (bold)
        put_raw("{\\bf ", 5);
    // Keywords are letters only: nothing to escape.
    put_raw(text, length);
    writer.column += static_cast<int64_t>(length);
    writer.out_column += static_cast<int64_t>(length);
    if (bold)
        put_byte('}');
}

void echo_token(const char *text, size_t length) {
    put_raw(text, length);
}

void end_line() {
    writer.column = 0;
    writer.out_column = 0;
    writer.tab_count = 0;
    writer.line_ended = true;
    if (writer.line_number > 0) {
        put_raw("\\`\\footnotesize", 15);
        put_number(writer.line_number);
        ++writer.line_number;
    }
    put_raw("\\\\\n", 3);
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
    if (buffered > 0)
        sink(buffer, buffered);
    buffered = 0;
}

void finish_output() {
    flush_output();
    // A descriptor that was closed from the start and never written to is
    // no error; a close that fails otherwise may have lost data.
    if (close(STDOUT_FILENO) != 0 && errno != EBADF && errno != EINTR)
        fail_write(errno);
}
