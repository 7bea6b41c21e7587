// SPDX-License-Identifier: MIT
// Fuzz target: the chart reader of parvel-tex -d on arbitrary bytes. It must
// end (no crash, no hang; libFuzzer's limits bound time and memory), with
// either one error that names the place or drawing data that is data: the
// fixed first line, records of the known words, every name and text in
// braces of parvel's escaped forms, and no message arriving above where it
// leaves. A violation prints what broke and aborts, so the input is saved.

#include "reader.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

[[noreturn]] void violation(const char *what, const std::string &text, size_t at) {
    std::fprintf(stderr, "reader property violated: %s at byte %zu of:\n%.400s\n", what, at,
                 text.c_str());
    std::abort();
}

// The record words, kept apart on purpose from reader.cc's writer.
const char *const words[] = {
    "document",  "msc",      "instance",  "gate",    "message", "lost",     "found",  "condition",
    "action",    "settimer", "stoptimer", "timeout", "create",  "coregion", "inline", "operand",
    "reference", "label",    "comment",   "hint",    "time",    "order",    "endmsc"};

// What may follow a backslash in a field: parvel's forms of single bytes.
const char *const escapes[] = {"\\#", "\\$",    "\\%",   "\\&",     "\\{",
                               "\\}", "\\_\\,", "\\^{}", "$\\sim$", "$\\backslash$"};
const char *const maths[] = {"$|$", "$-$", "$<$", "$>$", "$\\sim$", "$\\backslash$"};

bool at(const std::string &text, size_t i, const char *form) {
    return text.compare(i, std::strlen(form), form) == 0;
}

// One field's text from its "{" to its "}"; returns the index after it.
size_t check_field(const std::string &text, size_t i) {
    for (i++; i < text.size(); i++) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '}')
            return i + 1;
        if (c < 0x20 || c == 0x7f)
            violation("a control byte in a field", text, i);
        if (c == '\\' || c == '$') {
            const char *const *list = c == '\\' ? escapes : maths;
            size_t count =
                c == '\\' ? sizeof escapes / sizeof *escapes : sizeof maths / sizeof *maths;
            size_t k = 0;
            while (k < count && !at(text, i, list[k]))
                k++;
            if (k == count)
                violation("a backslash or dollar that is no form of parvel's", text, i);
            i += std::strlen(list[k]) - 1;
            continue;
        }
        if (std::strchr("#%&~^_{", c) != nullptr)
            violation("a TeX special unescaped in a field", text, i);
    }
    violation("a field not closed on its line", text, i);
}

void check_data(const std::string &text) {
    const char head[] = "% parvel-tex draw 1 SUM\n";
    if (text.compare(0, sizeof head - 1, head) != 0)
        violation("the first line", text, 0);
    long rows = 0;
    for (size_t i = sizeof head - 1; i < text.size();) {
        size_t end = text.find('\n', i);
        if (end == std::string::npos)
            violation("a record without its line feed", text, i);
        std::string word = text.substr(i, text.find_first_of(" \n", i) - i);
        bool known = false;
        for (const char *w : words)
            known = known || word == w;
        if (!known)
            violation("an unknown record word", text, i);
        // The numbers of the record, for the rows.
        std::vector<long> numbers;
        for (size_t j = i + word.size(); j < end;) {
            if (text[j] == '{') {
                j = check_field(text, j);
                if (j > end)
                    violation("a field across a line feed", text, j);
                continue;
            }
            unsigned char c = static_cast<unsigned char>(text[j]);
            if (c >= '0' && c <= '9') {
                numbers.push_back(std::strtol(text.c_str() + j, nullptr, 10));
                while (j < end && text[j] >= '0' && text[j] <= '9')
                    j++;
                continue;
            }
            if (c != ' ' && c != '-' && !(c >= 'a' && c <= 'z'))
                violation("a byte outside fields that is no word, number or blank", text, j);
            j++;
        }
        if (word == "msc" && !numbers.empty())
            rows = numbers[0];
        if (word == "message" && numbers.size() >= 2 && numbers[1] < numbers[0])
            violation("a message that arrives above where it leaves", text, i);
        if (word != "msc" && word != "instance" && word != "gate" && !numbers.empty() &&
            numbers[0] > rows + 1)
            violation("a row past the chart's last", text, i);
        i = end + 1;
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    reader::document doc;
    std::string error;
    const char *text = reinterpret_cast<const char *>(data);
    if (reader::read_chart(text, size, "chart.msc", doc, error)) {
        check_data(reader::draw_data(doc, "SUM"));
    } else {
        if (error.compare(0, 10, "chart.msc:") != 0)
            violation("an error that names no place", error, 0);
        if (error.find('\0') != std::string::npos)
            violation("a NUL in an error message", error, error.find('\0'));
    }
    return 0;
}
