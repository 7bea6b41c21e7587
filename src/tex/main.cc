// SPDX-License-Identifier: MIT
// parvel-tex: converts one chart file into one LaTeX file, for TeX's shell
// escape (the package's \parvelchart and parvelmsc). It converts as
// `parvel [-n] < CHART > OUTPUT` would, but opens the files itself, under
// the rules TeX applies to its own files (openin_any, openout_any, read by
// kpathsea), and never writes through a link: the result goes to a
// temporary file created exclusively in OUTPUT's folder and is renamed
// into place only once it is complete.

#include "scanner.h"
#include "writer.h"

#include <kpathsea/kpathsea.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char usage[] = "usage: parvel-tex [-n] [-x] CHART OUTPUT.tex\n"
                     "       parvel-tex -m CHART\n";

struct run_state {
    const char *chart = nullptr;
    const char *output = nullptr;
    bool numbered = false;
    bool from_xetex = false;           // CHART was written by XeTeX: decode ^^I and ^^5e
    bool md5 = false;                  // print CHART's MD5 sum, convert nothing
    int folder = -1;                   // OUTPUT's folder, opened without following links
    const char *base = nullptr;        // OUTPUT's last component
    char temporary[NAME_MAX + 1] = ""; // the temporary file in `folder`, while it exists
    int out = -1;
};

run_state run;

[[noreturn]] void fail(const char *what, const char *name, int error) {
    if (error != 0)
        std::fprintf(stderr, "parvel-tex: %s %s: %s\n", what, name, std::strerror(error));
    else
        std::fprintf(stderr, "parvel-tex: %s %s\n", what, name);
    std::exit(1);
}

// The rule TeX applies to its own files: kpathsea's variable, "p" (no
// absolute name, no "..", no dot file) for writing by default.
[[noreturn]] void refuse(const char *action, const char *name, const char *variable,
                         const char *fallback) {
    const char *value = kpse_var_value(variable);
    std::fprintf(stderr, "parvel-tex: refuses to %s %s, as TeX would (%s = %s)\n", action, name,
                 variable, value != nullptr ? value : fallback);
    std::exit(1);
}

// Runs at every exit, the scanner's fatal errors included: an incomplete
// result never stays behind.
void remove_temporary() {
    if (run.temporary[0] != '\0')
        unlinkat(run.folder, run.temporary, 0);
}

void read_arguments(int argc, char **argv) {
    const char *names[2];
    int count = 0;
    for (int i = 1; i < argc; i++) {
        const char *arg = argv[i];
        if (std::strcmp(arg, "-n") == 0) {
            run.numbered = true;
        } else if (std::strcmp(arg, "-x") == 0) {
            run.from_xetex = true;
        } else if (std::strcmp(arg, "-m") == 0) {
            run.md5 = true;
        } else if (arg[0] == '-') {
            std::fprintf(stderr,
                         "parvel-tex: unknown option %s (a file name starting with "
                         "\"-\" is written ./%s)\n%s",
                         arg, arg, usage);
            std::exit(2);
        } else if (count < 2) {
            names[count++] = arg;
        } else {
            std::fprintf(stderr, "parvel-tex: too many arguments\n%s", usage);
            std::exit(2);
        }
    }
    bool md5_only = run.md5 && !run.numbered && !run.from_xetex;
    if (run.md5 ? !md5_only || count != 1 : count != 2) {
        std::fprintf(stderr, "%s", usage);
        std::exit(2);
    }
    run.chart = names[0];
    run.output = run.md5 ? nullptr : names[1];
}

bool ends_with(const char *text, const char *end) {
    size_t n = std::strlen(text), m = std::strlen(end);
    return n >= m && std::strcmp(text + n - m, end) == 0;
}

// Opens OUTPUT's folder one component at a time, none of them a link, and
// makes its last component when it is missing.
void open_folder() {
    const char *slash = std::strrchr(run.output, '/');
    run.base = slash == nullptr ? run.output : slash + 1;
    if (std::strlen(run.base) <= 4 || !ends_with(run.base, ".tex"))
        fail("refuses to write (the name must end in .tex):", run.output, 0);
    static char folder[PATH_MAX];
    size_t length = slash == nullptr ? 0 : static_cast<size_t>(slash - run.output);
    if (length >= sizeof folder)
        fail("cannot open the folder of", run.output, ENAMETOOLONG);
    std::memcpy(folder, run.output, length);
    folder[length] = '\0';
    int fd = open(folder[0] == '/' ? "/" : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        fail("cannot open the folder of", run.output, errno);
    size_t start = 0;
    while (start < length) {
        size_t end = start;
        while (end < length && folder[end] != '/')
            end++;
        bool last = end == length;
        folder[end] = '\0'; // the component, from `start`
        const char *part = folder + start;
        start = end + 1;
        if (part[0] == '\0' || std::strcmp(part, ".") == 0) {
            if (!last)
                folder[end] = '/';
            continue;
        }
        int next = openat(fd, part, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0 && errno == ENOENT && last) {
            if (mkdirat(fd, part, 0777) != 0 && errno != EEXIST)
                fail("cannot make the folder of", run.output, errno);
            next = openat(fd, part, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        }
        if (next < 0) {
            // O_NOFOLLOW on a link gives ELOOP, or ENOTDIR with O_DIRECTORY.
            int error = errno;
            struct stat st;
            if (fstatat(fd, part, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
                fail("refuses a folder that is a link:", folder, 0);
            fail("cannot open the folder of", run.output, error);
        }
        if (!last)
            folder[end] = '/';
        close(fd);
        fd = next;
    }
    run.folder = fd;
}

void create_temporary() {
    int stem = static_cast<int>(std::strlen(run.base)) - 4;
    for (int attempt = 0; attempt < 100; attempt++) {
        int n = std::snprintf(run.temporary, sizeof run.temporary, "%.*s.tmp%ld-%d", stem, run.base,
                              static_cast<long>(getpid()), attempt);
        if (n < 0 || static_cast<size_t>(n) >= sizeof run.temporary) {
            run.temporary[0] = '\0';
            fail("cannot create a temporary file beside", run.output, ENAMETOOLONG);
        }
        run.out = openat(run.folder, run.temporary,
                         O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (run.out >= 0)
            return;
        if (errno != EEXIST)
            break;
    }
    int error = errno;
    run.temporary[0] = '\0';
    fail("cannot create a temporary file beside", run.output, error);
}

void write_out(const char *data, size_t length) {
    while (length > 0) {
        ssize_t n = write(run.out, data, length);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail("cannot write", run.output, errno);
        }
        data += n;
        length -= static_cast<size_t>(n);
    }
}

// XeTeX writes a tab as "^^I"; the package has it write "^" as "^^5e", so
// that every "^^" in the file starts one of the two. Decoded in place.
size_t decode_xetex(char *text, size_t length) {
    size_t out = 0;
    for (size_t i = 0; i < length; i++) {
        if (length - i >= 3 && std::memcmp(text + i, "^^I", 3) == 0) {
            text[out++] = '\t';
            i += 2;
        } else if (length - i >= 4 && std::memcmp(text + i, "^^5e", 4) == 0) {
            text[out++] = '^';
            i += 3;
        } else {
            text[out++] = text[i];
        }
    }
    return out;
}

// The whole file; *length is set to its size.
char *read_all(int fd, size_t *length) {
    size_t size = 0, room = 1 << 16;
    char *text = static_cast<char *>(std::malloc(room));
    for (;;) {
        if (text == nullptr)
            fail("has no memory to read", run.chart, ENOMEM);
        ssize_t n = read(fd, text + size, room - size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            fail("cannot read", run.chart, errno);
        if (n == 0) {
            *length = size;
            return text;
        }
        size += static_cast<size_t>(n);
        if (size == room) {
            room *= 2;
            text = static_cast<char *>(std::realloc(text, room));
        }
    }
}

// MD5 (RFC 1321), for the package: TeX cannot hash a chart NAME when
// NAME.tex lies beside it, since TeX's every look-up of NAME finds that.
// hex: 33 bytes, the 32 digits and a NUL.
void md5_hex(const unsigned char *data, size_t length, char *hex) {
    static const uint32_t k[64] = {
        0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613,
        0xfd469501, 0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193,
        0xa679438e, 0x49b40821, 0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d,
        0x02441453, 0xd8a1e681, 0xe7d3fbc8, 0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed,
        0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a, 0xfffa3942, 0x8771f681, 0x6d9d6122,
        0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70, 0x289b7ec6, 0xeaa127fa,
        0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665, 0xf4292244,
        0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
        0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb,
        0xeb86d391};
    static const int r[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                              5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                              4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                              6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};
    // The last one or two blocks: the rest of the data, 0x80, zeros and
    // the length in bits.
    unsigned char tail[128] = {};
    size_t whole = length - length % 64;
    size_t rest = length - whole;
    std::memcpy(tail, data + whole, rest);
    tail[rest] = 0x80;
    size_t tail_size = rest < 56 ? 64 : 128;
    uint64_t bits = static_cast<uint64_t>(length) * 8;
    for (int i = 0; i < 8; i++)
        tail[tail_size - 8 + i] = static_cast<unsigned char>(bits >> (8 * i));
    uint32_t h[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
    for (size_t block = 0; block < whole + tail_size; block += 64) {
        const unsigned char *in = block < whole ? data + block : tail + (block - whole);
        uint32_t w[16];
        for (int i = 0; i < 16; i++) {
            const unsigned char *p = in + 4 * i;
            w[i] = p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
        }
        uint32_t a = h[0], b = h[1], c = h[2], d = h[3];
        for (int i = 0; i < 64; i++) {
            uint32_t f;
            int g;
            if (i < 16) {
                f = (b & c) | (~b & d);
                g = i;
            } else if (i < 32) {
                f = (d & b) | (~d & c);
                g = (5 * i + 1) % 16;
            } else if (i < 48) {
                f = b ^ c ^ d;
                g = (3 * i + 5) % 16;
            } else {
                f = c ^ (b | ~d);
                g = (7 * i) % 16;
            }
            uint32_t t = d;
            d = c;
            c = b;
            uint32_t x = a + f + k[i] + w[g];
            b = b + (x << r[i] | x >> (32 - r[i]));
            a = t;
        }
        h[0] += a;
        h[1] += b;
        h[2] += c;
        h[3] += d;
    }
    const char digits[] = "0123456789abcdef";
    for (int j = 0; j < 4; j++)
        for (int i = 0; i < 4; i++) {
            unsigned byte = (h[j] >> (8 * i)) & 0xff;
            *hex++ = digits[byte >> 4];
            *hex++ = digits[byte & 15];
        }
    *hex = '\0';
}

// The MD5 sum OUTPUT's name carries (the package names a cache file by the
// sum TeX took of the chart: <32 hex digits>.tex or <...>-n.tex); null
// for another name.
const char *sum_in_output(char *sum) {
    const char *slash = std::strrchr(run.output, '/');
    const char *base = slash != nullptr ? slash + 1 : run.output;
    size_t digits = std::strspn(base, "0123456789abcdef");
    if (digits != 32 ||
        (std::strcmp(base + 32, ".tex") != 0 && std::strcmp(base + 32, "-n.tex") != 0))
        return nullptr;
    std::memcpy(sum, base, 32);
    sum[32] = '\0';
    return sum;
}

bool has_sum(int fd, const char *sum) {
    size_t length;
    char *text = read_all(fd, &length);
    char hex[33];
    md5_hex(reinterpret_cast<unsigned char *>(text), length, hex);
    std::free(text);
    return lseek(fd, 0, SEEK_SET) == 0 && std::strcmp(hex, sum) == 0;
}

// TeX run with -output-directory (as latexmk -outdir and -auxdir run it)
// writes its files there, parvelmsc's and \parvelinline's charts among
// them, and reads a relative name there first; latexmk names that folder
// in TEXMFOUTPUT, which TeX's shell escape passes on. A relative CHART is
// looked for there too; where both exist, the one whose sum OUTPUT's name
// carries is converted, the file TeX hashed.
char elsewhere[PATH_MAX];

int open_chart() {
    int fd = open(run.chart, O_RDONLY | O_CLOEXEC);
    const char *folder = std::getenv("TEXMFOUTPUT");
    if (run.chart[0] == '/' || folder == nullptr || folder[0] == '\0')
        return fd;
    int n = std::snprintf(elsewhere, sizeof elsewhere, "%s/%s", folder, run.chart);
    if (n < 0 || static_cast<size_t>(n) >= sizeof elsewhere ||
        !kpathsea_in_name_ok_silent(kpse_def, elsewhere))
        return fd;
    int other = open(elsewhere, O_RDONLY | O_CLOEXEC);
    if (other < 0)
        return fd;
    char sum[33];
    if (fd >= 0 && (run.output == nullptr || sum_in_output(sum) == nullptr || has_sum(fd, sum) ||
                    !has_sum(other, sum))) {
        close(other);
        return fd;
    }
    if (fd >= 0)
        close(fd);
    run.chart = elsewhere;
    return other;
}

int print_md5(int chart) {
    size_t length;
    char *text = read_all(chart, &length);
    char line[34];
    md5_hex(reinterpret_cast<unsigned char *>(text), length, line);
    std::free(text);
    line[32] = '\n';
    if (std::fwrite(line, 1, 33, stdout) != 33 || std::fflush(stdout) != 0)
        fail("cannot write the MD5 sum of", run.chart, errno);
    return 0;
}

int convert(int chart) {
    if (run.numbered)
        number_lines();
    start_output(write_out);
    int status;
    if (run.from_xetex) {
        size_t length;
        char *text = read_all(chart, &length);
        length = decode_xetex(text, length);
        if (length > INT_MAX)
            fail("is too large to decode:", run.chart, 0);
        status = batch_scan_memory(text, length);
        std::free(text);
    } else {
        // The scanner reads standard input, which from here on is the chart:
        // what parvel's own process was given stays unread.
        if (dup2(chart, STDIN_FILENO) < 0)
            fail("cannot read", run.chart, errno);
        status = batch_lex();
    }
    flush_output();
    return status;
}

} // namespace

int main(int argc, char **argv) {
    read_arguments(argc, argv);
    // parvel-tex never searches for files; kpathsea would read TeX's whole
    // file database (ls-R) on its first look-up of a variable, many times
    // the cost of a conversion.
    setenv("TEXMFDBS", "{}", 1);
    kpse_set_program_name(argv[0], "parvel-tex");
    if (!kpathsea_in_name_ok_silent(kpse_def, run.chart))
        refuse("read", run.chart, "openin_any", "a");
    if (!run.md5 && !kpathsea_out_name_ok_silent(kpse_def, run.output))
        refuse("write", run.output, "openout_any", "p");
    int chart = open_chart();
    if (chart < 0) {
        int error = errno;
        const char *folder = std::getenv("TEXMFOUTPUT");
        if (error == ENOENT && run.chart[0] != '/' && (folder == nullptr || folder[0] == '\0')) {
            // TeX hashed the chart before it ran parvel-tex: it found the
            // file, in its output folder.
            std::fprintf(stderr,
                         "parvel-tex: cannot open %s: %s\n"
                         "parvel-tex: where TeX runs with -output-directory, name that folder in "
                         "TEXMFOUTPUT too (latexmk -outdir does)\n",
                         run.chart, std::strerror(error));
            std::exit(1);
        }
        fail("cannot open", run.chart, error);
    }
    if (run.md5)
        return print_md5(chart);
    // A folder opens, and only the scanner's first read would fail, with
    // a message that names no file.
    struct stat st;
    if (fstat(chart, &st) == 0 && S_ISDIR(st.st_mode))
        fail("cannot read", run.chart, EISDIR);
    open_folder();
    create_temporary();
    std::atexit(remove_temporary);
    int status = convert(chart);
    if (status != 0)
        return status;
    if (close(run.out) != 0)
        fail("cannot write", run.output, errno);
    if (renameat(run.folder, run.temporary, run.folder, run.base) != 0)
        fail("cannot rename its temporary file to", run.output, errno);
    run.temporary[0] = '\0';
    return 0;
}
