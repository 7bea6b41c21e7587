// SPDX-License-Identifier: MIT
// Preloaded into parvel by io_failure_test to make one call fail as a
// failing device or file system would, chosen by PARVEL_SHIM_FAIL:
//   close  close(1) fails with EIO (data lost at the last close);
//   read   the first fread returns at most 1000 bytes, every later one
//          fails with EIO (a read error in mid-stream).
// Every other call is the C library's. The file named by
// PARVEL_SHIM_LOADED is created at load, so that the test tells a shim
// that never loaded from a failure that went unnoticed.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

template <typename function> function real(const char *name) {
    return reinterpret_cast<function>(dlsym(RTLD_NEXT, name));
}

int real_close(int fd) {
    static auto close_function = real<int (*)(int)>("close");
    return close_function(fd);
}

bool failing(const char *what) {
    const char *mode = std::getenv("PARVEL_SHIM_FAIL");
    return mode != nullptr && std::strcmp(mode, what) == 0;
}

bool read_failed = false;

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
    if (fd == STDOUT_FILENO && failing("close")) {
        errno = EIO;
        return -1;
    }
    return real_close(fd);
}

extern "C" size_t fread(void *data, size_t size, size_t count, FILE *stream) {
    static auto fread_function = real<size_t (*)(void *, size_t, size_t, FILE *)>("fread");
    static int calls = 0;
    if (stream == stdin && failing("read")) {
        if (calls++ > 0) {
            read_failed = true;
            errno = EIO;
            return 0;
        }
        if (size == 1 && count > 1000)
            count = 1000;
    }
    return fread_function(data, size, count, stream);
}

extern "C" int ferror(FILE *stream) {
    static auto ferror_function = real<int (*)(FILE *)>("ferror");
    if (stream == stdin && read_failed)
        return 1;
    return ferror_function(stream);
}
