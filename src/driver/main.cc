// parvel: typesets Message Sequence Chart text for a LaTeX tabbing
// environment, from standard input to standard output.

#include "scanner.h"
#include "writer.h"

#include <cstring>
#include <unistd.h>

namespace {

// Messages go to standard output, ahead of the converted text; a wrong
// command line never stops the run.
void read_arguments(int argc, char **argv) {
    if (argc == 2) {
        if (std::strcmp(argv[1], "-n") == 0) {
            writer.line_number = 1;
            return;
        }
        put_raw("parvel: unknown option ");
        put_raw(argv[1]);
        put_raw("\n");
    } else if (argc > 2) {
        put_raw("parvel: too many arguments\n");
    } else {
        return;
    }
    // Shown at once, not only with the first converted line.
    flush_output();
}

} // namespace

int main(int argc, char **argv) {
    start_output();
    read_arguments(argc, argv);
#ifdef PARVEL_TERMINAL_SCANNER_ONLY
    // A test build: the terminal scanner on any input.
    int status = yylex();
#else
    int status = isatty(STDIN_FILENO) == 1 ? yylex() : batch_lex();
#endif
    finish_output();
    return status;
}
