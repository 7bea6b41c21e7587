// SPDX-License-Identifier: MIT
// The benchmark floor's writer: every operation of src/writer/writer.h
// that the scanner's actions call, reduced to nothing. bench/CMakeLists.txt
// puts this folder first on parvel_bare's include path, so that scanner.l
// includes this header in place of the real one.
#pragma once

#include <cstddef>

struct writer_cache {};
inline writer_cache load_writer_cache() {
    return {};
}
inline void store_writer_cache(const writer_cache &) {}
inline void sync_output(const writer_cache &) {}

inline void skip_blanks(writer_cache &, size_t) {}
inline void skip_tabs(writer_cache &, size_t) {}
inline void align_output(writer_cache &) {}
inline void put_text(writer_cache &, const char *, size_t) {}
inline void put_word(writer_cache &, const char *, size_t) {}
inline void put_char(writer_cache &, const char *, size_t) {}
inline void put_blank(writer_cache &) {}
inline void put_comment_delimiter(writer_cache &, const char *) {}
inline void put_apostrophe(writer_cache &, const char *) {}
inline void put_operator(writer_cache &, const char *, size_t) {}
inline void put_keyword(writer_cache &, const char *, size_t) {}
inline void echo_token(writer_cache &, const char *, size_t) {}
inline void end_line(writer_cache &) {}
