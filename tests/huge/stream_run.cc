// SPDX-License-Identifier: MIT
// The stream runner of the huge-input and broken-stream tests.

#include "stream_run.h"
#include "../scratch.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Streams generated input through a child process and hands its output to a callback, so that
// neither stream is held whole in memory. The caller sets parvel before run(), which forks the
// binary; a second thread then pulls blocks from piece_reader and writes them to the child while
// the calling thread reads the output. When the output ends or the callback refuses more, the
// child is reaped, the thread joined and the results returned as an outcome. check() adds up
// failed expectations in failures, whereas die() ends the program at once.
const char *parvel = nullptr;
const char *const gnu_time = "/usr/bin/time";
int failures = 0;

void die(const std::string &message) {
    std::printf("stream_run: %s\n", message.c_str());
    std::exit(1);
}

void check(bool ok, const std::string &what) {
    if (!ok) {
        std::printf("FAIL %s\n", what.c_str());
        ++failures;
    }
}

void piece_reader::read(std::string &out, size_t want) {
    out.clear();
    while (out.size() < want && index_ < pieces_.size()) {
        const auto &[text, count] = pieces_[index_];
        // An empty text is skipped whatever its count: it would add no bytes and make the division
        // below divide by zero.
        if (done_ == count || text.empty()) {
            ++index_;
            done_ = 0;
            continue;
        }
        int64_t fit = static_cast<int64_t>((want - out.size()) / text.size());
        // At least one copy is taken, so a block may overshoot `want` by less than one text. For
        // 9-byte texts and 1 MiB, 116508 copies give 1048572 bytes; then fit is 0 and one more
        // copy makes 1048581.
        int64_t n = std::max<int64_t>(1, std::min(fit, count - done_));
        for (int64_t i = 0; i < n; ++i)
            out += text;
        done_ += n;
    }
}

int64_t total_size(const pieces &p) {
    int64_t total = 0;
    for (const auto &[text, count] : p)
        total += static_cast<int64_t>(text.size()) * count;
    return total;
}

namespace {

// Loops because a write may take only part of the block. The process must ignore SIGPIPE:
// otherwise a write after the reading end closes would kill it instead of returning false here.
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

} // namespace

outcome run(const std::vector<std::string> &args, const pieces &input,
            const std::function<bool(const char *, size_t)> &consume, streams how) {
    int in[2], out[2], err[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 ||
        pipe2(err, O_CLOEXEC | O_DIRECT) != 0)
        die(std::string("pipe: ") + std::strerror(errno));
    // Fewer, larger transfers for the multi-gigabyte streams.
    fcntl(in[1], F_SETPIPE_SZ, static_cast<int>(MiB));
    fcntl(out[0], F_SETPIPE_SZ, static_cast<int>(MiB));

    std::string peak_file = scratch_template("parvel-peak");
    std::vector<std::string> words;
    if (how.measure) {
        int fd = mkstemp(peak_file.data());
        if (fd < 0)
            die(std::string("mkstemp: ") + std::strerror(errno));
        close(fd);
        // The -o file keeps the figure out of the standard error collected below, and -q keeps a
        // line about a failing exit status from preceding the number that fscanf expects.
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
        // An ignored signal stays ignored across exec, so the disposition is set explicitly here
        // rather than inherited from the test process.
        signal(SIGPIPE, how.sigpipe == on_sigpipe::ignore ? SIG_IGN : SIG_DFL);
        int input_fd = how.input == input_from::directory ? open("/", O_RDONLY) : in[0];
        dup2(input_fd, 0);
        if (how.output == output_to::closed)
            close(1);
        else if (how.output == output_to::full_device)
            dup2(open("/dev/full", O_WRONLY), 1);
        else
            dup2(out[1], 1);
        dup2(err[1], 2);
        execv(argv[0], argv.data());
        _exit(127);
    }
    // The parent drops the child's ends: a write end kept here would keep the reads below from
    // ever seeing the end, and in[0] kept open would leave the feeder blocked after the child
    // exits.
    close(in[0]);
    close(out[1]);
    close(err[1]);

    // Feeding needs its own thread: with one thread, both processes could block, each writing into
    // a full pipe that the other is not reading.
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
    // Closed before the wait, so that a child still writing after `consume` returned false meets a
    // closed pipe instead of blocking forever.
    close(out[0]);

    outcome result;
    int status;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            die(std::string("waitpid: ") + std::strerror(errno));
    feeder.join();
    result.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Death by a signal maps as in a shell: SIGPIPE, 13, gives 141.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (how.measure) {
        FILE *file = std::fopen(peak_file.c_str(), "r");
        long long kib = -1;
        if (file == nullptr || std::fscanf(file, "%lld", &kib) != 1)
            die("no peak memory from GNU time");
        std::fclose(file);
        unlink(peak_file.c_str());
        result.peak_kib = kib;
    }
    for (;;) {
        // PIPE_BUF is the largest packet; with a smaller buffer, the read would discard the rest
        // of a longer one.
        char packet[PIPE_BUF];
        ssize_t n = read(err[0], packet, sizeof packet);
        if (n <= 0)
            break;
        result.error_writes.emplace_back(packet, static_cast<size_t>(n));
    }
    close(err[0]);
    return result;
}

void report(const char *name, int64_t input_bytes, const outcome &r) {
    std::printf("%s: %.1f MiB offered, %.2f s", name, static_cast<double>(input_bytes) / MiB,
                r.seconds);
    if (r.peak_kib >= 0)
        std::printf(", peak memory %lld KiB", static_cast<long long>(r.peak_kib));
    std::printf(", status %d\n", r.status);
}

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
    // The filler line ends the slice with a line feed, so that repeated slices join at line
    // boundaries. For size 30, the first line takes 22 bytes and the next does not fit, so 7 x's
    // and a line feed follow.
    if (rest > 0)
        slice += std::string(static_cast<size_t>(rest - 1), 'x') + "\n";
    return slice;
}
