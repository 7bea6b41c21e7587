// SPDX-License-Identifier: MIT
// Broken streams for the built binary: standard output on a full device,
// closed, or a pipe closed early (SIGPIPE at its default or ignored), and
// standard input a directory. Each run ends as the README says, with its
// message written to standard error in a single write.
//
// Usage: broken_streams_test PARVEL

#include "stream_run.h"

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char **argv) {
    if (argc != 2)
        die("usage: broken_streams_test PARVEL");
    parvel = argv[1];
    // A closed pipe to parvel must not end this process.
    signal(SIGPIPE, SIG_IGN);

    const pieces chart = {{chart_slice(MiB), 64}};
    const struct {
        const char *name;
        output_to output;
        input_from input;
        on_sigpipe sigpipe;
        int64_t read_before_close; // -1: read all output
        int status;
        const char *message; // nullptr: nothing on standard error
    } cases[] = {
        {"stdout on /dev/full", output_to::full_device, input_from::pipe, on_sigpipe::die, -1, 2,
         "parvel: write error: No space left on device\n"},
        {"stdout closed", output_to::closed, input_from::pipe, on_sigpipe::die, -1, 2,
         "parvel: write error: Bad file descriptor\n"},
        {"stdin a directory", output_to::pipe, input_from::directory, on_sigpipe::die, -1, 2,
         "input in flex scanner failed\n"},
        {"pipe closed after 1 MiB", output_to::pipe, input_from::pipe, on_sigpipe::die, MiB,
         128 + SIGPIPE, nullptr},
        {"pipe closed after 1 MiB, SIGPIPE ignored", output_to::pipe, input_from::pipe,
         on_sigpipe::ignore, MiB, 2, "parvel: write error: Broken pipe\n"},
    };
    for (const auto &c : cases) {
        streams how;
        how.output = c.output;
        how.input = c.input;
        how.sigpipe = c.sigpipe;
        for (const char *numbering : {"", "-n"}) {
            std::vector<std::string> args;
            if (*numbering != '\0')
                args.push_back(numbering);
            int64_t received = 0;
            outcome r = run(
                args, chart,
                [&](const char *, size_t length) {
                    received += static_cast<int64_t>(length);
                    return c.read_before_close < 0 || received < c.read_before_close;
                },
                how);
            std::string name = std::string(c.name) + (args.empty() ? "" : " (-n)");
            report(name.c_str(), total_size(chart), r);
            check(r.status == c.status, name + ": status " + std::to_string(r.status));
            std::vector<std::string> expected;
            if (c.message != nullptr)
                expected.push_back(c.message);
            std::string got;
            for (const std::string &w : r.error_writes)
                got += "[" + w + "]";
            check(r.error_writes == expected, name + ": standard error written as " + got);
        }
    }
    std::printf("broken streams: %s\n", failures == 0 ? "passed" : "FAILED");
    return failures == 0 ? 0 : 1;
}
