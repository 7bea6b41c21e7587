// SPDX-License-Identifier: MIT
// The benchmark floor's writer: every operation of src/writer/writer.h
// that the scanner's actions call, reduced to nothing. bench/CMakeLists.txt
// puts this folder first on parvel_bare's include path, so that scanner.l
// includes this header in place of the real one.
#pragma once

#include <cstddef>

inline void skip_blanks(size_t) {}
inline void skip_tabs(size_t) {}
inline void align_output() {}
inline void put_text(const char *, size_t) {}
inline void put_comment_delimiter(const char *) {}
inline void put_apostrophe(const char *) {}
inline void put_operator(const char *, size_t) {}
inline void put_keyword(const char *, size_t) {}
inline void echo_token(const char *, size_t) {}
inline void end_line() {}
