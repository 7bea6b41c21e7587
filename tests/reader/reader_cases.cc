// SPDX-License-Identifier: MIT
// Runs the chart reader's case tables: each case's chart is read as the file
// "chart.msc" and its drawing data (without the first line, whose sum is
// checked apart) or its error message compared byte for byte.
//
// Case file format (tests/reader/*.txt):
//   ## name          starts a case
//   input:           the chart, in "|" lines
//   output:          the expected records after "% parvel-tex draw 1 SUM"
//   error:           or the expected message on failure
//   | text           a line of the current block; "|" alone is an empty line
// In text, «HH» is the byte with hex code HH, «t» a tab, and «noeol» at the
// end of a line drops its line feed. Lines starting with "#" are commentary.
//
// Usage: reader_cases [--case NAME] CASEFILE...
//        reader_cases --write-inputs DIR CASEFILE...  (the fuzz seeds)

#include "reader.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

struct test_case {
    std::string name, file, input, output, error;
    int line = 0;
    bool fails = false;
};

std::string decode(const std::string &text) {
    std::string out;
    for (size_t i = 0; i < text.size(); i++) {
        if (text.compare(i, 2, "\xc2\xab") == 0) {
            size_t end = text.find("\xc2\xbb", i);
            std::string inner = text.substr(i + 2, end - i - 2);
            if (inner == "t")
                out += '\t';
            else if (inner == "noeol")
                out += '\x01'; // marks the line's end as dropped
            else
                out += static_cast<char>(std::stoi(inner, nullptr, 16));
            i = end + 1;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::vector<test_case> load(const char *path) {
    std::vector<test_case> cases;
    std::ifstream in(path);
    if (!in) {
        std::fprintf(stderr, "reader_cases: cannot read %s\n", path);
        std::exit(2);
    }
    std::string line, *block = nullptr;
    int number = 0;
    while (std::getline(in, line)) {
        number++;
        if (line.compare(0, 3, "## ") == 0) {
            cases.push_back({line.substr(3), path, "", "", "", number, false});
            block = nullptr;
        } else if (cases.empty() || line.empty() || line[0] == '#') {
            continue;
        } else if (line == "input:") {
            block = &cases.back().input;
        } else if (line == "output:") {
            block = &cases.back().output;
        } else if (line == "error:") {
            block = &cases.back().error;
            cases.back().fails = true;
        } else if (line[0] == '|' && block != nullptr) {
            std::string text = decode(line.size() > 2 ? line.substr(2) : "");
            if (!text.empty() && text.back() == '\x01')
                text.pop_back();
            else
                text += '\n';
            *block += text;
        } else {
            std::fprintf(stderr, "%s:%d: not a case line: %s\n", path, number, line.c_str());
            std::exit(2);
        }
    }
    return cases;
}

} // namespace

int main(int argc, char **argv) {
    std::string only, seeds;
    int first = 1;
    if (argc > 2 && std::strcmp(argv[1], "--case") == 0) {
        only = argv[2];
        first = 3;
    } else if (argc > 2 && std::strcmp(argv[1], "--write-inputs") == 0) {
        seeds = argv[2];
        first = 3;
    }
    int passed = 0, failed = 0;
    for (int a = first; a < argc; a++) {
        for (const test_case &c : load(argv[a])) {
            if (!seeds.empty()) {
                std::string name = "reader";
                for (char ch : c.name)
                    name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '-';
                std::ofstream(seeds + "/" + name + ".msc", std::ios::binary) << c.input;
                continue;
            }
            if (!only.empty() && c.name != only)
                continue;
            reader::document doc;
            std::string error, output;
            bool ok = reader::read_chart(c.input.data(), c.input.size(), "chart.msc", doc, error);
            if (ok) {
                output = reader::draw_data(doc, "SUM");
                const std::string head = "% parvel-tex draw 1 SUM\n";
                if (output.compare(0, head.size(), head) == 0)
                    output.erase(0, head.size());
                else
                    output = "(no first line) " + output;
            } else {
                error += '\n';
            }
            std::string what;
            if (ok == c.fails)
                what = ok ? "read, but should fail with:\n" + c.error + "got:\n" + output
                          : "failed:\n" + error;
            else if (ok && output != c.output)
                what = "output differs; expected:\n" + c.output + "got:\n" + output;
            else if (!ok && error != c.error)
                what = "error differs; expected:\n" + c.error + "got:\n" + error;
            if (what.empty()) {
                passed++;
            } else {
                failed++;
                std::cout << "FAIL " << c.file << ":" << c.line << ": " << c.name << ": " << what;
            }
        }
    }
    if (!seeds.empty())
        return 0;
    std::cout << passed << " passed, " << failed << " failed\n";
    return failed == 0 && passed > 0 ? 0 : 1;
}
