// SPDX-License-Identifier: MIT
// The LaTeX writer: the layout state of the run, the LaTeX form of every
// byte, and every piece of output that depends on them. The scanner's
// actions and the driver change the layout only through the operations
// below; the bytes go to the output buffer (output.h). Every form written,
// and what reads it, is listed in FORMAT.md.
//
// The operations the scanner calls for every token are inline and take an
// output_cursor, the output end that the scan function keeps in a local,
// so that they cost little more than the scanner itself.
//
// Where the state lives:
//
// | state                       | between scans        | during a scan                      |
// |-----------------------------|----------------------|------------------------------------|
// | the end of the output       | output_detail::next  | the scan's local output_cursor,    |
// |                             |                      | copied to output_detail::next      |
// |                             |                      | after every action                 |
// | the input column            | writer.column        | writer.out_column - scan.ahead     |
// |                             |                      | (writer.column is stale)           |
// | a gap pending or the buffer | -                    | scan.check_at (writer_detail)      |
// | nearly full                 |                      |                                    |
// | out_column, tab_count,      | writer               | writer                             |
// | in_comment, in_quote,       |                      |                                    |
// | line_number, past_first_line|                      |                                    |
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

// The end of the output while a scan runs: a local of the scan function,
// opened when the scan starts and closed when it ends. In a global it
// would be read again after every byte stored into the output buffer,
// since a char store may alias any global; a local whose address never
// leaves the inline operations stays in a register. It is also stored
// after every action (store_output_cursor), so that a fatal scanner error,
// which exits from within the scan, still flushes all that was converted
// before it.
//
// Everything else stays in memory, where an add or a compare costs one
// instruction as it does on a register, and leaves the registers to the
// scanner's own loop: keeping the columns in locals too made it slower.
struct output_cursor {
    char *next; // the free part of the output buffer starts here
};

namespace writer_detail {

// The scan-time form of the input column, and the test for the slow path.
struct scan_state {
    // A token whose output would start at or past this takes the slow path
    // of align_output: `full`, or the buffer's start while a blank or tab
    // run has moved the input column.
    char *check_at;
    // How far the output stands ahead of the input, out_column - column:
    // the input column while a scan runs, so that a token moves one counter,
    // not two.
    int64_t ahead;
};
inline scan_state scan;

// Columns between two tab stops, in the input and in the output's "\>".
constexpr int64_t tab_width = 8;

// The longest token the scanner passes: its rules cut words, blank runs
// and tab runs into pieces of at most 64 bytes.
constexpr size_t short_token = 64;
// The length of int_boundary, the one keyword with a byte that has a form
// of its own (in each of its spellings).
constexpr size_t escaped_keyword_length = 12;

// The most that one token can expand to, "{}" or bold braces included.
constexpr size_t short_token_room = short_token * 16 + 16;

// The LaTeX form of every byte, escapes and operators alike. Each form is
// padded to 16 bytes so that one fixed-size move copies any of them, which
// the compiler does with a single load and store instead of a loop over
// the form's length; the longest form has 12 bytes.
// Independent copies of the forms, kept apart on purpose as oracles, are
// in tests/model/model.py and fuzz/fuzz_parvel.cc.
struct byte_forms {
    char form[256][16];
    unsigned char length[256]; // 0: the byte stands for itself
};
extern const byte_forms forms;

// The indentation "\hspace{...}" of every column below 128, ready-made and
// padded like the byte forms, so that one move writes it instead of a loop
// over its digits.
constexpr int64_t ready_indentations = 128;
struct indentation_forms {
    char form[ready_indentations][16];
    unsigned char length[ready_indentations];
};
extern const indentation_forms indentations;

// The output buffer is filled directly; past `limit` there may be less
// room than one token can take.
inline char *const limit = output_detail::buffer + output_detail::buffer_size - short_token_room;
inline char *const full = limit + 1;

// Columns of each Unicode character (generated from the C library's
// wcwidth at build time): width_block picks the 256-character block of a
// code point, which holds 2 bits a character.
extern const unsigned char width_block[0x110000 / 256];
extern const unsigned char width_bits[][64];

inline size_t char_columns(uint32_t code_point) {
    unsigned char bits = width_bits[width_block[code_point >> 8]][(code_point & 255) >> 2];
    return (bits >> (code_point % 4 * 2)) & 3;
}

// The slow paths, out of line. They take and return values, never the
// cursor itself, whose address would then escape.
//
// Hands the buffer, filled up to `end`, to the sink; returns where the next
// byte goes.
char *flush_filled_to(char *end);
char *put_indentation(char *out, int64_t column);
char *put_tab_stops(char *out, int64_t count);
char *put_line_number(char *out, int64_t number);
char *put_passed_gap(char *out);
char *put_escaped_keyword(char *out, const char *text, size_t length);

// Makes sure that the buffer has room for one token, flushing it when it
// has not; returns where the token goes.
inline char *reserve_token_room(output_cursor &cursor) {
    if (cursor.next > limit)
        cursor.next = flush_filled_to(cursor.next);
    return cursor.next;
}

inline void advance(size_t length) {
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

// Copies `length` bytes, 1 to 64, in a few fixed-size moves, overlapping
// where the length is no multiple of the move, and reading nothing past
// the token: cheaper than a loop over its bytes.
inline char *copy_whole(char *out, const char *text, size_t length) {
    if (length >= 8) {
        for (size_t i = 0; i + 8 < length; i += 8)
            std::memcpy(out + i, text + i, 8);
        std::memcpy(out + length - 8, text + length - 8, 8);
    } else if (length >= 4) {
        std::memcpy(out, text, 4);
        std::memcpy(out + length - 4, text + length - 4, 4);
    } else {
        out[0] = text[0];
        out[length / 2] = text[length / 2];
        out[length - 1] = text[length - 1];
    }
    return out + length;
}

// Writes the indentation of the line's first token, which stands at
// `column`.
inline void indent(output_cursor &cursor, int64_t column) {
    char *out = reserve_token_room(cursor);
    if (column < ready_indentations) {
        std::memcpy(out, indentations.form[column], 16);
        cursor.next = out + indentations.length[column];
    } else {
        cursor.next = put_indentation(out, column);
    }
    writer.out_column = column;
    scan.ahead = 0;
}

// A gap in mid-line: moves to the tab stop at or after `column`, writing
// the "\>" that tab_count still lacks.
inline void move_to_tab_stop(output_cursor &cursor, int64_t column) {
    int64_t stop = (column - 1) / tab_width + 1;
    writer.out_column = tab_width * stop;
    scan.ahead = writer.out_column - column;
    if (writer.tab_count < stop) {
        cursor.next = put_tab_stops(cursor.next, stop - writer.tab_count);
        writer.tab_count = stop;
    }
}

// The slow path of align_output: the indentation or gap that a blank or
// tab run left, and a flush when the buffer is full.
inline void align_output_slow(output_cursor &cursor) {
    if (scan.ahead < 0) {
        int64_t column = writer.out_column - scan.ahead;
        if (writer.out_column == 0)
            indent(cursor, column);
        else
            move_to_tab_stop(cursor, column);
    } else {
        cursor.next = put_passed_gap(cursor.next);
    }
    if (cursor.next > limit)
        cursor.next = flush_filled_to(cursor.next);
    scan.check_at = full;
}

} // namespace writer_detail

// Starts a scan: the cursor from the output's end, the scan's state from
// the writer's; an input column past the output's (a gap) sends the first
// token through the slow path.
inline output_cursor open_output_cursor() {
    int64_t ahead = writer.out_column - writer.column;
    writer_detail::scan = {ahead < 0 ? output_detail::buffer : writer_detail::full, ahead};
    return {output_detail::next};
}

// Ends a scan: the output's end and the input column back where they
// live between scans.
inline void close_output_cursor(const output_cursor &cursor) {
    output_detail::next = cursor.next;
    writer.column = writer.out_column - writer_detail::scan.ahead;
}

// After every action: the output's end where a flush finds it.
inline void store_output_cursor(const output_cursor &cursor) {
    output_detail::next = cursor.next;
}

// Numbers every line from 1 on (-n).
inline void number_lines() {
    writer.line_number = 1;
}

// A blank run moves the input column only.
inline void skip_blanks(output_cursor &, size_t length) {
    using writer_detail::scan;
    scan.ahead -= static_cast<int64_t>(length);
    scan.check_at = output_detail::buffer;
}

// A tab run moves the input column to the length-th tab stop after it.
inline void skip_tabs(output_cursor &, size_t length) {
    using writer_detail::scan;
    using writer_detail::tab_width;
    int64_t column = writer.out_column - scan.ahead;
    scan.ahead =
        writer.out_column - (column / tab_width + static_cast<int64_t>(length)) * tab_width;
    scan.check_at = output_detail::buffer;
}

// Brings the output up to the input column and makes room for one token;
// every token is written after it. Only a blank or tab run or a full
// buffer calls for work, and one comparison tells both.
inline void align_output(output_cursor &cursor) {
    if (cursor.next >= writer_detail::scan.check_at)
        writer_detail::align_output_slow(cursor);
}

// Writes a token of at most 64 bytes with LaTeX escaping; both columns
// advance by its length.
inline void put_text(output_cursor &cursor, const char *text, size_t length) {
    using namespace writer_detail;
    cursor.next = put_forms(cursor.next, text, length);
    advance(length);
}

// Writes a word of letters and digits only, of at most 64 bytes: no byte
// of it has a LaTeX form of its own, so it is copied whole.
inline void put_word(output_cursor &cursor, const char *text, size_t length) {
    using namespace writer_detail;
    cursor.next = copy_whole(cursor.next, text, length);
    advance(length);
}

// Writes a single blank in mid-line as it is, without the look-up of its
// form.
inline void put_blank(output_cursor &cursor) {
    using namespace writer_detail;
    char *out = cursor.next;
    *out = ' ';
    cursor.next = out + 1;
    advance(1);
}

// Writes "/*" or "*/" and enters or leaves the comment; a "*/" that starts
// an output line is guarded like the operator "*".
inline void put_comment_delimiter(output_cursor &cursor, const char *text) {
    using namespace writer_detail;
    writer.in_comment = !writer.in_comment;
    char *out = cursor.next;
    if (text[0] == '*')
        out = guard_line_start(out);
    cursor.next = put_forms(out, text, 2);
    advance(2);
}

// Writes an apostrophe, which opens or closes a quote outside comments.
inline void put_apostrophe(output_cursor &cursor, const char *text) {
    if (!writer.in_comment)
        writer.in_quote = !writer.in_quote;
    put_text(cursor, text, 1);
}

// Writes a one-character operator in its LaTeX form; "*" and "[" at the
// start of an output line are guarded.
inline void put_operator(output_cursor &cursor, const char *text) {
    using namespace writer_detail;
    char *out = cursor.next;
    // The column first: it is mostly not 0, and the byte then goes
    // untested.
    if (writer.out_column == 0 && (text[0] == '*' || text[0] == '['))
        out = guard_line_start(out);
    cursor.next = put_forms(out, text, 1);
    advance(1);
}

// Writes a chart keyword, in bold outside comments and quotes. Keywords are
// copied whole: no byte of theirs has a form of its own but the "_" of
// int_boundary, the only keyword of 12 bytes, which goes through the byte
// forms out of line.
inline void put_keyword(output_cursor &cursor, const char *text, size_t length) {
    using namespace writer_detail;
    char *out = cursor.next;
    bool bold = !writer.in_comment && !writer.in_quote;
    if (bold) {
        std::memcpy(out, "{\\bf ", 5);
        out += 5;
    }
    if (length == escaped_keyword_length)
        out = put_escaped_keyword(out, text, length);
    else
        out = copy_whole(out, text, length);
    if (bold)
        *out++ = '}';
    cursor.next = out;
    advance(length);
}

// Writes one well-formed UTF-8 sequence of 2 to 4 bytes unchanged; both
// columns advance by the columns its character takes in a fixed-width
// editor (0 to 2), not by its bytes. The bytes are copied in fixed-size
// moves: a memcpy of variable length is a call.
inline void put_char(output_cursor &cursor, const char *text, size_t length) {
    using namespace writer_detail;
    cursor.next = copy_whole(cursor.next, text, length);
    uint32_t code_point = static_cast<unsigned char>(text[0]) & (0x7F >> length);
    for (size_t i = 1; i < length; ++i)
        code_point = code_point << 6 | (static_cast<unsigned char>(text[i]) & 0x3F);
    advance(char_columns(code_point));
}

// Ends the output line, numbered when line numbering is on.
inline void end_line(output_cursor &cursor) {
    using namespace writer_detail;
    scan.ahead = 0;
    writer.out_column = 0;
    writer.tab_count = 0;
    writer.past_first_line = true;
    char *out = reserve_token_room(cursor);
    if (writer.line_number > 0)
        out = put_line_number(out, writer.line_number++);
    std::memcpy(out, "\\\\\n", 3);
    cursor.next = out + 3;
    if (output_detail::flush_each_line)
        cursor.next = flush_filled_to(cursor.next);
}
