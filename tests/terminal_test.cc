// SPDX-License-Identifier: MIT
// Runs parvel on a pseudo-terminal, as a user typing a chart would: each
// line must come back converted as soon as its line feed is typed, before
// the next line is sent.
//
// Usage: terminal_test BINARY

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace {

int master = -1;
std::string seen;

[[noreturn]] void fail(const std::string &message) {
    std::printf("FAIL %s\n  terminal showed: %s\n0 passed, 1 failed\n", message.c_str(),
                seen.c_str());
    std::exit(1);
}

void send(const char *text) {
    size_t length = std::strlen(text);
    if (write(master, text, length) != static_cast<ssize_t>(length))
        fail(std::string("write to terminal: ") + std::strerror(errno));
}

// Reads what the terminal shows until `wanted` appears; a generous bound
// only keeps a hung run from hanging the suite.
void expect(const std::string &wanted) {
    for (int waited = 0; seen.find(wanted) == std::string::npos; waited += 100) {
        if (waited >= 10000)
            fail("no \"" + wanted + "\" on the terminal");
        pollfd ready = {master, POLLIN, 0};
        if (poll(&ready, 1, 100) <= 0)
            continue;
        char chunk[4096];
        ssize_t n = read(master, chunk, sizeof chunk);
        if (n <= 0)
            fail("terminal closed");
        seen.append(chunk, static_cast<size_t>(n));
    }
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: terminal_test BINARY\n");
        return 2;
    }
    master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        // Skipped (77) where the machine offers none, but not in CI: see
        // tests/skip_or_fail.sh.
        std::printf("SKIPPED: no pseudo-terminal: %s\n", std::strerror(errno));
        return 77;
    }
    // Set up the terminal before parvel starts, so that nothing typed is
    // echoed and line ends come out as they are written.
    int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    termios mode;
    if (slave < 0 || tcgetattr(slave, &mode) != 0)
        fail(std::string("pseudo-terminal: ") + std::strerror(errno));
    mode.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    mode.c_oflag &= ~static_cast<tcflag_t>(ONLCR);
    tcsetattr(slave, TCSANOW, &mode);

    pid_t child = fork();
    if (child == 0) {
        setsid();
        ioctl(slave, TIOCSCTTY, 0);
        dup2(slave, 0);
        dup2(slave, 1);
        dup2(slave, 2);
        close(slave);
        close(master);
        execl(argv[1], argv[1], "-n", static_cast<char *>(nullptr));
        _exit(127);
    }
    close(slave);

    send("msc demo;\n");
    expect("{\\bf msc} demo;\\`\\footnotesize1\\\\\n");
    send("  in x\n");
    expect("\\hspace{1.0em}{\\bf in} x\\`\\footnotesize2\\\\\n");
    send("\x04"); // end of input

    int status = 0;
    if (waitpid(child, &status, 0) != child)
        fail(std::string("waitpid: ") + std::strerror(errno));
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        fail("exit status " + std::to_string(status));
    std::printf("1 passed, 0 failed\n");
    return 0;
}
