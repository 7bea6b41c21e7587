// SPDX-License-Identifier: MIT
// The scanner floor of the benchmark: parvel's own flex rules with every
// writer call compiled away (bench/bare/writer.h), so that the difference
// to parvel is the cost of the output path alone.

#include "scanner.h"

int main() {
    return yylex();
}
