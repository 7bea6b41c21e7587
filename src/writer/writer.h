// The LaTeX writer: the layout state of the run, the LaTeX form of every
// byte, and every piece of output that depends on them. The scanner's
// actions and the driver change the layout only through the operations
// below; the bytes go to the output buffer (output.h).
//
// The operations the scanner calls for every token are inline, so that
// they cost little more than the scanner itself.
#pragma once

#include "output.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

// One record for the whole run. The counters are 64-bit so that no input,
// however many lines or however wide, can overflow them.
struct writer_state {
    int64_t column;       // input column reached on the current line
    int64_t out_column;   // column the output of this line stands for; 0: nothing placed yet
    int64_t tab_count;    // "\>" written on the current line
    bool in_comment;      // between a comment delimiter and the next one
    bool in_quote;        // between two apostrophes outside comments
    int64_t line_number;  // 0: no numbering; else the number the next line end prints
    bool past_first_line; // a line break is written, and "\\" looks ahead past it
};

extern writer_state writer;

namespace writer_detail {

// Columns between two tab stops, in the input and in the output's "\>".
constexpr int64_t tab_width = 8;

// The longest token the scanner passes: its rules cut words, blank runs
// and tab runs into pieces of at most 64 bytes.
constexpr size_t short_token = 64;
// The most that one token can expand to, "{}" or bold braces included.
constexpr size_t short_token_room = short_token * 16 + 16;

// The LaTeX form of every byte, escapes and operators alike. Each form is
// padded to 16 bytes so that one fixed-size move copies any of them, which
// the compiler does with a single load and store instead of a loop over
// the form's length; the longest form has 12 bytes.
// Independent copies of the forms, kept apart on purpose as oracles, are
// in tests/model/model.py, fuzz/fuzz_parvel.cc and tests/latex/.
struct byte_forms {
    char form[256][16];
    unsigned char length[256]; // 0: the byte stands for itself
};
extern const byte_forms forms;

// The output buffer is filled directly; past `limit` there may be less
// room than one token can take.
inline char *const limit = output_detail::buffer + output_detail::buffer_size - short_token_room;

void align_gap();

inline char *room() {
    if (output_detail::next > limit)
        flush_output();
    return output_detail::next;
}

inline void advance(size_t length) {
    writer.column += static_cast<int64_t>(length);
    writer.out_column += static_cast<int64_t>(length);
}

// Inside tabbing, "\\" looks past the line end for "*" and "[" and would
// take a token that begins the next line for its star or its option; so
// such a token, when it starts an output line after a line break, is
// written after "{}".
inline char *guard_line_start(char *out) {
    if (writer.out_column == 0 && writer.past_first_line) {
        out[0] = '{';
        out[1] = '}';
        out += 2;
    }
    return out;
}

// Writes the forms of `length` bytes; at most short_token of them.
inline char *put_forms(char *out, const char *text, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        unsigned char byte = static_cast<unsigned char>(text[i]);
        unsigned char form_length = forms.length[byte];
        if (form_length == 0) {
            *out++ = static_cast<char>(byte);
        } else {
            std::memcpy(out, forms.form[byte], 16);
            out += form_length;
        }
    }
    return out;
}

} // namespace writer_detail

// Numbers every line from 1 on (-n).
inline void number_lines() {
    writer.line_number = 1;
}

// A blank run moves the input column only.
inline void skip_blanks(size_t length) {
    writer.column += static_cast<int64_t>(length);
}

// A tab run moves the input column to the length-th tab stop after it.
inline void skip_tabs(size_t length) {
    using writer_detail::tab_width;
    writer.column = (writer.column / tab_width + static_cast<int64_t>(length)) * tab_width;
}

// Brings the output up to the input column before a token is written.
inline void align_output() {
    if (writer.out_column < writer.column)
        writer_detail::align_gap();
}

// Writes a token of at most 64 bytes with LaTeX escaping; both columns
// advance by its length.
inline void put_text(const char *text, size_t length) {
    using namespace writer_detail;
    output_detail::next = put_forms(room(), text, length);
    advance(length);
}

// Writes "/*" or "*/" and enters or leaves the comment; a "*/" that starts
// an output line is guarded like the operator "*".
inline void put_comment_delimiter(const char *text) {
    using namespace writer_detail;
    writer.in_comment = !writer.in_comment;
    char *out = room();
    if (text[0] == '*')
        out = guard_line_start(out);
    output_detail::next = put_forms(out, text, 2);
    advance(2);
}

// Writes an apostrophe, which opens or closes a quote outside comments.
inline void put_apostrophe(const char *text) {
    if (!writer.in_comment)
        writer.in_quote = !writer.in_quote;
    put_text(text, 1);
}

// Copies the token unchanged, NUL bytes included.
inline void echo_token(const char *text, size_t length) {
    put_raw(text, length);
}

// Writes a one-character operator in its LaTeX form; "*" and "[" at the
// start of an output line are guarded.
inline void put_operator(const char *text, size_t length) {
    using namespace writer_detail;
    char *out = room();
    if (text[0] == '*' || text[0] == '[')
        out = guard_line_start(out);
    output_detail::next = put_forms(out, text, 1);
    advance(length);
}

// Writes a chart keyword, in bold outside comments and quotes. Keywords are
// letters only, so nothing needs escaping.
inline void put_keyword(const char *text, size_t length) {
    using namespace writer_detail;
    char *out = room();
    bool bold = !writer.in_comment && !writer.in_quote;
    if (bold) {
        std::memcpy(out, "{\\bf ", 5);
        out += 5;
    }
    for (size_t i = 0; i < length; ++i)
        *out++ = text[i];
    if (bold)
        *out++ = '}';
    output_detail::next = out;
    advance(length);
}

// Ends the output line, numbered when line numbering is on.
void end_line();
