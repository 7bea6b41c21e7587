// SPDX-License-Identifier: MIT
// Unit tests of the writer at sizes no test input can reach.

#include "writer.h"

#include <clocale>
#include <cstdio>
#include <cwchar>
#include <locale.h>
#include <string>

namespace {

std::string output;
int passed = 0, failed = 0;

void collect(const char *data, size_t length) {
    output.append(data, length);
}

// Runs writer operations through an output cursor, as the scanner does,
// and closes it.
template <typename operations> void run(operations write) {
    output_cursor cursor = open_output_cursor();
    write(cursor);
    close_output_cursor(cursor);
}

void expect(const std::string &name, const std::string &expected) {
    flush_output();
    if (output == expected) {
        ++passed;
    } else {
        ++failed;
        std::printf("FAIL %s:\n  got      %s\n  expected %s\n", name.c_str(), output.c_str(),
                    expected.c_str());
    }
    output.clear();
    writer = writer_state{};
}

} // namespace

int main() {
    start_output(collect);
    const int64_t past_32_bits = (int64_t{1} << 32) + 5;

    writer.column = past_32_bits;
    run([](output_cursor &cursor) {
        align_output(cursor);
        put_text(cursor, "x", 1);
    });
    expect("indentation past 2^32 columns", "\\hspace{2147483650.5em}x");

    // A gap on a line that already stands near stop 2^29: the stop at or
    // after column 2^32 + 5 is number 2^29 + 1, two stops further.
    writer.tab_count = (int64_t{1} << 29) - 1;
    writer.out_column = 8 * writer.tab_count + 1;
    writer.column = past_32_bits;
    run([](output_cursor &cursor) {
        align_output(cursor);
        put_text(cursor, "b", 1);
    });
    if (writer.tab_count != (int64_t{1} << 29) + 1 || writer.out_column != past_32_bits + 4)
        output += " (wrong state)";
    expect("tab stops past 2^32 columns", "\\>\\>b");

    writer.line_number = (int64_t{1} << 31) + 10;
    run([](output_cursor &cursor) {
        end_line(cursor);
        end_line(cursor);
    });
    expect("line numbers past 2^31", "\\`\\footnotesize2147483658\\\\\n"
                                     "\\`\\footnotesize2147483659\\\\\n");

    writer.column = 3;
    writer.out_column = 3;
    writer.tab_count = 1;
    run([](output_cursor &cursor) { put_text(cursor, "", 0); });
    if (writer.column != 3 || writer.out_column != 3 || writer.tab_count != 1)
        output += " (columns moved)";
    expect("an empty token changes nothing", "");

    // The generated width table against its source, for every code point
    // a well-formed sequence can encode.
    locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    if (utf8 == static_cast<locale_t>(0)) {
        output = "no C.UTF-8 locale";
    } else {
        locale_t before = uselocale(utf8);
        for (uint32_t code_point = 0x80; code_point <= 0x10FFFF && output.empty(); ++code_point) {
            if (code_point == 0xD800)
                code_point = 0xE000;
            int width = wcwidth(static_cast<wchar_t>(code_point));
            size_t expected = width < 0 ? 1 : static_cast<size_t>(width);
            size_t columns = writer_detail::char_columns(code_point);
            if (columns != expected) {
                char line[80];
                std::snprintf(line, sizeof line, "U+%04X: %zu columns, wcwidth %d",
                              static_cast<unsigned>(code_point), columns, width);
                output = line;
            }
        }
        uselocale(before);
        freelocale(utf8);
    }
    expect("the width of every character is its wcwidth", "");

    std::printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
