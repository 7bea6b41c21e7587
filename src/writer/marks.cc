// SPDX-License-Identifier: MIT
// The package form's slow paths and the keyword lists of -k and -K.
#include "marks.h"

#include <string>
#include <string_view>
#include <unordered_set>

keyword_lists keyword_changes;

namespace {

// The words in all their spellings, the removed ones in lower case. The
// added words that are removed too are left out of `spelled`, which is
// looked up by a view of the token, without a copy.
std::unordered_set<std::string> added, removed;
std::unordered_set<std::string_view> spelled;

// The word with the letters from..to in the other case.
std::string recased(const char *text, size_t length, char from, char to) {
    std::string word(text, length);
    for (char &c : word)
        if (c >= from && c <= to)
            c = static_cast<char>(c ^ 0x20);
    return word;
}

std::string lower(const char *text, size_t length) {
    return recased(text, length, 'A', 'Z');
}

std::string upper(const char *text, size_t length) {
    return recased(text, length, 'a', 'z');
}

void update_lists() {
    keyword_changes = keyword_lists{};
    spelled.clear();
    for (const std::string &word : added) {
        if (removed.count(lower(word.data(), word.size())) != 0)
            continue;
        spelled.insert(word);
        keyword_changes.any_added = true;
        keyword_changes.added_lengths[static_cast<unsigned char>(word[0])] |= uint64_t{1}
                                                                              << (word.size() - 1);
    }
    keyword_changes.any_removed = !removed.empty();
    for (const std::string &word : removed) {
        uint64_t bit = uint64_t{1} << (word.size() - 1);
        keyword_changes.removed_lengths[static_cast<unsigned char>(word[0])] |= bit;
        keyword_changes.removed_lengths[static_cast<unsigned char>(upper(word.data(), 1)[0])] |=
            bit;
    }
}

} // namespace

// The three spellings of a keyword: lower case, capitalised and capitals.
// A word given in mixed case (EndFoo) is its own capitalised spelling, as
// EndMSC is msc's; otherwise the first letter is made a capital.
void add_keyword(const char *word, size_t length) {
    std::string low = lower(word, length), up = upper(word, length);
    std::string given(word, length), capitalised = given;
    if (given == low || given == up) {
        capitalised = low;
        capitalised[0] = up[0];
    }
    added.insert(low);
    added.insert(up);
    added.insert(capitalised);
    update_lists();
}

void remove_keyword(const char *word, size_t length) {
    removed.insert(lower(word, length));
    update_lists();
}

void clear_keyword_changes() {
    added.clear();
    removed.clear();
    update_lists();
}

namespace marks_detail {

bool is_added(const char *text, size_t length) {
    return spelled.count(std::string_view(text, length)) != 0;
}

bool is_removed(const char *text, size_t length) {
    return removed.count(lower(text, length)) != 0;
}

// Closes what the line left open, inner marks first: the run, the comment
// (which a string may hold, never the other way round), the string; then
// "\!" where the line held only a CIF comment.
char *end_marked_line(char *out) {
    if ((line_state & run_open) != 0)
        out = put_mark(out, ';');
    if ((line_state & comment_open) != 0)
        out = put_mark(out, ')');
    if ((line_state & quote_open) != 0)
        out = put_mark(out, ']');
    if ((line_state & cif_closed) != 0)
        out = put_mark(out, '!');
    line_state = 0;
    return out;
}

void open_next_line() {
    line_state = static_cast<unsigned char>((writer.in_comment ? comment_pending : 0) |
                                            (writer.in_quote ? quote_pending : 0));
    if (line_state != 0)
        want_slow_path();
}

char *end_marked_input(char *out) {
    return end_marked_line(out);
}

char *open_token(char *out, bool before_layout) {
    if (before_layout) {
        if ((line_state & run_open) != 0)
            out = put_mark(out, ';');
        line_state &= static_cast<unsigned char>(~(run_open | cif_closed | layout_only));
        return out;
    }
    if ((line_state & quote_pending) != 0)
        out = put_mark(out, '[');
    if ((line_state & comment_pending) != 0)
        out = put_mark(out, '(');
    if ((line_state & (quote_pending | comment_pending)) != 0)
        line_state =
            static_cast<unsigned char>((line_state & ~(quote_pending | comment_pending)) |
                                       ((line_state & quote_pending) != 0 ? quote_open : 0) |
                                       ((line_state & comment_pending) != 0 ? comment_open : 0));
    return out;
}

} // namespace marks_detail
