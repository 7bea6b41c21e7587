// SPDX-License-Identifier: MIT
// Preloaded into parvel-tex by parvel_tex_test.py to make its writing meet
// what some machines and some moments do, chosen by PARVEL_SHIM:
//   kill-write   the process is killed (SIGKILL) at its second write to a
//                file, half-way through the output;
//   kill-fsync   killed at its first fsync, the output written but not
//                yet named;
//   no-tmpfile   the file system has no unnamed files (O_TMPFILE gives
//                EOPNOTSUPP);
//   no-flink     linkat cannot name an unnamed file by AT_EMPTY_PATH (as
//                for users without CAP_DAC_READ_SEARCH on older kernels);
//   no-link      nor through /proc (none mounted);
//   full         every write to a file fails with ENOSPC;
//   no-tmpfile-full  both of these.
// PARVEL_SHIM_LOG names a file that gets one line per fsync, linkat and
// renameat, in the order called.

#include <cerrno>
#include <csignal>
#include <cstdarg>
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

bool mode(const char *what) {
    const char *value = std::getenv("PARVEL_SHIM");
    return value != nullptr && std::strstr(value, what) != nullptr;
}

void log_call(const char *call) {
    const char *name = std::getenv("PARVEL_SHIM_LOG");
    if (name == nullptr)
        return;
    static auto open_function = real<int (*)(const char *, int, ...)>("open");
    int fd = open_function(name, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    static auto write_function = real<ssize_t (*)(int, const void *, size_t)>("write");
    ssize_t ignored = write_function(fd, call, std::strlen(call));
    (void)ignored;
    close(fd);
}

int shimmed_openat(int (*function)(int, const char *, int, ...), int folder, const char *name,
                   int flags, mode_t permissions) {
    if ((flags & O_TMPFILE) == O_TMPFILE && mode("no-tmpfile")) {
        errno = EOPNOTSUPP;
        return -1;
    }
    return function(folder, name, flags, permissions);
}

} // namespace

// The mode argument, which openat takes only with O_CREAT or O_TMPFILE.
static mode_t permissions_of(int flags, va_list list) {
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE
               ? static_cast<mode_t>(va_arg(list, int))
               : 0;
}

extern "C" int openat(int folder, const char *name, int flags, ...) {
    static auto function = real<int (*)(int, const char *, int, ...)>("openat");
    va_list list;
    va_start(list, flags);
    mode_t permissions = permissions_of(flags, list);
    va_end(list);
    return shimmed_openat(function, folder, name, flags, permissions);
}

extern "C" int openat64(int folder, const char *name, int flags, ...) {
    static auto function = real<int (*)(int, const char *, int, ...)>("openat64");
    va_list list;
    va_start(list, flags);
    mode_t permissions = permissions_of(flags, list);
    va_end(list);
    return shimmed_openat(function, folder, name, flags, permissions);
}

extern "C" ssize_t write(int fd, const void *data, size_t length) {
    static auto function = real<ssize_t (*)(int, const void *, size_t)>("write");
    static int calls = 0;
    if (fd > STDERR_FILENO) {
        if (mode("full")) {
            errno = ENOSPC;
            return -1;
        }
        if (mode("kill-write") && ++calls == 2)
            kill(getpid(), SIGKILL);
    }
    return function(fd, data, length);
}

extern "C" int fsync(int fd) {
    static auto function = real<int (*)(int)>("fsync");
    log_call("fsync\n");
    if (mode("kill-fsync"))
        kill(getpid(), SIGKILL);
    return function(fd);
}

extern "C" int linkat(int from_folder, const char *from, int to_folder, const char *to, int flags) {
    static auto function = real<int (*)(int, const char *, int, const char *, int)>("linkat");
    log_call((flags & AT_EMPTY_PATH) != 0 ? "linkat fd\n" : "linkat proc\n");
    if (((flags & AT_EMPTY_PATH) != 0 && (mode("no-flink") || mode("no-link"))) ||
        (std::strncmp(from, "/proc/", 6) == 0 && mode("no-link"))) {
        errno = ENOENT;
        return -1;
    }
    return function(from_folder, from, to_folder, to, flags);
}

extern "C" int renameat(int from_folder, const char *from, int to_folder, const char *to) {
    static auto function = real<int (*)(int, const char *, int, const char *)>("renameat");
    log_call("renameat\n");
    return function(from_folder, from, to_folder, to);
}
