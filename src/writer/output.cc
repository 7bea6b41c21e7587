// SPDX-License-Identifier: MIT
#include "output.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace output_detail {

char buffer[buffer_size];
char *next = buffer;
bool flush_each_line = false;

} // namespace output_detail

using namespace output_detail;

namespace {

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
