// SPDX-License-Identifier: MIT
// The benchmark floor's writer: every operation of src/writer/writer.h
// that the scanner's actions call, reduced to nothing. bench/CMakeLists.txt
// puts this folder first on parvel_bare's include path, so that scanner.l
// includes this header in place of the real one.
#pragma once

#include <cstddef>

struct output_cursor {};
inline output_cursor open_output_cursor() {
    return {};
}
inline void close_output_cursor(const output_cursor &) {}
inline void store_output_cursor(const output_cursor &) {}

inline void skip_blanks(output_cursor &, size_t) {}
inline void skip_tabs(output_cursor &, size_t) {}
inline void align_output(output_cursor &) {}
inline void put_text(output_cursor &, const char *, size_t) {}
inline void put_word(output_cursor &, const char *, size_t) {}
inline void put_char(output_cursor &, const char *, size_t) {}
inline void put_blank(output_cursor &) {}
inline void put_comment_delimiter(output_cursor &, const char *) {}
inline void put_apostrophe(output_cursor &, const char *) {}
inline void put_operator(output_cursor &, const char *) {}
inline void put_keyword(output_cursor &, const char *, size_t) {}
inline void end_line(output_cursor &) {}
