// SPDX-License-Identifier: MIT
// Runs the built binary on a generated stream, for the huge-input and the
// broken-stream tests: input piped in from a thread, output handed over as
// it streams (never stored), standard error collected write by write, and
// on request the peak resident memory of the parvel process.
//
// The peak comes from GNU time: a process forked from this one would count
// this one's pages too, a process forked from the small time does not.

#ifndef PARVEL_STREAM_RUN_H
#define PARVEL_STREAM_RUN_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

constexpr int64_t KiB = 1024, MiB = 1024 * KiB;

extern const char *parvel;         // the binary under test
extern const char *const gnu_time; // /usr/bin/time
extern int failures;               // checks failed so far

[[noreturn]] void die(const std::string &message);
// Counts a failure and prints `what` unless `ok`.
void check(bool ok, const std::string &what);

// A stream given as pieces repeated: (text, count), one after another.
using pieces = std::vector<std::pair<std::string, int64_t>>;
int64_t total_size(const pieces &p);

// Hands out a stream of pieces in blocks of about `want` bytes.
class piece_reader {
  public:
    explicit piece_reader(const pieces &p) : pieces_(p) {}
    // Fills `out` with the next bytes, up to about `want`; empty at the end.
    void read(std::string &out, size_t want);

  private:
    const pieces &pieces_;
    size_t index_ = 0;
    int64_t done_ = 0;
};

// Where parvel's standard streams lead, and what it does on SIGPIPE.
enum class output_to { pipe, full_device, closed };
enum class input_from { pipe, directory };
enum class on_sigpipe { die, ignore };

struct streams {
    output_to output = output_to::pipe;
    input_from input = input_from::pipe;
    on_sigpipe sigpipe = on_sigpipe::die;
    bool measure = false; // peak memory through GNU time
};

struct outcome {
    int status = -1;       // exit status, or 128 + signal
    int64_t peak_kib = -1; // -1: not measured
    double seconds = 0;
    std::vector<std::string> error_writes; // one entry per write to stderr
};

// Runs parvel on the generated input; `consume` gets each block of output
// and returns false to close the pipe early. Standard error is a packet
// pipe, so each write to it arrives as one message.
outcome run(const std::vector<std::string> &args, const pieces &input,
            const std::function<bool(const char *, size_t)> &consume, streams how = {});

// Prints the run's size, time, peak memory and status.
void report(const char *name, int64_t input_bytes, const outcome &r);

// Ordinary chart lines, exactly `size` bytes; comments and quotes closed.
std::string chart_slice(int64_t size);

#endif
