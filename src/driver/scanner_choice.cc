// SPDX-License-Identifier: MIT
// Which scanner converts standard input: only flex's compressed tables let
// a terminal's line come back as soon as its line feed is typed; all other
// input takes the faster batch scanner.

#include "scanner.h"

#include <unistd.h>

int scan_standard_input() {
    return isatty(STDIN_FILENO) == 1 ? yylex() : batch_lex();
}
