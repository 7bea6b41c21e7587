// SPDX-License-Identifier: MIT
// Fuzz target: both scanners and the writer on arbitrary bytes, plain and
// numbered, with the properties that must hold for every input. A violation
// prints what broke and aborts, so that the fuzzer saves the input.

#include "marks.h"
#include "scanner.h"
#include "writer.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::string output;

void collect(const char *data, size_t length) {
    output.append(data, length);
}

[[noreturn]] void violation(const char *what, size_t at, bool numbered) {
    std::fprintf(stderr, "parvel property violated (%s): %s at output byte %zu\n",
                 numbered ? "-n" : "plain", what, at);
    std::abort();
}

// The only backslash sequences the converter writes, listed apart on
// purpose from the writer's; FORMAT.md lists every output form.
const char *const fixed_forms[] = {"\\hspace{", "\\>",  "\\`",   "\\footnotesize",
                                   "\\\\",      "\\bf", "\\#",   "\\$",
                                   "\\%",       "\\&",  "\\{",   "\\}",
                                   "\\_",       "\\,",  "\\sim", "\\backslash",
                                   "\\^"};

bool at(const std::string &text, size_t i, const char *form) {
    return text.compare(i, std::strlen(form), form) == 0;
}

bool is_letter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Length of the fixed form at `i` (a backslash), or 0 for none. A form that
// ends in a letter must not run on into more letters: TeX would read a
// longer, different command name.
size_t fixed_form(const std::string &text, size_t i) {
    for (const char *form : fixed_forms) {
        size_t n = std::strlen(form);
        if (!at(text, i, form))
            continue;
        if (is_letter(form[n - 1]) && i + n < text.size() && is_letter(text[i + n]))
            return 0;
        return n;
    }
    return 0;
}

// Every backslash begins a fixed form; every unescaped "{" closes on its
// own output line and no "}" closes what was not opened.
void check_commands_and_braces(bool numbered) {
    int64_t depth = 0;
    for (size_t i = 0; i < output.size(); ++i) {
        char c = output[i];
        if (c == '\\') {
            size_t n = fixed_form(output, i);
            if (n == 0)
                violation("backslash outside the fixed forms", i, numbered);
            // "\{" and "\}" are escaped braces, and "\hspace{" opens one.
            if (at(output, i, "\\hspace{"))
                ++depth;
            i += n - 1;
        } else if (c == '{') {
            ++depth;
        } else if (c == '}') {
            if (--depth < 0)
                violation("\"}\" without its \"{\"", i, numbered);
        } else if (c == '\n') {
            if (depth != 0)
                violation("\"{\" left open at the line end", i, numbered);
        }
    }
    if (depth != 0)
        violation("\"{\" left open at the end", output.size(), numbered);
}

// Length of the well-formed UTF-8 sequence at `i` when its character takes
// no column (a combining mark, a zero-width space, a byte-order mark), or 0.
size_t zero_width_char(const std::string &text, size_t i) {
    unsigned char lead = static_cast<unsigned char>(text[i]);
    size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
    if (length == 0 || lead > 0xF4 || i + length > text.size())
        return 0;
    uint32_t code_point = lead & (0x7F >> length);
    for (size_t k = 1; k < length; ++k) {
        unsigned char byte = static_cast<unsigned char>(text[i + k]);
        if ((byte & 0xC0) != 0x80)
            return 0;
        code_point = code_point << 6 | (byte & 0x3F);
    }
    static const uint32_t shortest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code_point < shortest[length] || code_point > 0x10FFFF ||
        (code_point >= 0xD800 && code_point <= 0xDFFF))
        return 0;
    return writer_detail::char_columns(code_point) == 0 ? length : 0;
}

// Reads the output back into the bytes it stands for, each blank, "\>" and
// indentation as one blank; also checks that no TeX special character
// stands unescaped, that each form sits where it may, and under -n that the
// lines are numbered 1, 2, 3, ...
std::string read_back(bool numbered) {
    // Written apart from the writer's table (src/writer/writer.cc) on
    // purpose; the model (tests/model/model.py) has its own.
    static const char *const escaped[][2] = {
        {"\\^{}", "^"}, {"\\#", "#"}, {"\\$", "$"},     {"\\%", "%"},           {"\\&", "&"},
        {"\\{", "{"},   {"\\}", "}"}, {"\\_\\,", "_"},  {"$|$", "|"},           {"$-$", "-"},
        {"$<$", "<"},   {"$>$", ">"}, {"$\\sim$", "~"}, {"$\\backslash$", "\\"}};
    std::string text;
    int64_t line = 1;
    size_t line_start = 0;
    const std::string &out = output;
    size_t i = 0;
    auto digits = [&](size_t from) {
        size_t j = from;
        while (j < out.size() && out[j] >= '0' && out[j] <= '9')
            ++j;
        return j;
    };
    while (i < out.size()) {
        char c = out[i];
        if (at(out, i, "\\\\\n")) {
            if (numbered)
                violation("line end without its number", i, numbered);
            text += '\n';
            i += 3;
            line_start = i;
            ++line;
            continue;
        }
        if (at(out, i, "\\`\\footnotesize")) {
            size_t end = digits(i + 15);
            if (!numbered || end == i + 15 || !at(out, end, "\\\\\n") ||
                out.substr(i + 15, end - i - 15) != std::to_string(line))
                violation("wrong line number", i, numbered);
            text += '\n';
            i = end + 3;
            line_start = i;
            ++line;
            continue;
        }
        if (at(out, i, "\\hspace{")) {
            size_t end = digits(i + 8);
            if (i != line_start || end == i + 8 ||
                !(at(out, end, ".0em}") || at(out, end, ".5em}")))
                violation("malformed or misplaced \\hspace", i, numbered);
            text += ' ';
            i = end + 5;
            continue;
        }
        if (at(out, i, "\\>")) {
            text += ' ';
            i += 2;
            continue;
        }
        if (at(out, i, "{\\bf ")) {
            // Letters, and the escaped "_" of int_boundary.
            std::string keyword;
            size_t end = i + 5;
            for (;;) {
                if (end < out.size() && is_letter(out[end])) {
                    keyword += out[end++];
                } else if (at(out, end, "\\_\\,")) {
                    keyword += '_';
                    end += 4;
                } else {
                    break;
                }
            }
            if (keyword.empty() || end == out.size() || out[end] != '}')
                violation("malformed bold keyword", i, numbered);
            text += keyword;
            i = end + 1;
            continue;
        }
        if (at(out, i, "{}")) {
            if (i != line_start || i + 2 >= out.size() || (out[i + 2] != '*' && out[i + 2] != '['))
                violation("\"{}\" not guarding \"*\" or \"[\"", i, numbered);
            i += 2;
            continue;
        }
        bool matched = false;
        for (const auto &form : escaped) {
            if (at(out, i, form[0])) {
                text += form[1];
                i += std::strlen(form[0]);
                matched = true;
                break;
            }
        }
        if (matched)
            continue;
        // Characters of no width leave the output line at its start: its
        // indentation, or the guard, may still follow them.
        size_t invisible = i == line_start ? zero_width_char(out, i) : 0;
        if (invisible > 0) {
            text.append(out, i, invisible);
            i += invisible;
            line_start = i;
            continue;
        }
        if (std::strchr("\\{}$#%&~_^\n", c) != nullptr && c != '\0')
            violation("unescaped TeX special character", i, numbered);
        // "\\" at a line end would take a "*" or "[" starting the next line.
        if ((c == '*' || c == '[') && i == line_start && line > 1)
            violation("unguarded \"*\" or \"[\" after a line break", i, numbered);
        text += c;
        ++i;
    }
    return text;
}

// Text with each run of blanks and tabs as one blank, and none before a
// line end or at the end: where the input has a gap between two tokens of
// a line, the output must part them too, and nowhere else.
std::string gaps_as_one_blank(const char *data, size_t size) {
    std::string text;
    for (size_t i = 0; i < size; ++i) {
        bool blank = data[i] == ' ' || data[i] == '\t';
        if (blank && !text.empty() && text.back() == ' ')
            continue;
        if (data[i] == '\n' && !text.empty() && text.back() == ' ')
            text.pop_back();
        text += blank ? ' ' : data[i];
    }
    if (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text;
}

void convert(int (*scan)(const char *, size_t), const uint8_t *data, size_t size, bool numbered) {
    output.clear();
    writer = writer_state{};
    if (numbered)
        number_lines();
    scan(reinterpret_cast<const char *>(data), size);
    flush_output();
}

// The runs of blanks and tabs of each line, in order; "\n" between lines.
std::vector<std::string> input_runs(const char *data, size_t size) {
    std::vector<std::string> runs;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == '\n') {
            runs.emplace_back("\n");
        } else if (data[i] == ' ' || data[i] == '\t') {
            size_t end = i;
            while (end < size && (data[end] == ' ' || data[end] == '\t'))
                ++end;
            runs.emplace_back(data + i, end - i);
            i = end - 1;
        }
    }
    return runs;
}

// The same from the package form: a run's marks, "." a blank and ">" a
// tab, the layout form after them (indentation, tab jumps or one blank)
// passed over; and single blanks, which join a run they touch, as in
// "a \t" (the other marks stand between no two pieces of another run).
// The only other blank parvel writes is that of "{\bf ".
std::vector<std::string> marked_runs(const std::string &marked) {
    std::vector<std::string> runs;
    bool joined = false; // the last piece touches what comes
    auto add = [&](const std::string &piece) {
        if (joined)
            runs.back() += piece;
        else
            runs.push_back(piece);
        joined = true;
    };
    for (size_t i = 0; i < marked.size();) {
        if (at(marked, i, "\\:")) {
            std::string run;
            for (i += 2; i < marked.size() && (marked[i] == '.' || marked[i] == '>'); ++i)
                run += marked[i] == '.' ? ' ' : '\t';
            i += 2; // "\;"
            if (at(marked, i, "\\hspace{"))
                i = marked.find('}', i) + 1;
            else if (at(marked, i, "\\>"))
                while (at(marked, i, "\\>"))
                    i += 2;
            else if (i < marked.size() && marked[i] == ' ')
                ++i;
            add(run);
        } else if (i + 1 < marked.size() && marked[i] == '\\' &&
                   std::strchr("()[]!+|", marked[i + 1]) != nullptr) {
            i += 2;
        } else if (marked[i] == ' ') {
            add(" ");
            ++i;
        } else {
            if (marked[i] == '\n')
                runs.emplace_back("\n");
            joined = false;
            i += at(marked, i, "{\\bf ") ? 5 : 1;
        }
    }
    return runs;
}

// The package form (parvel-tex -p) read back: every blank and tab where
// it stood; each mark where it may
// stand, every one opened on a line closed on it, "\!" only before a line
// end; and without its marks, the batch scanner's output byte for byte.
void check_package_form(const uint8_t *data, size_t size, bool numbered, const std::string &plain) {
    output.clear();
    writer = writer_state{};
    if (numbered)
        number_lines();
    start_marks(true);
    package_scan_memory(reinterpret_cast<const char *>(data), size);
    flush_output();
    std::string marked = output, stripped;
    bool comment = false, quote = false, added = false;
    for (size_t i = 0; i < marked.size(); ++i) {
        char c = marked[i];
        if (c == '\n') {
            if (comment || quote || added)
                violation("a mark left open at the line end", i, numbered);
        }
        if (c != '\\' || i + 1 == marked.size()) {
            stripped += c;
            continue;
        }
        char symbol = marked[i + 1];
        if (symbol == '\\' || !std::strchr("()[]!+|:;", symbol)) {
            // Some other form: its backslash and the character after it.
            stripped.append(marked, i, 2);
            ++i;
            continue;
        }
        bool fine = true;
        switch (symbol) {
        case '(':
            fine = !comment;
            comment = true;
            break;
        case ')':
            fine = comment;
            comment = false;
            break;
        case '[':
            fine = !quote && !comment;
            quote = true;
            break;
        case ']':
            fine = quote && !comment;
            quote = false;
            break;
        case '+':
            fine = !added && !comment && !quote;
            added = true;
            break;
        case '|':
            fine = added;
            added = false;
            break;
        case '!':
            fine = at(marked, i + 2, "\\\\\n") || at(marked, i + 2, "\\`\\footnotesize") ||
                   i + 2 == marked.size();
            break;
        case ':': {
            size_t end = i + 2;
            while (end < marked.size() && (marked[end] == '.' || marked[end] == '>'))
                ++end;
            fine = end > i + 2 && at(marked, end, "\\;");
            i = end;
            break;
        }
        default:
            fine = false;
        }
        if (!fine)
            violation("a mark of the package form out of place", i, numbered);
        ++i;
    }
    if (stripped != plain)
        violation("the package form without its marks differs from parvel's output", 0, numbered);
    if (marked_runs(marked) != input_runs(reinterpret_cast<const char *>(data), size))
        violation("the package form's blanks and tabs differ from the input's", 0, numbered);
}

void convert_and_check(const uint8_t *data, size_t size, bool numbered) {
    // The terminal's scanner and the batch scanner follow the same rules.
    convert(batch_scan_memory, data, size, numbered);
    std::string batch = output;
    check_package_form(data, size, numbered, batch);
    convert(scan_memory, data, size, numbered);
    if (output != batch)
        violation("the two scanners write different output", 0, numbered);

    size_t feeds = 0, breaks = 0;
    for (size_t i = 0; i < size; ++i)
        feeds += data[i] == '\n';
    for (size_t i = 0; i < output.size(); ++i)
        breaks += output[i] == '\n';
    if (feeds != breaks)
        violation("line breaks written differ from line feeds read", output.size(), numbered);
    check_commands_and_braces(numbered);
    std::string back = read_back(numbered);
    if (gaps_as_one_blank(back.data(), back.size()) !=
        gaps_as_one_blank(reinterpret_cast<const char *>(data), size))
        violation("output does not read back to the input, gaps as one blank", 0, numbered);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    start_output(collect);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    convert_and_check(data, size, false);
    convert_and_check(data, size, true);
    return 0;
}
