// SPDX-License-Identifier: MIT
// The chart reader of parvel-tex -d: a Z.120 text (MSC/PR) read into
// charts of instances and events, each event given a row so that no
// instance runs backwards and no message arrives above where it leaves,
// and written as the drawing data the LaTeX package reads.
#pragma once

#include <cstddef>
#include <string>
#include <unordered_map>
#include <vector>

namespace reader {

enum class kind {
    output,    // out m to X: one end of a message
    input,     // in m from X
    condition, // on one or more instances
    action,
    set_timer,  // starttimer and set
    stop_timer, // stoptimer and reset
    timeout,
    create,
    stop,
    coregion_begin, // concurrent
    coregion_end,   // endconcurrent
    reference,      // an MSC reference over one or more instances
    inline_begin,   // alt, opt, loop, par, exc, seq ... begin
    inline_operand, // the line between two operands
    inline_end,
};

// Where a message comes from or goes to, besides an instance.
enum class end_point { instance, env, lost, found };

struct event {
    reader::kind kind;
    int line = 0, column = 0;
    std::vector<int> instances; // the instances it stands on, in chart order
    std::string name;           // message, timer, condition, inline operator's name
    std::string text;           // parameters, action, condition or reference text
    std::string id;             // the ",name" instance of a message or timer
    std::string op;             // an inline expression's operator
    end_point peer = end_point::instance;
    std::string peer_name;                  // the other instance, or the intended one of lost/found
    std::string gate;                       // via GATE
    std::string label;                      // label NAME
    std::string comment;                    // comment '...'
    std::string hint;                       // the CIF comment written before it
    std::string time;                       // its time constraint, as written
    std::vector<std::string> before, after; // labels it is ordered before/after
    int partner = -1;                       // the other end of a message; a timer's set
    int created = -1;                       // the instance a create makes
    int row = 0;
    // While reading: an instance-oriented item shared with other instances,
    // joined with their copies once the chart is read.
    std::string shared_key;
    std::vector<std::string> shared_with; // empty and shared_all: all of them
    bool shared_all = false;
    bool in_coregion = false;
    int operands = 0;    // an inline expression's separators so far
    bool merged = false; // a copy joined into an earlier event
};

struct instance {
    std::string name, kind_text;
    int line = 0, column = 0;
    std::string comment, hint;
    std::vector<int> events; // in the order written
    int created_by = -1;     // the create event
    bool decomposed = false;
    bool stopped = false;
    int head_row = 0, end_row = 0;
};

struct gate_def {
    std::string name, message, params, instance;
    bool into_chart = false; // gate g out m to A: from the frame to A
    int line = 0;
};

struct chart {
    std::string name, params;
    int line = 0;
    std::string comment, hint;
    std::vector<instance> instances;
    std::unordered_map<std::string, int> by_name;
    std::vector<event> events;
    std::vector<gate_def> gates;
    int rows = 0;
};

struct document {
    std::string name;                                       // empty without mscdocument
    std::vector<std::pair<std::string, std::string>> kinds; // inst NAME : KIND
    std::vector<chart> charts;
};

// Reads the chart text and orders its events. On failure returns false with
// one line "FILE:LINE:COLUMN: what" (and any more lines) in `error`.
bool read_chart(const char *text, size_t length, const char *file, document &doc,
                std::string &error);

// The drawing data: "% parvel-tex draw 1 SUM", then one record a line
// (the vocabulary is described at the head of reader.cc).
std::string draw_data(const document &doc, const char *sum);

} // namespace reader

// parvel-tex -d: reads and orders the chart and hands the drawing data to
// `write` in one piece; on failure writes the messages to standard error
// and nothing to `write`, and the first of them into `reason` (of
// `reason_size` bytes). Returns parvel-tex's exit status (0, or 2: the
// chart cannot be drawn).
int draw_chart(const char *text, size_t length, const char *file, const char *sum,
               void (*write)(const char *data, size_t length), char *reason, size_t reason_size);
