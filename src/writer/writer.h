// The LaTeX writer: the layout state of the run and every piece of output
// that depends on it. Everything goes to one output buffer, flushed to
// standard output (or to the sink a test installs).
//
// The operations the scanner calls for every token are inline, so that
// they cost little more than the scanner itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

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

#ifdef PARVEL_BARE_SCANNER
// Benchmark floor: the same automaton with the writer compiled away.
inline void align_output() {}
inline void put_text(const char *, size_t) {}
inline void put_operator(const char *, size_t) {}
inline void put_keyword(const char *, size_t) {}
inline void put_char(const char *, size_t) {}
inline void guard_line_start() {}
inline void echo_token(const char *, size_t) {}
inline void end_line() {}
#else

namespace writer_detail {

// The longest token the fast paths take; the scanner's tokens are shorter.
constexpr size_t short_token = 64;
// The most that a short token can expand to, "{}" or bold braces included.
constexpr size_t short_token_room = short_token * 16 + 16;

// The LaTeX form of each byte that put_text must not pass through as it is,
// padded to 16 bytes so that copying one is a fixed-size move.
struct escape_table {
    char form[256][16];
    unsigned char length[256]; // 0: the byte stands for itself
};
extern const escape_table escapes;

// The free part of the output buffer starts at `next`; beyond
// `limit` there may be less than short_token_room.
extern char *next;
extern char *limit;

void put_long_text(const char *text, size_t length);
void align_gap();

// Columns of each Unicode character (generated from the C library's
// wcwidth at build time): width_block picks the 256-character block of a
// code point, which holds 2 bits a character.
extern const unsigned char width_block[0x110000 / 256];
extern const unsigned char width_bits[][64];

inline size_t char_columns(uint32_t code_point) {
    unsigned char bits = width_bits[width_block[code_point >> 8]][(code_point & 255) >> 2];
    return (bits >> (code_point % 4 * 2)) & 3;
}

inline char *room() {
    if (next > limit)
        flush_output();
    return next;
}

inline void advance(size_t length) {
    writer.column += static_cast<int64_t>(length);
    writer.out_column += static_cast<int64_t>(length);
}

inline char *protect_line_start(char *out) {
    if (writer.out_column == 0 && writer.line_ended) {
        out[0] = '{';
        out[1] = '}';
        out += 2;
    }
    return out;
}

} // namespace writer_detail

// Brings the output up to the input column before a token is written.
inline void align_output() {
    if (writer.out_column < writer.column)
        writer_detail::align_gap();
}

// Writes a token with LaTeX escaping; both columns advance by its length.
inline void put_text(const char *text, size_t length) {
    using namespace writer_detail;
    if (length > short_token) {
        put_long_text(text, length);
        return;
    }
    char *out = room();
    for (size_t i = 0; i < length; ++i) {
        unsigned char byte = static_cast<unsigned char>(text[i]);
        unsigned char form_length = escapes.length[byte];
        if (form_length == 0) {
            *out++ = static_cast<char>(byte);
        } else {
            std::memcpy(out, escapes.form[byte], 16);
            out += form_length;
        }
    }
    next = out;
    advance(length);
}

// Inside tabbing, "\\" looks past the line end for "*" and "[" and would
// take a token that begins the next line for its star or its option; so
// such a token, when it starts an output line after a line break, is
// written after "{}". put_operator does this itself.
inline void guard_line_start() {
    using namespace writer_detail;
    next = protect_line_start(room());
}

// Copies the token unchanged, NUL bytes included.
inline void echo_token(const char *text, size_t length) {
    put_raw(text, length);
}

// Writes a one-character operator in its LaTeX form.
inline void put_operator(const char *text, size_t length) {
    using namespace writer_detail;
    char *out = room();
    switch (text[0]) {
    case '-':
    case '<':
    case '>':
        out[0] = '$';
        out[1] = text[0];
        out[2] = '$';
        out += 3;
        break;
    case '^':
        std::memcpy(out, "\\^{}", 4);
        out += 4;
        break;
    case '*':
    case '[':
        out = protect_line_start(out);
        *out++ = text[0];
        break;
    default: // the operator stands for itself
        *out++ = text[0];
        break;
    }
    next = out;
    advance(length);
}

// Writes a chart keyword, in bold outside comments and quotes. Keywords are
// letters only, so nothing needs escaping.
inline void put_keyword(const char *text, size_t length) {
    using namespace writer_detail;
    char *out = room();
    bool bold = writer.in_comment == 0 && writer.in_quote == 0;
    if (bold) {
        std::memcpy(out, "{\\bf ", 5);
        out += 5;
    }
    for (size_t i = 0; i < length; ++i)
        *out++ = text[i];
    if (bold)
        *out++ = '}';
    next = out;
    advance(length);
}

// Writes one well-formed UTF-8 sequence of 2 to 4 bytes unchanged; both
// columns advance by the columns its character takes in a fixed-width
// editor (0 to 2), not by its bytes.
inline void put_char(const char *text, size_t length) {
    using namespace writer_detail;
    char *out = room();
    std::memcpy(out, text, length);
    next = out + length;
    uint32_t code_point = static_cast<unsigned char>(text[0]) & (0x7F >> length);
    for (size_t i = 1; i < length; ++i)
        code_point = code_point << 6 | (static_cast<unsigned char>(text[i]) & 0x3F);
    advance(char_columns(code_point));
}

// Ends the output line, numbered when line numbering is on.
void end_line();

#endif
