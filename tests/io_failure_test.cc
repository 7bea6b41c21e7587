// SPDX-License-Identifier: MIT
// Failures that no file or pipe of the test machine produces at will,
// made by a preloaded shim (io_failure_shim.cc):
// - the last close of standard output fails where every write succeeded
//   (a file system that reports lost data only then): status 2 and the
//   write-error message, the output written as usual;
// - a read fails in mid-stream: flex's message and status 2, with all
//   that was converted before the failing read written out.
// Where the platform does not preload the shim, the test is skipped.
//
// Usage: io_failure_test PARVEL SHIM

#include "scratch.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <iterator>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct outcome {
    bool shim_loaded;
    int status; // exit status, or -1 for a signal
    std::string out, err;
};

// Runs parvel on `input` with the shim failing `mode`.
outcome run(const char *parvel, const char *shim, const char *mode, const std::string &input) {
    std::string folder_template = scratch_template("parvel-io");
    const char *folder = mkdtemp(folder_template.data());
    if (folder == nullptr) {
        std::printf("mkdtemp: %s\n0 passed, 1 failed\n", std::strerror(errno));
        std::exit(1);
    }
    const std::string dir = folder;
    const std::string in = dir + "/input", out = dir + "/stdout", err = dir + "/stderr",
                      marker = dir + "/loaded";
    std::ofstream(in, std::ios::binary) << input;

    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 0, in.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&files, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&files, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::string preload = std::string("LD_PRELOAD=") + shim;
    std::string loaded = "PARVEL_SHIM_LOADED=" + marker;
    std::string fail = std::string("PARVEL_SHIM_FAIL=") + mode;
    // A sanitizer build's runtime wants to come first; the shim does not
    // get in its way.
    char asan[] = "ASAN_OPTIONS=verify_asan_link_order=0";
    char *child_env[] = {preload.data(), loaded.data(), fail.data(), asan, nullptr};
    char *child_argv[] = {const_cast<char *>(parvel), nullptr};
    pid_t child;
    int spawned = posix_spawn(&child, parvel, &files, nullptr, child_argv, child_env);
    posix_spawn_file_actions_destroy(&files);
    int status = 0;
    if (spawned != 0 || waitpid(child, &status, 0) != child) {
        std::printf("cannot run %s\n0 passed, 1 failed\n", parvel);
        std::exit(1);
    }
    outcome result{access(marker.c_str(), F_OK) == 0, WIFEXITED(status) ? WEXITSTATUS(status) : -1,
                   read_file(out), read_file(err)};
    for (const std::string &file : {in, out, err, marker})
        unlink(file.c_str());
    rmdir(dir.c_str());
    return result;
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: io_failure_test PARVEL SHIM\n");
        return 2;
    }
    // One line of words without escapes, longer than the shim's first read:
    // its conversion is the input itself.
    std::string words;
    while (words.size() < 1800)
        words += "ab cd ";

    struct check {
        const char *name;
        const char *mode;
        std::string input;
        std::string want_err;
        std::function<bool(const std::string &)> out_ok;
    };
    const check checks[] = {
        {"a failing last close of standard output", "close", "msc x;\n",
         std::string("parvel: write error: ") + std::strerror(EIO) + "\n",
         [](const std::string &out) { return out == "{\\bf msc} x;\\\\\n"; }},
        // The shim's first read returns 1000 bytes; all tokens but the one
        // cut by the buffer's end come out, though no line has ended.
        {"a read error in mid-line keeps the tokens converted before it", "read", words,
         "input in flex scanner failed\n",
         [&words](const std::string &out) {
             return out.size() >= 990 && out.size() < 1000 &&
                    words.compare(0, out.size(), out) == 0;
         }},
    };
    int passed = 0, failed = 0;
    for (const check &c : checks) {
        outcome r = run(argv[1], argv[2], c.mode, c.input);
        if (!r.shim_loaded) {
            // Skipped (77), but not in CI: see tests/skip_or_fail.sh.
            std::printf("SKIPPED: the platform did not preload the shim\n");
            return 77;
        }
        if (r.status == 2 && r.err == c.want_err && c.out_ok(r.out)) {
            ++passed;
        } else {
            ++failed;
            std::printf("FAIL %s\n  status %d (want exit 2)\n  stdout (%zu bytes) %.80s\n"
                        "  stderr %s\n",
                        c.name, r.status, r.out.size(), r.out.c_str(), r.err.c_str());
        }
    }
    std::printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
