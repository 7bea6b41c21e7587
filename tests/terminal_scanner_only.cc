// SPDX-License-Identifier: MIT
// Linked into parvel_terminal_scanner in place of the driver's choice of
// scanner, so that the case table and the model also reach the terminal
// scanner from a file.

#include "scanner.h"

int scan_standard_input() {
    return yylex();
}
