// SPDX-License-Identifier: MIT
// The package form (parvel-tex -p): parvel's bytes with marks put in where
// a comment or a quoted string begins and ends, where a line holds only a
// CIF comment, where the blanks and tabs of a run that the layout forms
// stand for were, and around the words added by -k. Take every mark out
// and what is left is parvel's own output, byte for byte. The forms are
// listed with the others in FORMAT.md.
//
// The marks come from the scanner's own actions: the package scanner is
// scanner.l generated once more (package_rules.l added, prefix package_),
// and in its translation unit alone the writer's operations are mapped
// to the package_ ones below (scanner.l), so that parvel's two scanners stay as they
// are. Every mark opened on a line is closed on it, before its line end,
// and opened again before the first token of the next line: any line can
// be left out without changing the others.
#pragma once

#include "writer.h"

#include <cstdint>

// The keywords that -k adds and -K removes, set before a scan.
struct keyword_lists {
    // Bit n - 1 of entry b: some added word has n bytes and starts with
    // the byte b; any other word is no added one, which one test tells
    // for nearly every word.
    uint64_t added_lengths[256];
    // The same for the removed keywords, the first byte in either case.
    uint64_t removed_lengths[256];
    bool any_added, any_removed; // without -k and -K, one test a word
};
extern keyword_lists keyword_changes;

// Adds WORD (letters, digits and "_") in its three spellings; removes the
// keyword WORD names, in any case. A word both added and removed is plain.
void add_keyword(const char *word, size_t length);
void remove_keyword(const char *word, size_t length);
void clear_keyword_changes();

namespace marks_detail {

bool is_added(const char *text, size_t length);
bool is_removed(const char *text, size_t length);

// The state of the current line, in one byte so that a line end tests it
// once: zero on most lines of a chart without comments or strings.
enum : unsigned char {
    run_open = 1,        // "\:" written, its "\;" not yet
    comment_open = 2,    // "\(" written on this line, its "\)" not yet
    quote_open = 4,      // "\[" written on this line, its "\]" not yet
    comment_pending = 8, // the line started inside a comment: "\(" before its first token
    quote_pending = 16,  // the same for a string: "\["
    cif_open = 32,       // the line's first token opened a comment "/* CIF"
    cif_closed = 64,     // that comment closed, and nothing but blanks came since
    layout_only = 128,   // the line holds tabs and the blank after them only
};
inline unsigned char line_state;
// Whether runs are marked (parvel-tex -w leaves them out).
inline bool mark_runs = true;

// One "." a blank and one ">" a tab, copied in a single move.
constexpr char dots[] = "................................................................";
constexpr char tabs[] = ">>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>";

// Sends the next token through the slow path of align_output without a
// gap: check_at past the buffer's start, where put_passed_gap writes
// nothing.
inline void want_slow_path() {
    writer_detail::scan.check_at = output_detail::buffer + 1;
}

// The marks need no room of their own: the writer's reserve for a token
// has room for the longest (64 bytes in forms of up to 12, a guard and
// bold) and the few marks around it.
static_assert(writer_detail::short_token * 12 + 16 + 2 + 6 + 16 <= writer_detail::short_token_room,
              "the reserve holds a token and its marks");

inline char *put_mark(char *out, char symbol) {
    out[0] = '\\';
    out[1] = symbol;
    return out + 2;
}

// A run of blanks or tabs: "\:" at its first piece, then a character each.
inline void put_run(output_cursor &cursor, const char *signs, size_t length) {
    if (!mark_runs)
        return;
    char *out = writer_detail::reserve_token_room(cursor);
    if ((line_state & run_open) == 0) {
        out = put_mark(out, ':');
        line_state |= run_open;
    }
    std::memcpy(out, signs, writer_detail::short_token);
    cursor.next = out + length;
}

// Out of line: the line's marks closed at its end, and the state the next
// line starts in.
char *end_marked_line(char *out);
// After a line end inside a comment or string: its marks open the next
// line.
void open_next_line();
// The same where the input ends.
char *end_marked_input(char *out);
// Before a token that follows a run, a CIF comment or a line end inside
// a comment or string: "\;", and the marks that open the line.
char *open_token(char *out, bool before_layout);

} // namespace marks_detail

inline void package_skip_blanks(output_cursor &cursor, size_t length) {
    marks_detail::put_run(cursor, marks_detail::dots, length);
    skip_blanks(cursor, length);
}

inline void package_skip_tabs(output_cursor &cursor, size_t length) {
    marks_detail::put_run(cursor, marks_detail::tabs, length);
    skip_tabs(cursor, length);
}

// align_output with the marks: the run's "\;" before the layout forms
// that stand for it, the marks that reopen the line after them, so that
// they stand right before the token.
inline void package_align_output(output_cursor &cursor) {
    using namespace writer_detail;
    if (cursor.next >= scan.check_at) {
        if (marks_detail::line_state != 0)
            cursor.next = marks_detail::open_token(cursor.next, true);
        align_output_slow(cursor);
        if (marks_detail::line_state != 0)
            cursor.next = marks_detail::open_token(cursor.next, false);
    }
}

// A carriage return or a single blank before a line feed: like any byte,
// but a CIF comment before it still holds the line alone.
inline void package_align_before_return(output_cursor &cursor) {
    unsigned char cif = marks_detail::line_state & marks_detail::cif_closed;
    package_align_output(cursor);
    marks_detail::line_state |= cif;
}

inline void package_put_comment_delimiter(output_cursor &cursor, const char *text) {
    using namespace marks_detail;
    bool opens = !writer.in_comment;
    if (opens) {
        cursor.next = put_mark(cursor.next, '(');
        line_state |= comment_open;
    }
    put_comment_delimiter(cursor, text);
    if (!opens) {
        cursor.next = put_mark(cursor.next, ')');
        if ((line_state & cif_open) != 0) {
            line_state |= cif_closed;
            want_slow_path();
        }
        line_state &= static_cast<unsigned char>(~(comment_open | cif_open));
    }
}

// "/*" and blanks and "CIF" in any case, not followed by a word byte; the
// comment holds its line alone where it is the line's first token and
// only blanks follow it to the line end. `first`: no token before it on
// the line.
// Tabs that start a line and the blank after them, which parvel writes
// as a blank: the token after them is still the line's first.
inline void package_put_layout_blank(output_cursor &cursor) {
    put_blank(cursor);
    marks_detail::line_state |= marks_detail::layout_only;
    marks_detail::want_slow_path();
}

inline void package_put_cif_opening(output_cursor &cursor, const char *text, bool first) {
    bool opens = !writer.in_comment;
    package_put_comment_delimiter(cursor, text);
    if (opens && first)
        marks_detail::line_state |= marks_detail::cif_open;
}

inline void package_put_apostrophe(output_cursor &cursor, const char *text) {
    using namespace marks_detail;
    if (writer.in_comment) {
        put_apostrophe(cursor, text);
    } else if (!writer.in_quote) {
        cursor.next = put_mark(cursor.next, '[');
        line_state |= quote_open;
        put_apostrophe(cursor, text);
    } else {
        put_apostrophe(cursor, text);
        cursor.next = put_mark(cursor.next, ']');
        line_state &= static_cast<unsigned char>(~quote_open);
    }
}

// A keyword removed by -K is written as the word it then is.
inline void package_put_keyword(output_cursor &cursor, const char *text, size_t length) {
    unsigned char first = static_cast<unsigned char>(text[0]);
    if (keyword_changes.any_removed &&
        (keyword_changes.removed_lengths[first] >> (length - 1) & 1) != 0 &&
        marks_detail::is_removed(text, length))
        put_text(cursor, text, length);
    else
        put_keyword(cursor, text, length);
}

// A whole word, letters and digits only (put_word) or with "_"
// (put_text): "\+" and "\|" around it where -k added it and it stands
// outside comments and strings.
inline bool package_added(const char *text, size_t length) {
    if (!keyword_changes.any_added)
        return false;
    unsigned char first = static_cast<unsigned char>(text[0]);
    return (keyword_changes.added_lengths[first] >> (length - 1) & 1) != 0 && !writer.in_comment &&
           !writer.in_quote && marks_detail::is_added(text, length);
}

// Writes an added word between its marks; false for any other word.
inline bool put_added(output_cursor &cursor, const char *text, size_t length) {
    if (!package_added(text, length))
        return false;
    cursor.next = marks_detail::put_mark(cursor.next, '+');
    put_text(cursor, text, length);
    cursor.next = marks_detail::put_mark(cursor.next, '|');
    return true;
}

inline void package_put_word(output_cursor &cursor, const char *text, size_t length) {
    if (!put_added(cursor, text, length))
        put_word(cursor, text, length);
}

inline void package_put_whole_word(output_cursor &cursor, const char *text, size_t length) {
    if (!put_added(cursor, text, length))
        put_text(cursor, text, length);
}

// Inside a comment or string a line has a mark open or pending, so a line
// with none is outside both and costs one test.
inline void package_end_line(output_cursor &cursor) {
    if (marks_detail::line_state == 0) {
        end_line(cursor);
        return;
    }
    cursor.next = marks_detail::end_marked_line(writer_detail::reserve_token_room(cursor));
    end_line(cursor);
    marks_detail::open_next_line();
}

inline void package_end_input(output_cursor &cursor) {
    if (marks_detail::line_state != 0)
        cursor.next = marks_detail::end_marked_input(writer_detail::reserve_token_room(cursor));
}

// Starts a scan of the package form: no mark open; `runs`: the marks of
// blank and tab runs too, which only visible blanks read.
inline void start_marks(bool runs) {
    marks_detail::line_state = 0;
    marks_detail::mark_runs = runs;
}
