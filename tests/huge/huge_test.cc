// Huge and hostile streams for the built binary: generated input piped in,
// output compared while it streams (never stored), and the peak resident
// memory of the parvel process; and broken streams whose message must reach
// standard error in one piece.
//
// The peak comes from GNU time: a process forked from this one would count
// this one's pages too, a process forked from the small time does not.
//
// Usage: huge_test PARVEL TEST   (TEST: see the table in main)

#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

constexpr int64_t KiB = 1024, MiB = 1024 * KiB, GiB = 1024 * MiB;

// The most a flat-memory run of the real binary may take.
constexpr int64_t memory_limit = 4 * MiB;

const char *parvel = nullptr;

[[noreturn]] void die(const std::string &message) {
    std::printf("huge_test: %s\n", message.c_str());
    std::exit(1);
}

// A stream given as pieces repeated: (text, count), one after another.
using pieces = std::vector<std::pair<std::string, int64_t>>;

// Hands out a stream of pieces in blocks of about `block` bytes.
class piece_reader {
  public:
    explicit piece_reader(const pieces &p) : pieces_(p) {}
    // Appends the next bytes to `out` until it holds `want` or the stream ends.
    void read(std::string &out, size_t want) {
        out.clear();
        while (out.size() < want && index_ < pieces_.size()) {
            const auto &[text, count] = pieces_[index_];
            if (done_ == count || text.empty()) {
                ++index_;
                done_ = 0;
                continue;
            }
            int64_t fit = static_cast<int64_t>((want - out.size()) / text.size());
            int64_t n = std::max<int64_t>(1, std::min(fit, count - done_));
            for (int64_t i = 0; i < n; ++i)
                out += text;
            done_ += n;
        }
    }

  private:
    const pieces &pieces_;
    size_t index_ = 0;
    int64_t done_ = 0;
};

int64_t total_size(const pieces &p) {
    int64_t total = 0;
    for (const auto &[text, count] : p)
        total += static_cast<int64_t>(text.size()) * count;
    return total;
}

const char *const gnu_time = "/usr/bin/time";

struct outcome {
    int status = -1;       // exit status, or 128 + signal
    int64_t peak_kib = -1; // -1: not measured
    double seconds = 0;
    std::vector<std::string> error_writes; // one entry per write to stderr
};

struct streams {
    bool stdout_to_full = false;
    bool stdout_closed = false;
    bool stdin_directory = false;
    bool ignore_sigpipe = false;
    bool measure = false; // peak memory through GNU time
};

bool write_all(int fd, const char *data, size_t length) {
    while (length > 0) {
        ssize_t n = write(fd, data, length);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false; // parvel stopped reading; its status tells why
        }
        data += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

// Runs parvel on the generated input; `consume` gets each block of output
// and returns false to close the pipe early. Standard error is a packet
// pipe, so each write to it arrives as one message.
outcome run(const std::vector<std::string> &args, const pieces &input,
            const std::function<bool(const char *, size_t)> &consume, streams how = {}) {
    int in[2], out[2], err[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 ||
        pipe2(err, O_CLOEXEC | O_DIRECT) != 0)
        die(std::string("pipe: ") + std::strerror(errno));
    // Fewer, larger transfers for the multi-gigabyte streams.
    fcntl(in[1], F_SETPIPE_SZ, static_cast<int>(MiB));
    fcntl(out[0], F_SETPIPE_SZ, static_cast<int>(MiB));

    char peak_file[] = "/tmp/parvel-peak-XXXXXX";
    std::vector<std::string> words;
    if (how.measure) {
        int fd = mkstemp(peak_file);
        if (fd < 0)
            die(std::string("mkstemp: ") + std::strerror(errno));
        close(fd);
        words = {gnu_time, "-q", "-f", "%M", "-o", peak_file};
    }
    words.push_back(parvel);
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);

    auto start = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid < 0)
        die(std::string("fork: ") + std::strerror(errno));
    if (pid == 0) {
        signal(SIGPIPE, how.ignore_sigpipe ? SIG_IGN : SIG_DFL);
        int input_fd = how.stdin_directory ? open("/", O_RDONLY) : in[0];
        dup2(input_fd, 0);
        if (how.stdout_closed)
            close(1);
        else if (how.stdout_to_full)
            dup2(open("/dev/full", O_WRONLY), 1);
        else
            dup2(out[1], 1);
        dup2(err[1], 2);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);

    std::thread feeder([&] {
        piece_reader reader(input);
        std::string block;
        for (reader.read(block, MiB); !block.empty(); reader.read(block, MiB))
            if (!write_all(in[1], block.data(), block.size()))
                break;
        close(in[1]);
    });

    std::vector<char> buffer(MiB);
    for (;;) {
        ssize_t n = read(out[0], buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0 || !consume(buffer.data(), static_cast<size_t>(n)))
            break;
    }
    close(out[0]);

    outcome result;
    int status;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            die(std::string("waitpid: ") + std::strerror(errno));
    feeder.join();
    result.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (how.measure) {
        FILE *file = std::fopen(peak_file, "r");
        long long kib = -1;
        if (file == nullptr || std::fscanf(file, "%lld", &kib) != 1)
            die("no peak memory from GNU time");
        std::fclose(file);
        unlink(peak_file);
        result.peak_kib = kib;
    }
    for (;;) {
        char packet[PIPE_BUF];
        ssize_t n = read(err[0], packet, sizeof packet);
        if (n <= 0)
            break;
        result.error_writes.emplace_back(packet, static_cast<size_t>(n));
    }
    close(err[0]);
    return result;
}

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

void report(const char *name, int64_t input_bytes, const outcome &r) {
    std::printf("%s: %.1f MiB offered, %.2f s", name, static_cast<double>(input_bytes) / MiB,
                r.seconds);
    if (r.peak_kib >= 0)
        std::printf(", peak memory %lld KiB", static_cast<long long>(r.peak_kib));
    std::printf(", status %d\n", r.status);
}

int failures = 0;

void check(bool ok, const std::string &what) {
    if (!ok) {
        std::printf("FAIL %s\n", what.c_str());
        ++failures;
    }
}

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

// Ordinary chart lines, exactly `size` bytes; comments and quotes closed.
std::string chart_slice(int64_t size) {
    static const char *const lines[] = {
        "msc connection_setup;\n",
        "\tinst User_A: process Caller;\n",
        "\tUser_A: instance process Caller;\n",
        "\t\tout Setup(dest = 0x4F, rate = 64) to Network;\t/* dial */\n",
        "\t\tset T301 (30);\t\t\t\t\t/* ring timer */\n",
        "\t\talt begin\n",
        "\t\t\taction 'charge := rate * 1.5 & log(#calls, 100%)';\n",
        "\t\t\tout Release(cause <> 16) to Network;   -- x_y ~ a|b \\n ^2 [1]\n",
        "\t\tloop <1, 3> begin  in Connect from User_B; end;\n",
        "\tendinstance;\n",
        "endmsc;\n",
        "\n"};
    std::string slice;
    for (size_t i = 0;; i = (i + 1) % (sizeof lines / sizeof lines[0])) {
        size_t n = std::strlen(lines[i]);
        if (static_cast<int64_t>(slice.size() + n) > size)
            break;
        slice += lines[i];
    }
    int64_t rest = size - static_cast<int64_t>(slice.size());
    if (rest > 0)
        slice += std::string(static_cast<size_t>(rest - 1), 'x') + "\n";
    return slice;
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

// Broken streams: each ends as the README says, with its message written
// to standard error in a single write.
void broken_streams() {
    const pieces chart = {{chart_slice(MiB), 64}};
    struct broken {
        const char *name;
        streams how;
        int64_t read_before_close; // -1: read all output
        int status;
        const char *message;
    } cases[] = {
        {"stdout on /dev/full",
         {true, false, false, false},
         -1,
         2,
         "parvel: write error: No space left on device\n"},
        {"stdout closed",
         {false, true, false, false},
         -1,
         2,
         "parvel: write error: Bad file descriptor\n"},
        {"stdin a directory", {false, false, true, false}, -1, 2, "input in flex scanner failed\n"},
        {"pipe closed after 1 MiB", {}, MiB, 128 + SIGPIPE, nullptr},
        {"pipe closed after 1 MiB, SIGPIPE ignored",
         {false, false, false, true},
         MiB,
         2,
         "parvel: write error: Broken pipe\n"},
    };
    for (const broken &c : cases) {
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
                c.how);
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
}

} // namespace

int main(int argc, char **argv) {
    const std::pair<const char *, void (*)()> tests[] = {
        {"lines-1g", lines_1g},
        {"word-256m", word_256m},
        {"blanks-256m", blanks_256m},
        {"lines-2g-numbered", lines_2g_numbered},
        {"broken-streams", broken_streams},
    };
    if (argc != 3)
        die("usage: huge_test PARVEL TEST");
    parvel = argv[1];
    if (std::strcmp(argv[2], "broken-streams") != 0 && access(gnu_time, X_OK) != 0) {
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
