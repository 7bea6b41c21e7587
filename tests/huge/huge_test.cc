// Huge generated inputs for the built binary: the output compared while it
// streams (never stored), and the peak resident memory of the parvel
// process under a flat limit. The broken streams: broken_streams_test.cc.
//
// Usage: huge_test PARVEL TEST   (TEST: see the table in main)

#include "stream_run.h"

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// The most a flat-memory run of the real binary may take.
constexpr int64_t memory_limit = 4 * MiB;

// Compares the output, as it streams, with the expected pieces.
class expect_stream {
  public:
    explicit expect_stream(const pieces &expected) : reader_(expected) {}
    bool operator()(const char *data, size_t length) {
        while (length > 0) {
            if (pos_ == block_.size()) {
                reader_.read(block_, MiB);
                pos_ = 0;
                if (block_.empty()) {
                    mismatch_at_ = offset_;
                    return false; // more output than expected
                }
            }
            size_t n = std::min(length, block_.size() - pos_);
            if (std::memcmp(data, block_.data() + pos_, n) != 0) {
                for (size_t i = 0; i < n; ++i)
                    if (data[i] != block_[pos_ + i]) {
                        mismatch_at_ = offset_ + static_cast<int64_t>(i);
                        break;
                    }
                return false;
            }
            pos_ += n;
            data += n;
            length -= n;
            offset_ += static_cast<int64_t>(n);
        }
        return true;
    }
    int64_t mismatch_at() const { return mismatch_at_; }
    int64_t received() const { return offset_; }

  private:
    piece_reader reader_;
    std::string block_;
    size_t pos_ = 0;
    int64_t offset_ = 0, mismatch_at_ = -1;
};

// Converts `input` and checks the output equals `expected`, the status 0,
// standard error empty and, when `flat`, the peak memory under the limit.
void convert_huge(const char *name, const std::vector<std::string> &args, const pieces &input,
                  const pieces &expected, bool flat) {
    expect_stream compare(expected);
    streams how;
    how.measure = flat;
    outcome r = run(args, input, std::ref(compare), how);
    report(name, total_size(input), r);
    check(compare.mismatch_at() < 0,
          std::string(name) + ": output differs at byte " + std::to_string(compare.mismatch_at()));
    check(compare.mismatch_at() >= 0 || compare.received() == total_size(expected),
          std::string(name) + ": output ends after " + std::to_string(compare.received()) + " of " +
              std::to_string(total_size(expected)) + " bytes");
    check(r.status == 0, std::string(name) + ": status " + std::to_string(r.status));
    check(r.error_writes.empty(), std::string(name) + ": message on standard error");
    if (flat)
        check(r.peak_kib * KiB < memory_limit,
              std::string(name) + ": peak memory " + std::to_string(r.peak_kib) + " KiB");
}

// Output of parvel for a small input, collected whole.
std::string convert_small(const std::vector<std::string> &args, const std::string &input) {
    std::string output;
    outcome r = run(args, {{input, 1}}, [&](const char *data, size_t length) {
        output.append(data, length);
        return true;
    });
    if (r.status != 0)
        die("small conversion failed with status " + std::to_string(r.status));
    return output;
}

// 1 GiB of chart lines: the output is that of a 1 MiB slice, 1024 times over.
void lines_1g() {
    std::string slice = chart_slice(MiB);
    std::string converted = convert_small({}, slice);
    convert_huge("1 GiB of chart lines", {}, {{slice, 1024}}, {{converted, 1024}}, true);
}

// One word of 256 MiB; its piece of 9 bytes lies across the scanner's
// 64-byte pieces in every position.
void word_256m() {
    const std::string piece = "inst_9msc", escaped = "inst\\_\\,9msc";
    const int64_t length = 256 * MiB;
    int64_t whole = length / static_cast<int64_t>(piece.size());
    // The rest, 7 bytes "inst_9m", is written as in the middle of the word.
    std::string rest = piece.substr(0, static_cast<size_t>(length % piece.size()));
    std::string rest_escaped = "inst\\_\\,9m\\\\\n";
    if (rest != "inst_9m")
        die("word-256m: the rest is " + rest);
    convert_huge("a word of 256 MiB", {}, {{piece, whole}, {rest + "\n", 1}},
                 {{escaped, whole}, {rest_escaped, 1}}, true);
}

// 256 MiB of blanks or tabs, leading or mid-line, then a word.
void blanks_256m() {
    const std::string blanks(MiB, ' '), tabs(MiB, '\t');
    convert_huge("256 MiB of leading blanks", {}, {{blanks, 256}, {"word\n", 1}},
                 {{"\\hspace{134217728.0em}word\\\\\n", 1}}, true);
    convert_huge("256 MiB of leading tabs", {}, {{tabs, 256}, {"word\n", 1}},
                 {{"\\hspace{1073741824.0em}word\\\\\n", 1}}, true);
    // The gap ends at column 2^28 + 1: tab stop 2^25 + 1.
    convert_huge("256 MiB of blanks in mid-line", {}, {{"a", 1}, {blanks, 256}, {"b\n", 1}},
                 {{"a", 1}, {"\\>", (int64_t{1} << 25) + 1}, {"b\\\\\n", 1}}, true);
}

// 2^31 + 10 empty lines under -n: the last number is 2147483658, and the
// length of the whole output is as the numbers' digits add up.
void lines_2g_numbered() {
    const int64_t lines = (int64_t{1} << 31) + 10;
    const std::string feeds(MiB, '\n');
    int64_t expected_size = 0;
    for (int64_t digits = 1, low = 1; low <= lines; ++digits, low *= 10) {
        int64_t high = std::min(lines, low * 10 - 1);
        expected_size += (high - low + 1) * (15 + digits + 3);
    }
    std::string tail;
    int64_t received = 0;
    streams how;
    how.measure = true;
    outcome r = run(
        {"-n"}, {{feeds, lines / MiB}, {"\n", lines % MiB}},
        [&](const char *data, size_t length) {
            received += static_cast<int64_t>(length);
            const size_t keep = 4 * KiB;
            if (length >= keep)
                tail.assign(data + length - keep, keep);
            else
                tail.append(data, length);
            if (tail.size() > keep)
                tail.erase(0, tail.size() - keep);
            return true;
        },
        how);
    report("2^31 + 10 numbered empty lines", lines, r);
    const std::string last = "\\`\\footnotesize2147483657\\\\\n\\`\\footnotesize2147483658\\\\\n";
    check(tail.size() >= last.size() &&
              tail.compare(tail.size() - last.size(), last.size(), last) == 0,
          "2^31 + 10 lines: tail is\n" + tail.substr(tail.size() > 200 ? tail.size() - 200 : 0));
    check(received == expected_size, "2^31 + 10 lines: " + std::to_string(received) +
                                         " bytes written, expected " +
                                         std::to_string(expected_size));
    check(r.status == 0, "2^31 + 10 lines: status " + std::to_string(r.status));
    check(r.peak_kib * KiB < memory_limit,
          "2^31 + 10 lines: peak memory " + std::to_string(r.peak_kib) + " KiB");
}

} // namespace

int main(int argc, char **argv) {
    const std::pair<const char *, void (*)()> tests[] = {
        {"lines-1g", lines_1g},
        {"word-256m", word_256m},
        {"blanks-256m", blanks_256m},
        {"lines-2g-numbered", lines_2g_numbered},
    };
    if (argc != 3)
        die("usage: huge_test PARVEL TEST");
    parvel = argv[1];
    if (access(gnu_time, X_OK) != 0) {
        std::printf("SKIPPED: %s is missing (Debian package time)\n", gnu_time);
        return 77; // a failure in CI (tests/skip_or_fail.sh)
    }
    // A closed pipe to parvel must not end this process.
    signal(SIGPIPE, SIG_IGN);
    for (const auto &[name, test] : tests) {
        if (std::strcmp(argv[2], name) == 0) {
            test();
            std::printf("%s: %s\n", name, failures == 0 ? "passed" : "FAILED");
            return failures == 0 ? 0 : 1;
        }
    }
    die(std::string("unknown test ") + argv[2]);
}
