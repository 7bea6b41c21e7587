// SPDX-License-Identifier: MIT
// parvel-tex: converts chart files into LaTeX files, for TeX's shell
// escape (the package's \parvelchart and parvelmsc): one chart named on
// the command line, or every chart of a LIST in one process, each as
// `parvel [-n] < CHART > OUTPUT` would, behind a line naming its MD5 sum
// (convert.cc). With -t it tells TeX how each conversion went, one line a
// chart on standard output, or with -r in a file that TeX reads after the
// run: TeX learns nothing of a shell escape command but that it ran.

#include "tex.h"

#include <kpathsea/kpathsea.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "marks.h"

namespace {

const char usage[] =
    "usage: parvel-tex [-n] [-x] [-e] [-p [-w] [-k WORDS] [-K WORDS]] [-s SUM] [-b BYTES] [-t] "
    "[-r REPORT] CHART OUTPUT.tex\n"
    "       parvel-tex [-b BYTES] [-t] [-r REPORT] -l LIST\n"
    "       parvel-tex [-b BYTES] [-r REPORT] -m CHART\n"
    "       parvel-tex [-b BYTES] [-s SUM] [-e] [-t] [-r REPORT] -d CHART OUTPUT.tex\n";

// The longest status line of -t, its line feed not counted.
constexpr size_t longest_status = 400;

struct run_state {
    chart_job job = {};         // the chart of the command line
    bool md5 = false;           // -m: print CHART's MD5 sum, convert nothing
    bool report = false;        // -t: a status line a chart on standard output
    FILE *status_out = stdout;  // -r: REPORT instead
    const char *list = nullptr; // -l: the charts to convert, four lines each
    char *list_text = nullptr;  // LIST's bytes, each line ended by a NUL
    chart_job *groups = nullptr;
    size_t group_count = 0;
    bool status_lost = false;   // a status line could not be written
    std::string added, removed; // the lists of -k and -K
};

run_state run;

// One status line of -t: "ok", or "error" and the reason, printable ASCII
// only, so that TeX reads it as one line whatever the names hold.
void print_status(bool ok) {
    char line[longest_status + 1];
    size_t length;
    if (ok) {
        std::memcpy(line, "ok", 2);
        length = 2;
    } else {
        auto put = [&line, &length](const char *text) {
            for (const char *c = text; *c != '\0' && length < longest_status; c++)
                line[length++] = *c >= ' ' && *c <= '~' ? *c : '?';
        };
        length = 0;
        put("error ");
        put(failure_reason);
        // The reader's place and reason, for TeX's error.
        if (failure_detail[0] != '\0') {
            put(": ");
            put(failure_detail);
        }
    }
    line[length++] = '\n';
    if (std::fwrite(line, 1, length, run.status_out) != length || std::fflush(run.status_out) != 0)
        run.status_lost = true;
}

// A chart's outcome: the reason on standard error, the status line.
void report(bool ok) {
    if (!ok)
        std::fprintf(stderr, "parvel-tex: %s\n", failure_reason);
    if (run.report)
        print_status(ok);
}

[[noreturn]] void usage_error(const char *format, ...) __attribute__((format(printf, 1, 2)));
void usage_error(const char *format, ...) {
    va_list list;
    va_start(list, format);
    std::vsnprintf(failure_reason, sizeof failure_reason, format, list);
    va_end(list);
    std::fprintf(stderr, "parvel-tex: %s\n%s", failure_reason, usage);
    if (run.report)
        print_status(false);
    std::exit(2);
}

// REPORT, under TeX's rule for the files it writes, never through a link;
// the package has emptied it before the run, so that an old report is
// never taken for this one. Where it cannot be written, the lines go to
// standard output.
// NAME, or where TeX runs with -output-directory and wrote it there, that
// folder's (latexmk names it in TEXMFOUTPUT).
const char *in_output_folder(const char *name, char (&there)[PATH_MAX]) {
    const char *folder = std::getenv("TEXMFOUTPUT");
    if (name[0] != '/' && folder != nullptr && folder[0] != '\0') {
        int n = std::snprintf(there, sizeof there, "%s/%s", folder, name);
        if (n > 0 && static_cast<size_t>(n) < sizeof there && access(there, F_OK) == 0)
            return there;
    }
    return name;
}

void open_report(const char *name) {
    static char there[PATH_MAX];
    name = in_output_folder(name, there);
    if (!may_write(name)) {
        std::fprintf(stderr, "parvel-tex: %s\n", failure_reason);
        return;
    }
    int fd = open(name, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    FILE *file = fd < 0 ? nullptr : fdopen(fd, "w");
    if (file == nullptr) {
        std::fprintf(stderr, "parvel-tex: cannot write %s: %s\n", name, std::strerror(errno));
        if (fd >= 0)
            close(fd);
        return;
    }
    run.status_out = file;
}

bool is_sum(const char *text) {
    for (int i = 0; i < 32; i++)
        if (std::strchr("0123456789abcdefABCDEF", text[i]) == nullptr || text[i] == '\0')
            return false;
    return text[32] == '\0';
}

size_t read_size(const char *text) {
    size_t value = 0;
    for (const char *c = text; *c != '\0'; c++) {
        if (*c < '0' || *c > '9' || value > largest_size_limit)
            value = largest_size_limit + 1;
        else
            value = value * 10 + static_cast<size_t>(*c - '0');
    }
    if (text[0] == '\0' || value == 0 || value > largest_size_limit)
        usage_error("-b takes a size in bytes, from 1 to %zu: %s", largest_size_limit, text);
    return value;
}

// The value of the option at argv[*i], which must follow it.
const char *option_value(int argc, char **argv, int *i) {
    if (*i + 1 >= argc)
        usage_error("%s needs a value", argv[*i]);
    return argv[++*i];
}

// -k or -K: words of letters, digits and "_", joined by commas; each is
// added or removed, and the list kept as given for the first line.
void read_keywords(const char *option, const char *list, std::string *kept) {
    bool add = option[1] == 'k';
    for (const char *word = list;;) {
        const char *end = std::strchr(word, ',');
        size_t length = end != nullptr ? static_cast<size_t>(end - word) : std::strlen(word);
        bool good = length > 0 && length <= 64 && !(word[0] >= '0' && word[0] <= '9');
        for (size_t i = 0; i < length && good; i++) {
            char c = word[i];
            good = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                   c == '_';
        }
        if (!good)
            usage_error("%s takes words of letters, digits and _ (not starting with a digit, "
                        "at most 64 bytes), joined by commas: \"%.*s\"",
                        option, static_cast<int>(length > 200 ? 200 : length), word);
        if (add)
            add_keyword(word, length);
        else
            remove_keyword(word, length);
        if (end == nullptr)
            break;
        word = end + 1;
    }
    if (!kept->empty())
        *kept += ',';
    *kept += list;
}

void read_arguments(int argc, char **argv) {
    // -t and -r first, so that every usage error is reported to TeX too.
    for (int i = 1; i < argc; i++) {
        run.report = run.report || std::strcmp(argv[i], "-t") == 0;
        if (std::strcmp(argv[i], "-r") == 0 && i + 1 < argc && run.status_out == stdout)
            open_report(argv[i + 1]);
    }
    const char *names[2];
    int count = 0;
    for (int i = 1; i < argc; i++) {
        const char *arg = argv[i];
        if (std::strcmp(arg, "-n") == 0) {
            run.job.numbered = true;
        } else if (std::strcmp(arg, "-x") == 0) {
            run.job.from_xetex = true;
        } else if (std::strcmp(arg, "-e") == 0) {
            run.job.exact = true;
        } else if (std::strcmp(arg, "-m") == 0) {
            run.md5 = true;
        } else if (std::strcmp(arg, "-d") == 0) {
            run.job.draw = true;
        } else if (std::strcmp(arg, "-p") == 0) {
            run.job.package = true;
        } else if (std::strcmp(arg, "-w") == 0) {
            run.job.no_runs = true;
        } else if (std::strcmp(arg, "-k") == 0 || std::strcmp(arg, "-K") == 0) {
            const char *list = option_value(argc, argv, &i);
            read_keywords(arg, list, arg[1] == 'k' ? &run.added : &run.removed);
        } else if (std::strcmp(arg, "-t") == 0) {
            continue;
        } else if (std::strcmp(arg, "-r") == 0) {
            option_value(argc, argv, &i);
        } else if (std::strcmp(arg, "-s") == 0) {
            run.job.sum = option_value(argc, argv, &i);
            if (!is_sum(run.job.sum))
                usage_error("-s takes an MD5 sum, 32 hexadecimal digits: %s", run.job.sum);
        } else if (std::strcmp(arg, "-b") == 0) {
            size_limit = read_size(option_value(argc, argv, &i));
        } else if (std::strcmp(arg, "-l") == 0) {
            run.list = option_value(argc, argv, &i);
        } else if (arg[0] == '-') {
            usage_error("unknown option %s (a file name starting with \"-\" is written ./%s)", arg,
                        arg);
        } else if (count < 2) {
            names[count++] = arg;
        } else {
            usage_error("too many arguments");
        }
    }
    bool keywords = !run.added.empty() || !run.removed.empty();
    if (keywords && !run.job.package)
        usage_error("-k and -K apply to the package form: give -p too");
    if (run.job.no_runs && !run.job.package)
        usage_error("-w applies to the package form: give -p too");
    added_keywords = run.added.empty() ? nullptr : run.added.c_str();
    removed_keywords = run.removed.empty() ? nullptr : run.removed.c_str();
    bool chart_options = run.job.numbered || run.job.from_xetex || run.job.sum != nullptr ||
                         run.job.package || run.job.exact || run.job.no_runs;
    if (run.status_out != stdout && !run.report && !run.md5)
        usage_error("-r takes the status lines of -t, or the sum of -m");
    if (run.md5 && (chart_options || run.report || run.list != nullptr || count != 1))
        usage_error("-m takes one CHART, and -b and -r alone besides");
    // -m -r: the sum into REPORT, where TeX reads it after a shell escape
    // command, which passes every name as one word, as a pipe does not.
    if (run.md5 && run.status_out != stdout &&
        (std::fflush(stdout) != 0 || dup2(fileno(run.status_out), STDOUT_FILENO) < 0))
        usage_error("-m cannot write its sum into the report");
    bool text_options =
        run.job.numbered || run.job.from_xetex || run.job.package || run.job.no_runs;
    if (run.job.draw && (text_options || run.md5 || run.list != nullptr))
        usage_error("-d takes CHART and OUTPUT.tex, and -b, -s, -e, -t and -r besides");
    if (run.list != nullptr && (chart_options || count != 0))
        usage_error("-l takes the charts and their options from LIST alone");
    if (!run.md5 && run.list == nullptr && count != 2)
        usage_error("CHART and OUTPUT.tex are both needed");
    run.job.chart = names[0];
    run.job.output = run.md5 ? nullptr : names[1];
}

// FLAGS of a group: "-", or the letters of -n, -x, -e, -p and -w.
bool read_flags(const char *flags, chart_job *job) {
    if (std::strcmp(flags, "-") == 0)
        return true;
    for (const char *c = flags; *c != '\0'; c++) {
        bool *flag = *c == 'n'   ? &job->numbered
                     : *c == 'x' ? &job->from_xetex
                     : *c == 'p' ? &job->package
                     : *c == 'e' ? &job->exact
                     : *c == 'w' ? &job->no_runs
                                 : nullptr;
        if (flag == nullptr || *flag)
            return false;
        *flag = true;
    }
    return flags[0] != '\0';
}

// LIST: groups of four lines, SUM, FLAGS, CHART and OUTPUT. All of it is
// read before the first chart is converted, so that a malformed LIST
// converts nothing.
void read_list() {
    char *text;
    size_t length;
    static char there[PATH_MAX];
    run.list = in_output_folder(run.list, there);
    if (!may_read(run.list) || !read_regular_file(run.list, &text, &length)) {
        report(false);
        std::exit(1);
    }
    // Room for the NUL of a last line without a line feed.
    text = static_cast<char *>(std::realloc(text, length + 1));
    if (text == nullptr) {
        failed("has no memory to read %s", run.list);
        report(false);
        std::exit(1);
    }
    size_t lines = 0;
    for (size_t i = 0; i < length; i++)
        lines += text[i] == '\n';
    lines += length > 0 && text[length - 1] != '\n';
    const char *parts[] = {"SUM", "FLAGS", "CHART", "OUTPUT"};
    if (lines % 4 != 0)
        usage_error("%s:%zu: a group of four lines lacks its %s line", run.list, lines + 1,
                    parts[lines % 4]);
    run.list_text = text;
    run.group_count = lines / 4;
    run.groups = static_cast<chart_job *>(std::calloc(run.group_count + 1, sizeof(chart_job)));
    char *line = text;
    for (size_t number = 1; number <= lines; number++) {
        char *end = static_cast<char *>(std::memchr(line, '\n', text + length - line));
        if (end == nullptr)
            end = text + length;
        if (std::memchr(line, '\0', end - line) != nullptr)
            usage_error("%s:%zu: a NUL byte", run.list, number);
        *end = '\0';
        chart_job &job = run.groups[(number - 1) / 4];
        switch ((number - 1) % 4) {
        case 0:
            if (!is_sum(line))
                usage_error("%s:%zu: SUM is no MD5 sum of 32 hexadecimal digits", run.list, number);
            job.sum = line;
            break;
        case 1:
            if (!read_flags(line, &job))
                usage_error("%s:%zu: FLAGS is -, or n, x, e, p and w, each at most once", run.list,
                            number);
            break;
        default:
            if (line[0] == '\0')
                usage_error("%s:%zu: %s is empty", run.list, number, parts[(number - 1) % 4]);
            (number % 4 == 3 ? job.chart : job.output) = line;
        }
        line = end + 1;
    }
}

int convert_list() {
    read_list();
    int status = 0;
    for (size_t i = 0; i < run.group_count; i++) {
        bool ok = convert_chart(run.groups[i]);
        report(ok);
        if (!ok)
            status = 1;
    }
    std::free(run.groups);
    std::free(run.list_text);
    return status;
}

} // namespace

int main(int argc, char **argv) {
    // parvel-tex never searches for files; kpathsea would read TeX's whole
    // file database (ls-R) on its first look-up of a variable, many times
    // the cost of a conversion.
    setenv("TEXMFDBS", "{}", 1);
    kpse_set_program_name(argv[0], "parvel-tex");
    read_arguments(argc, argv);
    // The scanner's fatal errors exit on their own: no temporary file stays.
    std::atexit(remove_temporary);
    int status;
    if (run.list != nullptr) {
        status = convert_list();
    } else {
        bool ok = convert_chart(run.job);
        report(ok);
        status = ok ? 0 : 1;
    }
    if (run.status_out != stdout && std::fclose(run.status_out) != 0)
        run.status_lost = true;
    if (run.status_lost) {
        std::fprintf(stderr, "parvel-tex: cannot write its status lines\n");
        status = 1;
    }
    return status;
}
