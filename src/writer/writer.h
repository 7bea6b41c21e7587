// The LaTeX writer: the layout state of the run and every piece of output
// that depends on it. Everything goes to one output buffer, flushed to
// standard output (or to the sink a test installs).
#pragma once

#include <cstddef>
#include <cstdint>

// One record for the whole run. The counters are 64-bit so that no input,
// however many lines or however wide, can overflow them.
struct writer_state {
    int64_t column;      // input column reached on the current line
    int64_t out_column;  // column the output of this line stands for; 0: nothing placed yet
    int64_t tab_count;   // "\>" written on the current line
    int64_t in_comment;  // 1 between a comment delimiter and the next one
    int64_t in_quote;    // 1 between two apostrophes outside comments
    int64_t line_number; // 0: no numbering; else the number the next line end prints
    bool line_ended;     // a line break is written, and "\\" looks ahead past it
};

extern writer_state writer;

// Where flushed output goes. The default writes to file descriptor 1.
using output_sink = void (*)(const char *data, size_t length);

#ifdef PARVEL_BARE_SCANNER
// Benchmark floor: the same automaton with the writer compiled away.
inline void align_output() {}
inline void put_text(const char *, size_t) {}
inline void put_operator(const char *, size_t) {}
inline void put_keyword(const char *, size_t) {}
inline void echo_token(const char *, size_t) {}
inline void end_line() {}
#else
// Brings the output up to the input column before a token is written.
void align_output();
// Writes a token with LaTeX escaping; both columns advance by its length.
void put_text(const char *text, size_t length);
// Writes a one-character operator in its LaTeX form.
void put_operator(const char *text, size_t length);
// Writes a chart keyword, in bold outside comments and quotes.
void put_keyword(const char *text, size_t length);
// Copies the token unchanged, NUL bytes included.
void echo_token(const char *text, size_t length);
// Ends the output line, numbered when line numbering is on.
void end_line();
#endif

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
