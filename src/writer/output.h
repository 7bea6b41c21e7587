// SPDX-License-Identifier: MIT
// The output buffer: every byte parvel writes is collected here and handed
// in large blocks to standard output (or to the sink a test installs). A
// write that fails ends the run with status 2 and a message.
#pragma once

#include <cstddef>

// Where flushed output goes. The default writes to file descriptor 1.
using output_sink = void (*)(const char *data, size_t length);

// Writes bytes as they are, outside the layout (messages, fixed LaTeX).
void put_raw(const char *text, size_t length);
void put_raw(const char *text);

// Sets up the output: flushes at every line end when standard output is
// a terminal; a test may route the output to a sink of its own.
void start_output(output_sink sink = nullptr);
// Hands all buffered output to the sink.
void flush_output();
// Flushes and closes standard output; a failure ends the run with status 2.
void finish_output();

// The buffer itself, for the writer's inline operations, which fill it
// directly and keep their own reserve at its end.
namespace output_detail {

constexpr size_t buffer_size = 1 << 16;
extern char buffer[buffer_size];
// The free part of the buffer starts here.
extern char *next;
// Set when each line must reach the terminal as soon as it ends.
extern bool flush_each_line;

} // namespace output_detail
