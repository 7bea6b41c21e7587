// SPDX-License-Identifier: MIT
// Preloaded into parvel by close_failure_test: close(1) fails with EIO, as
// a file system that loses data on the last close would report it; every
// other close is the C library's. The file named by PARVEL_SHIM_LOADED is
// created at load, so that the test tells a shim that never loaded from a
// failure that went unnoticed.

#include <cerrno>
#include <cstdlib>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

int real_close(int fd) {
    using close_function = int (*)(int);
    static close_function real = reinterpret_cast<close_function>(dlsym(RTLD_NEXT, "close"));
    return real(fd);
}

__attribute__((constructor)) void announce_loaded() {
    const char *marker = std::getenv("PARVEL_SHIM_LOADED");
    if (marker == nullptr)
        return;
    int fd = open(marker, O_WRONLY | O_CREAT, 0600);
    if (fd >= 0)
        real_close(fd);
}

} // namespace

extern "C" int close(int fd) {
    if (fd == STDOUT_FILENO) {
        errno = EIO;
        return -1;
    }
    return real_close(fd);
}
