// The scanner floor of the benchmark: parvel's own flex rules with every
// writer call compiled away, so that the difference to parvel is the cost
// of the output path alone.

#include "scanner.h"
#include "writer.h"

writer_state writer;

int main() {
    return yylex();
}
