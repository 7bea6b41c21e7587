// SPDX-License-Identifier: MIT
// The last close of standard output can fail where every write succeeded
// (a full or failing file system that reports only then). parvel must then
// end with status 2 and the write-error message, its output written as
// usual. The failing close comes from a preloaded shim (close_eio_shim.cc);
// where the platform does not preload it, the test is skipped.
//
// Usage: close_failure_test PARVEL SHIM

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool exists(const std::string &path) {
    return access(path.c_str(), F_OK) == 0;
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: close_failure_test PARVEL SHIM\n");
        return 2;
    }
    char folder_template[] = "/tmp/parvel-close-XXXXXX";
    const char *folder = mkdtemp(folder_template);
    if (folder == nullptr) {
        std::printf("mkdtemp: %s\n", std::strerror(errno));
        return 1;
    }
    const std::string dir = folder;
    const std::string input = dir + "/input", out = dir + "/stdout", err = dir + "/stderr",
                      marker = dir + "/loaded";
    std::ofstream(input, std::ios::binary) << "msc x;\n";

    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 0, input.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&files, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&files, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // A sanitizer build's runtime wants to come first; the shim does not
    // get in its way.
    std::string preload = std::string("LD_PRELOAD=") + argv[2];
    std::string loaded = "PARVEL_SHIM_LOADED=" + marker;
    char asan[] = "ASAN_OPTIONS=verify_asan_link_order=0";
    char *child_env[] = {preload.data(), loaded.data(), asan, nullptr};
    char *child_argv[] = {argv[1], nullptr};
    pid_t child;
    int spawned = posix_spawn(&child, argv[1], &files, nullptr, child_argv, child_env);
    posix_spawn_file_actions_destroy(&files);
    int status = 0;
    if (spawned != 0 || waitpid(child, &status, 0) != child) {
        std::printf("cannot run %s\n0 passed, 1 failed\n", argv[1]);
        return 1;
    }

    const bool shim_loaded = exists(marker);
    const std::string got_out = read_file(out), got_err = read_file(err);
    for (const std::string &file : {input, out, err, marker})
        unlink(file.c_str());
    rmdir(dir.c_str());

    if (!shim_loaded) {
        // Skipped (77), but not in CI: see tests/skip_or_fail.sh.
        std::printf("the platform did not preload the close shim\n");
        return 77;
    }
    const std::string want_out = "{\\bf msc} x;\\\\\n";
    const std::string want_err = std::string("parvel: write error: ") + std::strerror(EIO) + "\n";
    bool ok =
        WIFEXITED(status) && WEXITSTATUS(status) == 2 && got_out == want_out && got_err == want_err;
    if (!ok) {
        std::printf("FAIL a failing last close of standard output\n"
                    "  status %d (want exit 2)\n  stdout %s\n  stderr %s\n",
                    WIFEXITED(status) ? WEXITSTATUS(status) : -status, got_out.c_str(),
                    got_err.c_str());
        std::printf("0 passed, 1 failed\n");
        return 1;
    }
    std::printf("1 passed, 0 failed\n");
    return 0;
}
