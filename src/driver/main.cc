// parvel: typesets Message Sequence Chart text for a LaTeX tabbing
// environment, from standard input to standard output.

#include "scanner.h"
#include "writer.h"

#include <cstring>

namespace {

// Messages go to standard output, ahead of the converted text; a wrong
// command line never stops the run.
void read_arguments(int argc, char **argv) {
    if (argc == 2) {
        if (std::strcmp(argv[1], "-n") == 0) {
            number_lines();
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
    int status = scan_standard_input();
    finish_output();
    return status;
}
