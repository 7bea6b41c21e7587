// SPDX-License-Identifier: MIT
// One chart file converted into one LaTeX file, as `parvel [-n] < CHART >
// OUTPUT` would, behind a first line that names the chart's MD5 sum. The
// chart is read once, whole, and the bytes hashed are the bytes converted.
// Files are opened under the rules TeX applies to its own (openin_any,
// openout_any, read by kpathsea), regular files only and of bounded size,
// and OUTPUT is never written through a link: the result goes to an
// unnamed file in OUTPUT's folder (or, where the file system has none, a
// temporary file created exclusively there), synced, and is renamed into
// place only once it is complete. Every failure leaves the reason in
// failure_reason and the files as they were, so that a batch goes on.

#include "marks.h"
#include "reader.h"
#include "scanner.h"
#include "tex.h"
#include "writer.h"

#include <kpathsea/kpathsea.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

size_t size_limit = default_size_limit;
const char *added_keywords = nullptr;
const char *removed_keywords = nullptr;
char failure_reason[1024];
char failure_detail[512];

bool failed(const char *format, ...) {
    va_list list;
    va_start(list, format);
    std::vsnprintf(failure_reason, sizeof failure_reason, format, list);
    va_end(list);
    failure_detail[0] = '\0';
    return false;
}

namespace {

// The file being written, while a conversion runs.
struct output_state {
    const char *name = nullptr;        // OUTPUT as given
    const char *base = nullptr;        // its last component
    int folder = -1;                   // its folder, opened without following links
    int fd = -1;                       // the file written
    char temporary[NAME_MAX + 1] = ""; // a name of that file in `folder`, while it has one
    size_t bytes = 0;                  // written so far, the first line included
    size_t line_length = 0;            // bytes of the line being written
    long long line = 0;                // the chart's line being written (0: the first line)
    const char *chart = nullptr;       // for messages
    bool failed = false;               // a write failed or a limit was passed: the rest is dropped
};

output_state out;

// The rule TeX applies to its own files: kpathsea's variable, "p" (no
// absolute name, no "..", no dot file) for writing by default.
bool refuse(const char *action, const char *name, const char *variable, const char *fallback) {
    const char *value = kpse_var_value(variable);
    return failed("refuses to %s %s, as TeX would (%s = %s)", action, name, variable,
                  value != nullptr ? value : fallback);
}

const char *kind_of_file(mode_t mode) {
    if (S_ISDIR(mode))
        return "a folder";
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISCHR(mode))
        return "a character device";
    if (S_ISBLK(mode))
        return "a block device";
    if (S_ISSOCK(mode))
        return "a socket";
    return "of an unknown kind";
}

bool ends_with(const char *text, const char *end) {
    size_t n = std::strlen(text), m = std::strlen(end);
    return n >= m && std::strcmp(text + n - m, end) == 0;
}

// A write error as users know it.
const char *write_error(int error) {
    if (error == ENOSPC)
        return "No space left on device (the disk is full)";
    if (error == EDQUOT)
        return "Disk quota exceeded (the disk is full for this user)";
    return std::strerror(error);
}

void close_output() {
    remove_temporary();
    if (out.fd >= 0)
        close(out.fd);
    if (out.folder >= 0)
        close(out.folder);
    out.fd = -1;
    out.folder = -1;
}

// Opens OUTPUT's folder one component at a time, none of them a link, and
// makes its last component when it is missing.
bool open_folder() {
    const char *slash = std::strrchr(out.name, '/');
    out.base = slash == nullptr ? out.name : slash + 1;
    static char folder[PATH_MAX];
    size_t length = slash == nullptr ? 0 : static_cast<size_t>(slash - out.name);
    if (length >= sizeof folder)
        return failed("cannot open the folder of %s: %s", out.name, std::strerror(ENAMETOOLONG));
    std::memcpy(folder, out.name, length);
    folder[length] = '\0';
    int fd = open(folder[0] == '/' ? "/" : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return failed("cannot open the folder of %s: %s", out.name, std::strerror(errno));
    size_t start = 0;
    while (start < length) {
        size_t end = start;
        while (end < length && folder[end] != '/')
            end++;
        bool last = end == length;
        folder[end] = '\0'; // the component, from `start`; `folder` the path up to it
        const char *part = folder + start;
        start = end + 1;
        if (part[0] == '\0' || std::strcmp(part, ".") == 0) {
            if (!last)
                folder[end] = '/';
            continue;
        }
        int next = openat(fd, part, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0 && errno == ENOENT && last) {
            if (mkdirat(fd, part, 0777) != 0 && errno != EEXIST) {
                int error = errno;
                close(fd);
                return failed("cannot make the folder %s for %s: %s", folder, out.name,
                              std::strerror(error));
            }
            next = openat(fd, part, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        }
        if (next < 0) {
            // O_NOFOLLOW on a link gives ELOOP, or ENOTDIR with O_DIRECTORY.
            int error = errno;
            struct stat st;
            bool found = fstatat(fd, part, &st, AT_SYMLINK_NOFOLLOW) == 0;
            close(fd);
            if (found && S_ISLNK(st.st_mode))
                return failed("refuses a folder that is a link: %s", folder);
            if (found && !S_ISDIR(st.st_mode))
                return failed("cannot write %s: %s is no folder but %s", out.name, folder,
                              S_ISREG(st.st_mode) ? "a file" : kind_of_file(st.st_mode));
            if (error == ENOENT)
                return failed("cannot write %s: the folder %s is missing (only the last "
                              "folder of the name is made)",
                              out.name, folder);
            return failed("cannot open the folder %s for %s: %s", folder, out.name,
                          std::strerror(error));
        }
        if (!last)
            folder[end] = '/';
        close(fd);
        fd = next;
    }
    out.folder = fd;
    return true;
}

// What stands at OUTPUT already may be replaced only where TeX's \openout
// would write it: not a folder, not a file the user may not write. A link
// is replaced by the file, its target left alone.
bool may_replace() {
    struct stat st;
    if (fstatat(out.folder, out.base, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? true
                               : failed("cannot write %s: %s", out.name, std::strerror(errno));
    if (S_ISLNK(st.st_mode))
        return true;
    if (S_ISDIR(st.st_mode))
        return failed("cannot write %s: a folder of that name stands in its place", out.name);
    if (faccessat(out.folder, out.base, W_OK, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == EACCES || errno == EPERM)
            return failed("refuses to replace %s: it is read-only, and TeX would not write it",
                          out.name);
        return failed("cannot write %s: %s", out.name, std::strerror(errno));
    }
    return true;
}

bool creation_failed(int error) {
    if (error == EACCES || error == EPERM || error == EROFS)
        return failed("cannot write %s: its folder is read-only (%s)", out.name,
                      std::strerror(error));
    return failed("cannot create a file beside %s: %s", out.name, write_error(error));
}

// Gives the file a temporary name in its folder: `unnamed` links the
// unnamed file to it, else the file is created there exclusively.
bool name_temporary(bool unnamed) {
    int stem = static_cast<int>(std::strlen(out.base)) - 4;
    char proc[64];
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", out.fd);
    for (int attempt = 0; attempt < 100; attempt++) {
        int n = std::snprintf(out.temporary, sizeof out.temporary, "%.*s.tmp%ld-%d", stem, out.base,
                              static_cast<long>(getpid()), attempt);
        if (n < 0 || static_cast<size_t>(n) >= sizeof out.temporary) {
            out.temporary[0] = '\0';
            return failed("cannot create a temporary file beside %s: %s", out.name,
                          std::strerror(ENAMETOOLONG));
        }
        bool made;
        if (unnamed) {
            // AT_EMPTY_PATH needs a capability most users lack; /proc
            // names the same file to everyone.
            made = linkat(out.fd, "", out.folder, out.temporary, AT_EMPTY_PATH) == 0;
            if (!made && errno != EEXIST)
                made = linkat(AT_FDCWD, proc, out.folder, out.temporary, AT_SYMLINK_FOLLOW) == 0;
        } else {
            out.fd = openat(out.folder, out.temporary,
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
            made = out.fd >= 0;
        }
        if (made)
            return true;
        if (errno != EEXIST)
            break;
    }
    int error = errno;
    out.temporary[0] = '\0';
    if (unnamed)
        return failed("cannot name its file beside %s: %s", out.name, std::strerror(error));
    return creation_failed(error);
}

void write_all(const char *data, size_t length) {
    while (length > 0) {
        ssize_t n = write(out.fd, data, length);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            out.failed = true;
            failed("cannot write %s: %s", out.name, write_error(errno));
            return;
        }
        data += n;
        length -= static_cast<size_t>(n);
    }
}

// The writer's sink: the output checked against what TeX can read, then
// written. After a failure the rest of the chart is converted but dropped.
void write_checked(const char *data, size_t length) {
    if (out.failed)
        return;
    if (length > size_limit - out.bytes) {
        out.failed = true;
        failed("%s converts to more than %zu bytes, the limit (-b)", out.chart, size_limit);
        return;
    }
    out.bytes += length;
    const char *end = data + length;
    for (const char *at = data; at < end;) {
        const char *feed = static_cast<const char *>(std::memchr(at, '\n', end - at));
        size_t part = static_cast<size_t>((feed != nullptr ? feed : end) - at);
        out.line_length += part;
        if (out.line_length > longest_line) {
            out.failed = true;
            failed("line %lld of %s converts to more than %zu bytes, longer than TeX can read",
                   out.line, out.chart, longest_line);
            return;
        }
        if (feed == nullptr)
            break;
        out.line_length = 0;
        out.line++;
        at = feed + 1;
    }
    write_all(data, length);
}

// XeTeX writes a tab as "^^I"; the package has it write "^" as "^^5e", so
// that every "^^" in the file starts one of the two. Decoded in place.
size_t decode_xetex(char *text, size_t length) {
    size_t to = 0;
    for (size_t i = 0; i < length; i++) {
        if (length - i >= 3 && std::memcmp(text + i, "^^I", 3) == 0) {
            text[to++] = '\t';
            i += 2;
        } else if (length - i >= 4 && std::memcmp(text + i, "^^5e", 4) == 0) {
            text[to++] = '^';
            i += 3;
        } else {
            text[to++] = text[i];
        }
    }
    return to;
}

// The first line, then parvel's bytes for the chart, into out.fd; with
// -d the drawing data, which has a first line of its own.
bool write_conversion(const chart_job &job, const char *sum, const char *text, size_t length) {
    out.bytes = 0;
    out.line_length = 0;
    out.line = 0;
    out.failed = false;
    if (job.draw) {
        char detail[sizeof failure_detail];
        if (draw_chart(text, length, job.chart, sum, write_checked, detail, sizeof detail) != 0) {
            failed("%s cannot be drawn", job.chart);
            std::memcpy(failure_detail, detail, sizeof detail);
            return false;
        }
        return !out.failed;
    }
    if (job.package) {
        // Format 3: parvel's bytes and the marks; the keyword lists change
        // the bytes too, so they stand in the first line as given.
        char header[64];
        int n = std::snprintf(header, sizeof header, "%% parvel-tex 3 %s%s%s", sum,
                              job.numbered ? " -n" : "", job.no_runs ? " -w" : "");
        write_checked(header, static_cast<size_t>(n));
        for (const char *list : {added_keywords, removed_keywords}) {
            if (list == nullptr)
                continue;
            write_checked(list == added_keywords ? " -k " : " -K ", 4);
            write_checked(list, std::strlen(list));
        }
        write_checked("\n", 1);
    } else {
        char header[64];
        int n = std::snprintf(header, sizeof header, "%% parvel-tex 2 %s%s\n", sum,
                              job.numbered ? " -n" : "");
        write_checked(header, static_cast<size_t>(n));
    }
    writer = writer_state{};
    if (job.numbered)
        number_lines();
    start_output(write_checked);
    if (job.package) {
        start_marks(!job.no_runs);
        package_scan_memory(text, length);
    } else {
        batch_scan_memory(text, length);
    }
    flush_output();
    return !out.failed;
}

// Writes the conversion, syncs it and renames it to OUTPUT. The unnamed
// file gets its name only once it is complete and synced; where there is
// none, or it cannot be named, a named temporary file takes its place.
bool write_output(const chart_job &job, const char *sum, const char *text, size_t length) {
    bool unnamed = true;
    out.fd = openat(out.folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (out.fd < 0) {
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
            return creation_failed(errno);
        unnamed = false;
        if (!name_temporary(false))
            return false;
    }
    if (!write_conversion(job, sum, text, length))
        return false;
    if (fsync(out.fd) != 0)
        return failed("cannot write %s: %s", out.name, write_error(errno));
    if (unnamed && !name_temporary(true)) {
        // No /proc and no capability: the same bytes once more, by name.
        close(out.fd);
        out.fd = -1;
        if (!name_temporary(false) || !write_conversion(job, sum, text, length))
            return false;
        if (fsync(out.fd) != 0)
            return failed("cannot write %s: %s", out.name, write_error(errno));
    }
    if (close(out.fd) != 0) {
        out.fd = -1;
        return failed("cannot write %s: %s", out.name, write_error(errno));
    }
    out.fd = -1;
    if (renameat(out.folder, out.temporary, out.folder, out.base) != 0)
        return failed("cannot rename its temporary file to %s: %s", out.name, std::strerror(errno));
    out.temporary[0] = '\0';
    // The rename itself reaches the disk; a file system that cannot sync a
    // folder says EINVAL.
    if (fsync(out.folder) != 0 && errno != EINVAL)
        return failed("cannot write %s (its folder could not be synced): %s", out.name,
                      std::strerror(errno));
    return true;
}

bool print_md5(const char *chart, const char *sum) {
    char line[34];
    std::memcpy(line, sum, 32);
    line[32] = '\n';
    if (std::fwrite(line, 1, 33, stdout) != 33 || std::fflush(stdout) != 0)
        return failed("cannot write the MD5 sum of %s: %s", chart, std::strerror(errno));
    return true;
}

bool same_sum(const char *given, const char *sum) {
    for (int i = 0; i < 32; i++) {
        char c = given[i];
        if (c >= 'A' && c <= 'F')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != sum[i])
            return false;
    }
    return given[32] == '\0';
}

bool convert_read_chart(const chart_job &job, char *text, size_t length) {
    char sum[33];
    md5_hex(reinterpret_cast<unsigned char *>(text), length, sum);
    if (job.sum != nullptr && !same_sum(job.sum, sum))
        return failed("%s changed while it was being converted (MD5 %s when TeX read it, %s "
                      "now): run TeX again",
                      job.chart, job.sum, sum);
    if (job.output == nullptr)
        return print_md5(job.chart, sum);
    out.name = job.output;
    out.chart = job.chart;
    if (!open_folder() || !may_replace())
        return false;
    if (job.from_xetex)
        length = decode_xetex(text, length);
    return write_output(job, sum, text, length);
}

} // namespace

bool may_read(const char *name) {
    return kpathsea_in_name_ok_silent(kpse_def, name) || refuse("read", name, "openin_any", "a");
}

bool may_write(const char *name) {
    return kpathsea_out_name_ok_silent(kpse_def, name) || refuse("write", name, "openout_any", "p");
}

void remove_temporary() {
    if (out.temporary[0] != '\0')
        unlinkat(out.folder, out.temporary, 0);
    out.temporary[0] = '\0';
}

bool read_regular_file(const char *name, char **data, size_t *length) {
    // O_NONBLOCK: a FIFO opens at once, with no writer, and is refused.
    int fd = open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return failed("cannot open %s: %s", name, std::strerror(errno));
    struct stat st;
    if (fstat(fd, &st) != 0) {
        int error = errno;
        close(fd);
        return failed("cannot read %s: %s", name, std::strerror(error));
    }
    if (!S_ISREG(st.st_mode)) {
        close(fd);
        return failed("cannot read %s: it is %s, not a regular file", name,
                      kind_of_file(st.st_mode));
    }
    if (static_cast<unsigned long long>(st.st_size) > size_limit) {
        close(fd);
        return failed("%s is too large: %lld bytes, more than the limit of %zu (-b)", name,
                      static_cast<long long>(st.st_size), size_limit);
    }
    // One byte past the limit tells a file that grew since fstat.
    size_t room = static_cast<size_t>(st.st_size) + 1, size = 0;
    char *text = static_cast<char *>(std::malloc(room));
    for (;;) {
        if (text == nullptr) {
            close(fd);
            return failed("has no memory to read %s", name);
        }
        ssize_t n = read(fd, text + size, room - size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            int error = errno;
            close(fd);
            std::free(text);
            return failed("cannot read %s: %s", name, std::strerror(error));
        }
        size += static_cast<size_t>(n);
        if (size > size_limit) {
            close(fd);
            std::free(text);
            return failed("%s is too large: more than the limit of %zu bytes (-b)", name,
                          size_limit);
        }
        if (n == 0)
            break;
        if (size == room) {
            room = room > size_limit / 2 ? size_limit + 1 : room * 2;
            char *larger = static_cast<char *>(std::realloc(text, room));
            if (larger == nullptr)
                std::free(text);
            text = larger;
        }
    }
    close(fd);
    *data = text;
    *length = size;
    return true;
}

namespace {

bool has_sum(const char *text, size_t length, const char *sum) {
    char hex[33];
    md5_hex(reinterpret_cast<const unsigned char *>(text), length, hex);
    return same_sum(sum, hex);
}

// TeX run with -output-directory (as latexmk -outdir and -auxdir run it)
// writes its files there, parvelmsc's and \parvelinline's charts among
// them, and reads a relative name there first; latexmk names that folder
// in TEXMFOUTPUT, which shell escape passes on. A relative chart is
// looked for there too; where both exist, the one of the sum TeX took
// (-s) is converted, the file TeX hashed.
bool read_chart(chart_job *job, char **text, size_t *length) {
    static char elsewhere[PATH_MAX];
    const char *folder = std::getenv("TEXMFOUTPUT");
    bool here = read_regular_file(job->chart, text, length);
    bool missing = !here && std::strstr(failure_reason, std::strerror(ENOENT)) != nullptr;
    if (job->chart[0] == '/' || folder == nullptr || folder[0] == '\0') {
        if (missing && job->chart[0] != '/' && job->output != nullptr) {
            size_t end = std::strlen(failure_reason);
            std::snprintf(failure_reason + end, sizeof failure_reason - end,
                          "; where TeX runs with -output-directory, name that folder in "
                          "TEXMFOUTPUT too (latexmk -outdir does)");
        }
        return here;
    }
    if (here && (job->sum == nullptr || has_sum(*text, *length, job->sum)))
        return true;
    int n = std::snprintf(elsewhere, sizeof elsewhere, "%s/%s", folder, job->chart);
    if (n < 0 || static_cast<size_t>(n) >= sizeof elsewhere ||
        !kpathsea_in_name_ok_silent(kpse_def, elsewhere))
        return here;
    char reason[sizeof failure_reason];
    std::memcpy(reason, failure_reason, sizeof reason);
    char *other;
    size_t other_length;
    if (!read_regular_file(elsewhere, &other, &other_length)) {
        std::memcpy(failure_reason, reason, sizeof reason);
        return here;
    }
    if (here && !has_sum(other, other_length, job->sum)) {
        std::free(other);
        return true; // neither has the sum: the chart itself, which -s refuses
    }
    if (here)
        std::free(*text);
    *text = other;
    *length = other_length;
    job->chart = elsewhere;
    return true;
}

bool beside_tex(const char *chart) {
    static char name[PATH_MAX];
    int n = std::snprintf(name, sizeof name, "%s.tex", chart);
    return n > 0 && static_cast<size_t>(n) < sizeof name && access(name, F_OK) == 0;
}

} // namespace

bool convert_chart(const chart_job &job) {
    if (job.output != nullptr) {
        const char *slash = std::strrchr(job.output, '/');
        const char *base = slash == nullptr ? job.output : slash + 1;
        if (std::strlen(base) <= 4 || !ends_with(base, ".tex"))
            return failed("refuses to write %s: the name must end in .tex", job.output);
    }
    if (!may_read(job.chart) || (job.output != nullptr && !may_write(job.output)))
        return false;
    char *text;
    size_t length;
    chart_job found = job;
    if (!read_chart(&found, &text, &length))
        return false;
    // TeX's sum was of CHART.tex where that file is there.
    if (job.exact && !ends_with(found.chart, ".tex") && beside_tex(found.chart)) {
        std::free(text);
        return failed("%s.tex lies beside %s, and TeX reads it in its place", found.chart,
                      found.chart);
    }
    bool done = convert_read_chart(found, text, length);
    std::free(text);
    close_output();
    return done;
}
