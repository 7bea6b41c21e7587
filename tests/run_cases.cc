// SPDX-License-Identifier: MIT
// Runs the whole-program case table: each case feeds its input to the built
// binary as a separate process and compares standard output, standard error
// and the exit status byte for byte.
//
// Case file format (tests/cases/*.txt):
//   ## name                 starts a case
//   args: -n                arguments, separated by single blanks
//   stdout: full|closed|pipe-closed
//                           standard output on /dev/full, closed, or a pipe
//                           whose reading end is closed (SIGPIPE at default)
//   stdin: directory        standard input is a directory, which cannot be read
//   status: 2               expected exit status, 0 to 255 (default 0)
//   input: / output: / stderr:
//                           start a block; expected stderr defaults to empty
//   | text                  a line of the current block, followed by a line
//                           feed; "|" alone is an empty line
// Inside args and text, «HH» is the byte with hex code HH, «t» a tab, «» an
// empty string, «N*X» N copies of X (X: a tab, a hex byte or literal text),
// and «noeol» at the end of a line drops its line feed. Other lines (blank,
// or starting with "#") are commentary.
//
// Case names are unique over all the files given.
//
// Usage: run_cases [--wrap COMMAND] [--case NAME] BINARY CASEFILE...
//        run_cases --write-inputs DIR CASEFILE...
// COMMAND (split at blanks) runs in front of BINARY, e.g. a memory checker.
// --case runs the one case of that name. --write-inputs runs nothing and
// writes each case's input into DIR as the file "case-" and the name's
// letters and digits joined by "-" (the fuzz target's seeds).

#include "scratch.h"

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <map>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

struct test_case {
    std::string name;
    std::string where; // file:line of the case
    std::vector<std::string> args;
    std::string stdout_mode; // "", "full", "closed" or "pipe-closed"
    std::string stdin_mode;  // "" or "directory"
    int status = 0;
    std::string input, output, error;
};

[[noreturn]] void die(const std::string &message) {
    std::cerr << "run_cases: " << message << '\n';
    std::exit(2);
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Decodes the «...» escapes; sets `eol` false when the text ends in «noeol».
std::string unescape(const std::string &text, const std::string &where, bool *eol = nullptr) {
    static const std::string open = "«", close = "»";
    std::string out;
    size_t i = 0;
    while (i < text.size()) {
        if (text.compare(i, open.size(), open) != 0) {
            out += text[i++];
            continue;
        }
        size_t start = i + open.size();
        size_t end = text.find(close, start);
        if (end == std::string::npos)
            die(where + ": unclosed «");
        std::string code = text.substr(start, end - start);
        i = end + close.size();
        size_t repeat = 1, star = code.find('*');
        if (star != std::string::npos && star > 0 && code.find_first_not_of("0123456789") == star) {
            repeat = std::stoul(code.substr(0, star));
            code.erase(0, star + 1);
        }
        std::string piece;
        if (code == "t") {
            piece = "\t";
        } else if (code.size() == 2 && hex_digit(code[0]) >= 0 && hex_digit(code[1]) >= 0) {
            piece = static_cast<char>(hex_digit(code[0]) * 16 + hex_digit(code[1]));
        } else if (code == "noeol" && eol != nullptr && i == text.size()) {
            *eol = false;
        } else if (repeat > 1 || code.empty()) {
            piece = code;
        } else {
            die(where + ": unknown escape «" + code + "»");
        }
        for (size_t n = 0; n < repeat; ++n)
            out += piece;
    }
    return out;
}

// A typo must not pass for status 0.
int parse_status(const char *text, const std::string &where) {
    size_t length = std::strlen(text);
    if (length == 0 || length > 3 || std::strspn(text, "0123456789") != length ||
        std::atoi(text) > 255)
        die(where + ": status is a number from 0 to 255, not \"" + text + "\"");
    return std::atoi(text);
}

std::vector<test_case> read_cases(const std::string &path) {
    std::ifstream file(path, std::ios::binary);
    if (!file)
        die("cannot read " + path);
    std::vector<test_case> cases;
    std::string line, *block = nullptr;
    int number = 0;
    while (std::getline(file, line)) {
        ++number;
        std::string where = path + ":" + std::to_string(number);
        auto field = [&](const char *key) {
            size_t n = std::strlen(key);
            return line.compare(0, n, key) == 0 ? line.c_str() + n : nullptr;
        };
        if (const char *name = field("## ")) {
            cases.push_back(test_case{});
            cases.back().name = name;
            cases.back().where = where;
            block = nullptr;
            continue;
        }
        if (line.empty() || line[0] == '#')
            continue;
        if (cases.empty())
            die(where + ": text before the first case");
        test_case &c = cases.back();
        if (line[0] == '|') {
            if (block == nullptr)
                die(where + ": text outside input:, output: or stderr:");
            if (line.size() > 1 && line[1] != ' ')
                die(where + ": \"|\" must be followed by a blank");
            bool eol = true;
            *block += unescape(line.size() > 2 ? line.substr(2) : "", where, &eol);
            if (eol)
                *block += '\n';
        } else if (const char *args = field("args: ")) {
            std::istringstream words(args);
            for (std::string word; std::getline(words, word, ' ');)
                c.args.push_back(unescape(word, where));
        } else if (const char *mode = field("stdout: ")) {
            c.stdout_mode = mode;
            if (c.stdout_mode != "full" && c.stdout_mode != "closed" &&
                c.stdout_mode != "pipe-closed")
                die(where + ": stdout is full, closed or pipe-closed");
        } else if (const char *mode = field("stdin: ")) {
            c.stdin_mode = mode;
            if (c.stdin_mode != "directory")
                die(where + ": stdin is directory");
        } else if (const char *status = field("status: ")) {
            c.status = parse_status(status, where);
        } else if (line == "input:") {
            block = &c.input;
        } else if (line == "output:") {
            block = &c.output;
        } else if (line == "stderr:") {
            block = &c.error;
        } else {
            die(where + ": unknown line: " + line);
        }
    }
    return cases;
}

std::string temp_file(const std::string &contents) {
    std::string name = scratch_template("parvel-case");
    int fd = mkstemp(name.data());
    if (fd < 0)
        die(std::string("mkstemp: ") + std::strerror(errno));
    size_t done = 0;
    while (done < contents.size()) {
        ssize_t n = write(fd, contents.data() + done, contents.size() - done);
        if (n < 0)
            die(std::string("write: ") + std::strerror(errno));
        done += static_cast<size_t>(n);
    }
    close(fd);
    return name;
}

std::string slurp(const std::string &path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream contents;
    contents << file.rdbuf();
    return contents.str();
}

// Shows bytes the way the case file writes them.
std::string visible(const std::string &bytes) {
    std::string out;
    for (unsigned char c : bytes) {
        if (c == '\n') {
            out += "\n    | ";
        } else if (c == '\t') {
            out += "«t»";
        } else if (c < 0x20 || c >= 0x7f) {
            char code[8];
            std::snprintf(code, sizeof code, "«%02x»", c);
            out += code;
        } else {
            out += static_cast<char>(c);
        }
    }
    return "    | " + out;
}

struct result {
    int status = -1;
    std::string output, error;
};

result run(const std::vector<std::string> &command, const test_case &c) {
    std::string in = temp_file(c.input), out = temp_file(""), err = temp_file("");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (c.stdin_mode == "directory")
        posix_spawn_file_actions_addopen(&actions, 0, "/", O_RDONLY, 0);
    else
        posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
    int pipe_ends[2] = {-1, -1};
    if (c.stdout_mode == "pipe-closed") {
        // Nobody will read: the first write meets a closed pipe.
        if (pipe2(pipe_ends, O_CLOEXEC) != 0)
            die(std::string("pipe: ") + std::strerror(errno));
        close(pipe_ends[0]);
        posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], 1);
    } else if (c.stdout_mode == "full")
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/full", O_WRONLY, 0);
    else if (c.stdout_mode == "closed")
        posix_spawn_file_actions_addclose(&actions, 1);
    else
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_TRUNC, 0);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_TRUNC, 0);

    std::vector<std::string> words = command;
    words.insert(words.end(), c.args.begin(), c.args.end());
    std::vector<char *> argv;
    for (std::string &word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);

    // SIGPIPE at its default whatever the runner inherited, as in a shell.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t default_signals;
    sigemptyset(&default_signals);
    sigaddset(&default_signals, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &default_signals);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);

    pid_t pid;
    int error = posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (pipe_ends[1] >= 0)
        close(pipe_ends[1]);
    if (error != 0)
        die("cannot run " + command[0] + ": " + std::strerror(error));
    int status;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            die(std::string("waitpid: ") + std::strerror(errno));

    result r;
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.output = slurp(out);
    r.error = slurp(err);
    unlink(in.c_str());
    unlink(out.c_str());
    unlink(err.c_str());
    return r;
}

// The seed file name of a case: "case-" and the name's runs of letters and
// digits, in lower case, joined by "-".
std::string seed_name(const std::string &name) {
    std::string out = "case";
    bool gap = true;
    for (unsigned char c : name) {
        if (std::isalnum(c)) {
            if (gap)
                out += '-';
            out += static_cast<char>(std::tolower(c));
            gap = false;
        } else {
            gap = true;
        }
    }
    return out;
}

void write_inputs(const std::string &folder, const std::vector<test_case> &cases) {
    if (mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST)
        die("cannot make " + folder + ": " + std::strerror(errno));
    std::map<std::string, std::string> seen; // seed name -> case
    for (const test_case &c : cases) {
        std::string name = seed_name(c.name);
        auto [other, fresh] = seen.emplace(name, c.where);
        if (!fresh)
            die(c.where + ": seed name " + name + " is taken by the case at " + other->second);
        std::ofstream file(folder + "/" + name, std::ios::binary | std::ios::trunc);
        file << c.input;
        if (!file.flush())
            die("cannot write " + folder + "/" + name);
    }
}

const char *const usage = "usage: run_cases [--wrap COMMAND] [--case NAME] BINARY CASEFILE...\n"
                          "       run_cases --write-inputs DIR CASEFILE...";

} // namespace

int main(int argc, char **argv) {
    std::vector<std::string> command;
    const char *only = nullptr, *inputs_folder = nullptr;
    int i = 1;
    for (; i + 1 < argc && argv[i][0] == '-'; i += 2) {
        if (std::strcmp(argv[i], "--wrap") == 0) {
            std::istringstream words(argv[i + 1]);
            for (std::string word; words >> word;)
                command.push_back(word);
        } else if (std::strcmp(argv[i], "--case") == 0) {
            only = argv[i + 1];
        } else if (std::strcmp(argv[i], "--write-inputs") == 0) {
            inputs_folder = argv[i + 1];
        } else {
            die(usage);
        }
    }
    bool writing = inputs_folder != nullptr;
    if (writing && (!command.empty() || only != nullptr))
        die(usage);
    if (!writing && i < argc)
        command.push_back(argv[i++]);
    if (i == argc)
        die(usage); // no case file

    std::vector<test_case> cases;
    std::map<std::string, std::string> names; // name -> where
    for (; i < argc; ++i) {
        for (test_case &c : read_cases(argv[i])) {
            auto [other, fresh] = names.emplace(c.name, c.where);
            if (!fresh)
                die(c.where + ": case name taken by the case at " + other->second);
            cases.push_back(std::move(c));
        }
    }
    if (writing) {
        write_inputs(inputs_folder, cases);
        return 0;
    }
    if (only != nullptr && names.count(only) == 0)
        die(std::string("no case named \"") + only + "\"");

    int passed = 0, failed = 0;
    for (const test_case &c : cases) {
        if (only != nullptr && c.name != only)
            continue;
        result r = run(command, c);
        bool ok = r.status == c.status && r.error == c.error &&
                  (!c.stdout_mode.empty() || r.output == c.output);
        if (ok) {
            ++passed;
            continue;
        }
        ++failed;
        std::cout << "FAIL " << c.where << ": " << c.name << '\n';
        if (r.status != c.status)
            std::cout << "  status " << r.status << ", expected " << c.status << '\n';
        if (c.stdout_mode.empty() && r.output != c.output)
            std::cout << "  output:\n"
                      << visible(r.output) << "\n  expected:\n"
                      << visible(c.output) << '\n';
        if (r.error != c.error)
            std::cout << "  stderr:\n"
                      << visible(r.error) << "\n  expected:\n"
                      << visible(c.error) << '\n';
    }
    std::cout << passed << " passed, " << failed << " failed\n";
    return failed == 0 && passed > 0 ? 0 : 1;
}
