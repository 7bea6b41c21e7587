// SPDX-License-Identifier: MIT
// What the grammar (chart.y), its scanner (chart.l) and the model's builder
// (reader.cc) share while a chart is read.
#pragma once

#include "reader.h"

#include <string>
#include <vector>

// A token's or a phrase's place: lines and columns from 1 for messages,
// byte offsets into the text for slicing what was written.
struct chart_location {
    int first_line, first_column, last_line, last_column;
    size_t start = 0, end = 0;
};

namespace reader {

struct parse_state {
    const char *text = nullptr;
    size_t length = 0;
    const char *file = "";
    document *doc = nullptr;
    std::string error; // the first error; reading stops there

    // The scanner's position and the CIF comment it saw last.
    int line = 1, column = 1;
    size_t offset = 0;
    std::string hint;
    std::string refusal; // the last construct met that is not drawn, by name and place

    chart *current = nullptr;                // the chart being read
    std::vector<int> prefix;                 // the instances the next events stand on
    bool in_instance_block = false;          // between instance X; and endinstance;
    std::vector<std::string> names;          // the last name list
    std::string label;                       // label NAME; waiting for its event
    std::string comment;                     // the comment clause of the statement just read
    int made_event = -1, made_instance = -1; // what the statement made
    // Per instance: how often each shared item has occurred on it.
    std::vector<std::unordered_map<std::string, int>> occurrences;
    int last_event = -1; // for a time constraint after it
    // Event-oriented inline expressions open at the moment, innermost last.
    std::vector<int> open_inlines;
    // Per instance: its instance-oriented inline expressions open, and
    // whether it is in a coregion.
    std::vector<std::vector<int>> local_inlines;
    std::vector<int> coregion_open; // the concurrent event, or -1

    std::string slice(const chart_location &at) const {
        return std::string(text + at.start, at.end - at.start);
    }
};

// The grammar's actions.
void fail_at(parse_state &s, const chart_location &at, const std::string &what);
std::string location_of(const parse_state &s, const chart_location &at); // "FILE:LINE:COLUMN: "
void begin_document(parse_state &s, const chart_location &name);
void declare_kind(parse_state &s, const chart_location &name, const chart_location *kind);
void begin_chart(parse_state &s, const chart_location &name, const chart_location *params,
                 const chart_location &at);
bool end_chart(parse_state &s, const chart_location &at);
// name null: the instance of the "X:" before it.
bool instance_head(parse_state &s, const chart_location *name, const chart_location *kind,
                   bool decomposed, const chart_location &at);
bool prefix_from_names(parse_state &s, const chart_location &at);
bool end_instance(parse_state &s, const chart_location &at);
// After each statement of a chart's body: its comment clause given to what
// it made, and an inline expression or shared item put in its place.
bool statement_done(parse_state &s);
// Adds an event of the instances the statement stands on; -1 on an error.
int add_event(parse_state &s, kind k, const chart_location &at);
bool add_gate(parse_state &s, const chart_location *name, const chart_location &message,
              const chart_location *params, bool into_chart, const chart_location &instance,
              const chart_location &at);

} // namespace reader

// The scanner (chart.l).
typedef void *yyscan_t;
