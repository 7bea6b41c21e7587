// SPDX-License-Identifier: MIT
// The chart reader's model: built from the grammar's actions (chart.y),
// then the events put in order and given rows, and written as drawing data.
//
// The drawing data (parvel-tex -d): a first line "% parvel-tex draw 1 SUM",
// SUM the MD5 sum of the chart's bytes, then one record a line, each a word
// of the list below and its fields, separated by single blanks. Numbers are
// decimal; {TEXT} is a name or text in parvel's escaped forms (those of
// FORMAT.md: \{ \} \# ... $-$), so that braces stand only around
// fields and no byte in it is a TeX command; control bytes are blanks.
// Rows count from 1 down the chart; row 0 is the instance heads.
// N and M are instance numbers, from 1 in the order of their first mention.
//
//   document {NAME}                     the mscdocument, when there is one
//   msc {NAME} ROWS                     a chart begins; its events in rows 1..ROWS
//   instance N {NAME} {KIND} HEAD FOOT END
//                                       head and foot rows; END: end or stop
//   gate {NAME} DIR {MESSAGE} N         a gate of the frame; DIR: in (to N), out
//   message ROW ROW F T {NAME} {PARAMETERS} {GATE}
//                                       sent at the first row, received at the
//                                       second; F, T: an instance or env
//   lost ROW N {NAME} {PARAMETERS} T    T: the instance meant, env or -
//   found ROW N {NAME} {PARAMETERS} F
//   condition ROW {N M ...} {TEXT}
//   action ROW N {TEXT}
//   settimer ROW N {NAME} {DURATION}
//   stoptimer ROW N {NAME} SET          SET: the row of its setting, or -
//   timeout ROW N {NAME} SET
//   create ROW N M {PARAMETERS}         N creates M, whose head stands at ROW
//   coregion ROW ROW N
//   inline ROW ROW {N M ...} OP {NAME} {BOUND}
//                                       OP: alt opt loop par exc seq
//   operand ROW {N M ...}               the line between two operands
//   reference ROW {N M ...} {TEXT}
//   label ROW N {NAME}                  of the record before it, as comment,
//   comment ROW N {TEXT}                hint (a CIF comment) and time are;
//   hint ROW N {TEXT}                   ROW 0 and N 0 for the chart itself
//   time ROW N {TEXT}
//   order ROW N ROW M                   a before/after ordering, first to second
//   endmsc
#include "reader.h"

#include "chart.hh"
#include "parse_state.h"
#include "writer.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <utility>

// Builds a model from a chart's text and writes it out as drawing records. draw_chart calls
// read_chart, which runs the scanner and the grammar over one parse_state; the grammar's actions
// add instances, events and gates to the chart that begin_chart opened. end_chart then joins
// shared items, checks labels, creations and timers, pairs outputs with inputs and gives every
// remaining event a row, each step relying on the ones before it. Events refer to one another by
// index into the chart's event list, so joined copies are marked and kept, not erased. The first
// error stays in the parse_state and stops the work; draw_data runs on a chart that passed.
struct yy_buffer_state;
int chart_lex_init_extra(reader::parse_state *extra, yyscan_t *scanner);
int chart_lex_destroy(yyscan_t scanner);
yy_buffer_state *chart__scan_bytes(const char *bytes, int length, yyscan_t scanner);

namespace reader {

namespace {

// The quotes are part of the word where it is a keyword of the chart, so callers join the result
// into a message as it is.
const char *kind_word(kind k) {
    switch (k) {
    case kind::output:
        return "'out'";
    case kind::input:
        return "'in'";
    case kind::condition:
        return "'condition'";
    case kind::action:
        return "'action'";
    case kind::set_timer:
        return "a timer's setting";
    case kind::stop_timer:
        return "a timer's reset";
    case kind::timeout:
        return "'timeout'";
    case kind::create:
        return "'create'";
    case kind::stop:
        return "'stop'";
    case kind::coregion_begin:
        return "'concurrent'";
    case kind::coregion_end:
        return "'endconcurrent'";
    case kind::reference:
        return "'reference'";
    case kind::inline_begin:
        return "an inline expression";
    case kind::inline_operand:
        return "an operand separator";
    case kind::inline_end:
        return "'end'";
    }
    return "an event";
}

// Changes ASCII letters alone and asks no locale, so the bytes of UTF-8 text pass unchanged.
// Operators are compared and written in this form, which makes ALT and alt the same.
std::string lower(std::string text) {
    for (char &c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// add_event asks this for three decisions: whether an event may stand on several named instances,
// whether one with no instance before it spreads over those known, and whether one inside a
// coregion keeps its strict order.
bool may_span(kind k) {
    return k == kind::condition || k == kind::reference || k == kind::inline_begin;
}

std::string location_text(const parse_state &s, int line, int column) {
    return std::string(s.file) + ":" + std::to_string(line) + ":" + std::to_string(column) + ": ";
}

// Keeps the first error and drops later ones, so a caller may report and return without looking
// whether something failed before. The place is the event's own, since the checks at a chart's end
// run long after it was scanned.
void fail_event(parse_state &s, const event &e, const std::string &what) {
    if (s.error.empty())
        s.error = location_text(s, e.line, e.column) + what;
}

int find_instance(const chart &c, const std::string &name) {
    auto found = c.by_name.find(name);
    return found == c.by_name.end() ? -1 : found->second;
}

// An instance comes into being at its first mention, and its index is its number in the drawing
// data less one. Adding one can move the others in memory, so hold an index across a call and not
// a reference.
int ensure_instance(parse_state &s, const std::string &name, const chart_location &at) {
    chart &c = *s.current;
    int found = find_instance(c, name);
    if (found >= 0)
        return found;
    instance i;
    i.name = name;
    i.line = at.first_line;
    i.column = at.first_column;
    // The search does not stop at the first match, so when a name was declared several times the
    // last declaration gives the kind.
    for (const auto &declared : s.doc->kinds)
        if (declared.first == name)
            i.kind_text = declared.second;
    c.instances.push_back(std::move(i));
    int index = static_cast<int>(c.instances.size()) - 1;
    c.by_name[name] = index;
    // These three lists run parallel to the chart's instances and are indexed by the same number.
    // Each must grow here, or a later look at coregion_open[i] or its fellows would run past the
    // end.
    s.local_inlines.emplace_back();
    s.coregion_open.push_back(-1);
    s.occurrences.emplace_back();
    return index;
}

// stop; ends an instance's body as endinstance; does.
bool ends_in_stop(const chart &c, int i) {
    const std::vector<int> &events = c.instances[i].events;
    return !events.empty() && c.events[events.back()].kind == kind::stop;
}

std::string instance_list(const chart &c, const std::vector<int> &list) {
    std::string text;
    for (size_t i = 0; i < list.size(); i++)
        text += (i > 0 ? ", " : "") + c.instances[list[i]].name;
    return text;
}

} // namespace

std::string location_of(const parse_state &s, const chart_location &at) {
    return location_text(s, at.first_line, at.first_column);
}

void fail_at(parse_state &s, const chart_location &at, const std::string &what) {
    if (s.error.empty())
        s.error = location_text(s, at.first_line, at.first_column) + what;
}

void begin_document(parse_state &s, const chart_location &name) {
    s.doc->name = s.slice(name);
}

// Inside a chart the kind goes to the instance, which is made if it is new. Outside, it is kept
// with the document, and ensure_instance applies it in every chart that follows. A null kind
// inside a chart makes the instance but leaves its kind as it was.
void declare_kind(parse_state &s, const chart_location &name, const chart_location *kind) {
    std::string text = kind != nullptr ? s.slice(*kind) : "";
    if (s.current != nullptr) {
        int i = ensure_instance(s, s.slice(name), name);
        if (kind != nullptr)
            s.current->instances[i].kind_text = text;
    } else {
        s.doc->kinds.emplace_back(s.slice(name), text);
    }
}

void begin_chart(parse_state &s, const chart_location &name, const chart_location *params,
                 const chart_location &at) {
    s.doc->charts.emplace_back();
    // end_chart sets this pointer back to null after its final steps; declare_kind takes null to
    // mean that no chart is being read.
    s.current = &s.doc->charts.back();
    s.current->name = s.slice(name);
    if (params != nullptr)
        s.current->params = s.slice(*params);
    s.current->line = at.first_line;
    // The comment and hint waiting at this point belong to the chart itself. They are cleared at
    // once so that the first statement of the body does not receive them too.
    s.current->comment = s.comment;
    s.current->hint = s.hint;
    s.comment.clear();
    s.hint.clear();
    s.prefix.clear();
    s.in_instance_block = false;
    s.label.clear();
    s.last_event = -1;
    s.open_inlines.clear();
    // The per-instance lists start empty along with the new chart's instances; entries left from
    // the chart before would shift every index.
    s.local_inlines.clear();
    s.coregion_open.clear();
    s.occurrences.clear();
}

// With a name this opens an instance's block, and the events that follow land on it until the
// block ends. Without one it describes the single instance that prefix_from_names has just put in
// the prefix, and opens no block.
bool instance_head(parse_state &s, const chart_location *name, const chart_location *kind,
                   bool decomposed, const chart_location &at) {
    chart &c = *s.current;
    int index;
    if (name != nullptr) {
        // An instance whose last event is a stop needs no endinstance, so the next head closes its
        // block. This way round end_instance skips that function's checks; a coregion or inline
        // expression still open is caught by end_chart.
        if (s.in_instance_block && ends_in_stop(c, s.prefix[0])) {
            s.in_instance_block = false;
            s.prefix.clear();
        }
        if (s.in_instance_block) {
            fail_at(s, at,
                    "instance " + s.slice(*name) + " begins inside instance " +
                        c.instances[s.prefix[0]].name + " (is 'endinstance' missing?)");
            return false;
        }
        index = ensure_instance(s, s.slice(*name), *name);
        s.prefix.assign(1, index);
        s.in_instance_block = true;
    } else {
        if (s.prefix.size() != 1) {
            fail_at(s, at,
                    "'instance' stands after one instance name, not " + instance_list(c, s.prefix));
            return false;
        }
        index = s.prefix[0];
    }
    instance &i = c.instances[index];
    if (kind != nullptr)
        i.kind_text = s.slice(*kind);
    // An instance may have several heads: once decomposed it stays so, and a head without a hint
    // leaves an earlier hint in place.
    i.decomposed = i.decomposed || decomposed;
    if (!s.hint.empty())
        i.hint = s.hint;
    s.hint.clear();
    // Tells statement_done where the comment clause of this statement goes, as made_event does for
    // events.
    s.made_instance = index;
    return true;
}

// Turns the names before a colon into the prefix that add_event reads. Names not met before become
// instances here, in the order written.
bool prefix_from_names(parse_state &s, const chart_location &at) {
    chart &c = *s.current;
    if (s.in_instance_block) {
        fail_at(s, at,
                "'" + s.slice(at) + ":' stands inside instance " + c.instances[s.prefix[0]].name +
                    " (is 'endinstance' missing?)");
        return false;
    }
    s.prefix.clear();
    for (const std::string &name : s.names) {
        int index = ensure_instance(s, name, at);
        if (std::find(s.prefix.begin(), s.prefix.end(), index) != s.prefix.end()) {
            fail_at(s, at, "instance " + name + " is named twice");
            return false;
        }
        s.prefix.push_back(index);
    }
    // In ascending order the first entry is the lowest numbered instance, whatever order the names
    // were written in. The writer takes that entry as an event's place in its notes and orderings.
    std::sort(s.prefix.begin(), s.prefix.end());
    return true;
}

// Both checks for open constructs come before the prefix is cleared, since they need to know which
// instance is ending. They report at the event that opened the construct, not at the endinstance.
bool end_instance(parse_state &s, const chart_location &at) {
    chart &c = *s.current;
    if (s.prefix.size() != 1) {
        fail_at(s, at, "'endinstance' with no instance begun");
        return false;
    }
    int i = s.prefix[0];
    if (s.coregion_open[i] >= 0) {
        fail_event(s, c.events[s.coregion_open[i]],
                   "'concurrent' on " + c.instances[i].name + " is not closed by 'endconcurrent'");
        return false;
    }
    if (!s.local_inlines[i].empty()) {
        fail_event(s, c.events[s.local_inlines[i].back()],
                   "this inline expression on " + c.instances[i].name + " is not closed by 'end'");
        return false;
    }
    s.prefix.clear();
    s.in_instance_block = false;
    return true;
}

// Takes the event's instances from the prefix, from the inline expression it divides or closes, or
// from all instances known so far. It fills in kind, place, label and hint; the name, text and
// sharing are not set here, and statement_done reads them once the statement is complete.
int add_event(parse_state &s, kind k, const chart_location &at) {
    chart &c = *s.current;
    event e;
    e.kind = k;
    e.line = at.first_line;
    e.column = at.first_column;
    // The index the event will have once it is appended at the end of this function. Partners are
    // linked to it before that, so nothing else may be appended in between.
    int index = static_cast<int>(c.events.size());
    if (k == kind::inline_operand || k == kind::inline_end) {
        // The innermost inline expression open: of this instance, when it
        // was begun on it alone, or else of the chart.
        int begin = -1;
        // An instance-oriented expression takes precedence while one is open on this single
        // instance; otherwise the separator or end belongs to the innermost expression of the
        // chart.
        bool local = s.prefix.size() == 1 && !s.local_inlines[s.prefix[0]].empty();
        if (local)
            begin = s.local_inlines[s.prefix[0]].back();
        else if (!s.open_inlines.empty())
            begin = s.open_inlines.back();
        if (begin < 0) {
            fail_at(s, at, "'" + s.slice(at) + "' with no inline expression open");
            return -1;
        }
        // This reference points into the event list and is good only until the new event is
        // appended below.
        event &b = c.events[begin];
        // An operand separator repeats the operator of the expression it divides, in any case:
        // inside an alt, ALT is accepted and par is refused.
        if (k == kind::inline_operand && lower(s.slice(at)) != lower(b.op)) {
            fail_at(s, at,
                    "'" + s.slice(at) + "' divides an inline expression of '" + b.op + "' (line " +
                        std::to_string(b.line) + ")");
            return -1;
        }
        // The begin decides where its separators and end stand, not the prefix in force when they
        // are read.
        e.instances = b.instances;
        if (local) {
            // Builds on the key statement_done gave the begin, so equal parts of the copies on
            // other instances get equal keys. With no operand counted yet the first separator ends
            // in /1, the next in /2, and the end in /end. If one instance has two separators and
            // another has one, the /2 key stands on a single instance and join_shared reports it
            // as missing.
            e.shared_key =
                b.shared_key + (k == kind::inline_end ? std::string("/end")
                                                      : "/" + std::to_string(b.operands + 1));
            e.shared_all = b.shared_all;
            e.shared_with = b.shared_with;
        }
        if (k == kind::inline_operand) {
            b.operands++;
        } else {
            // Linked in both directions by index as read; join_shared later turns these into the
            // indexes of the joined events.
            b.partner = index;
            e.partner = begin;
            (local ? s.local_inlines[s.prefix[0]] : s.open_inlines).pop_back();
        }
    } else if (!s.prefix.empty()) {
        if (s.prefix.size() > 1 && !may_span(k)) {
            fail_at(s, at,
                    std::string(kind_word(k)) + " stands on one instance, not on " +
                        instance_list(c, s.prefix));
            return -1;
        }
        e.instances = s.prefix;
    } else if (may_span(k)) {
        // With no instance named, the event covers the instances mentioned up to this point. One
        // that is first mentioned further down is not added to it.
        for (size_t i = 0; i < c.instances.size(); i++)
            e.instances.push_back(static_cast<int>(i));
        if (e.instances.empty()) {
            fail_at(s, at, std::string(kind_word(k)) + " stands before any instance");
            return -1;
        }
    } else {
        fail_at(s, at,
                "expected an instance ('instance X;' or 'X:') before " + std::string(kind_word(k)));
        return -1;
    }
    // The coregion rules concern events on a single instance; one that stands on several neither
    // opens nor closes a coregion and is not marked as inside one.
    if (e.instances.size() == 1) {
        int i = e.instances[0];
        if (k == kind::coregion_begin) {
            if (s.coregion_open[i] >= 0) {
                fail_at(s, at, "'concurrent' inside a coregion of " + c.instances[i].name);
                return -1;
            }
            s.coregion_open[i] = index;
        } else if (k == kind::coregion_end) {
            if (s.coregion_open[i] < 0) {
                fail_at(s, at, "'endconcurrent' with no coregion of " + c.instances[i].name);
                return -1;
            }
            e.partner = s.coregion_open[i];
            c.events[e.partner].partner = index;
            s.coregion_open[i] = -1;
        } else if (s.coregion_open[i] >= 0) {
            // Spanning events and the separators and ends of inline expressions are left unmarked,
            // so order_chart keeps them strictly in written order even between concurrent and
            // endconcurrent.
            if (!may_span(k) && k != kind::inline_operand && k != kind::inline_end)
                e.in_coregion = true;
        }
    }
    // A label and a hint wait for the event that follows them. Moving them out here keeps them off
    // the next event.
    e.label = s.label;
    s.label.clear();
    e.hint = s.hint;
    s.hint.clear();
    // A spanning event is entered under each of its instances with the same index; this is what
    // later holds it at one row for all of them.
    for (int i : e.instances)
        c.instances[i].events.push_back(index);
    c.events.push_back(std::move(e));
    s.last_event = index;
    s.made_event = index;
    return index;
}

// Must run after every statement, and for an inline expression before its first separator or end,
// because the begin is put among the open ones here and gets the key that its parts extend. It
// also clears what the statement made, so that a comment clause cannot reach an older event.
bool statement_done(parse_state &s) {
    chart &c = *s.current;
    if (s.made_event >= 0) {
        event &e = c.events[s.made_event];
        e.comment = s.comment;
        // An item counts as instance-oriented when it is shared and stands on one instance. A
        // condition written over several instances at once is a single event already and gets no
        // key.
        bool shared = e.shared_all || !e.shared_with.empty();
        bool local = shared && e.instances.size() == 1 && e.shared_key.empty();
        if (local && (e.kind == kind::condition || e.kind == kind::reference ||
                      e.kind == kind::inline_begin)) {
            // An instance-oriented copy: joined with the same item's copies
            // on the other instances, the n-th with the n-th.
            std::string base = std::to_string(static_cast<int>(e.kind)) + "\x1f" + lower(e.op) +
                               "\x1f" + e.name + "\x1f" + e.text;
            // The count is taken per instance and per content. The first condition idle shared all
            // on an instance gets the suffix 0 and the second gets 1, so the second joins with the
            // second on each other instance. The 0x1f between the parts keeps neighbouring fields
            // from running together into a false match.
            int n = s.occurrences[e.instances[0]][base]++;
            e.shared_key = base + "\x1f" + std::to_string(n);
        }
        // The key decides which stack add_event will search: a keyed expression is open on its own
        // instance, any other for the whole chart.
        if (e.kind == kind::inline_begin) {
            if (!e.shared_key.empty())
                s.local_inlines[e.instances[0]].push_back(s.made_event);
            else
                s.open_inlines.push_back(s.made_event);
        }
    } else if (s.made_instance >= 0) {
        c.instances[s.made_instance].comment = s.comment;
    }
    s.comment.clear();
    s.made_event = -1;
    s.made_instance = -1;
    return true;
}

bool add_gate(parse_state &s, const chart_location *name, const chart_location &message,
              const chart_location *params, bool into_chart, const chart_location &instance,
              const chart_location &at) {
    gate_def g;
    if (name != nullptr)
        g.name = s.slice(*name);
    g.message = s.slice(message);
    if (params != nullptr) {
        std::string text = s.slice(*params);
        // Drops the first and last byte, so the location must cover the enclosing brackets too:
        // (a,b) is stored as a,b.
        g.params = text.substr(1, text.size() - 2);
    }
    // Kept as a name, since the gate may be read before the instance is mentioned; the writer
    // looks it up.
    g.instance = s.slice(instance);
    g.into_chart = into_chart;
    g.line = at.first_line;
    s.current->gates.push_back(g);
    return true;
}

namespace {

// Joins the instance-oriented copies of shared items into one event each.
bool join_shared(parse_state &s) {
    chart &c = *s.current;
    std::unordered_map<std::string, int> first;
    // Maps each event to the one that stands for it: itself, or the first copy with the same key.
    // Merged copies stay in the list so that indexes remain good, and later passes skip them.
    std::vector<int> alias(c.events.size());
    for (size_t i = 0; i < c.events.size(); i++) {
        alias[i] = static_cast<int>(i);
        event &e = c.events[i];
        if (e.shared_key.empty())
            continue;
        auto found = first.emplace(e.shared_key, static_cast<int>(i));
        if (found.second)
            continue;
        int r = found.first->second;
        alias[i] = r;
        e.merged = true;
        // A keyed event stands on one instance until it is joined, so the first entry is the whole
        // of the copy's list.
        c.events[r].instances.push_back(e.instances[0]);
    }
    // Each joined event on exactly the instances it names.
    for (auto &entry : first) {
        event &e = c.events[entry.second];
        std::vector<int> wanted;
        // This runs when the chart is complete, so shared all takes in instances that were first
        // mentioned after the item.
        if (e.shared_all) {
            for (size_t i = 0; i < c.instances.size(); i++)
                wanted.push_back(static_cast<int>(i));
        } else {
            // The list written on the first copy is the one used. It names the other instances, so
            // the copy's own is added, and this must be read before the sort below changes which
            // entry comes first.
            wanted.push_back(e.instances[0]);
            for (const std::string &name : e.shared_with) {
                int i = find_instance(c, name);
                if (i < 0) {
                    fail_event(s, e,
                               std::string(kind_word(e.kind)) + " is shared with " + name +
                                   ", which is no instance of chart " + c.name);
                    return false;
                }
                wanted.push_back(i);
            }
        }
        std::sort(wanted.begin(), wanted.end());
        wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
        std::sort(e.instances.begin(), e.instances.end());
        // Both lists are sorted and can be compared directly. An item wanted on instances 0, 1 and
        // 2 but found on 0 and 2 is reported as missing on 1; extra instances are named when none
        // is missing.
        if (e.instances != wanted) {
            std::vector<int> missing, extra;
            std::set_difference(wanted.begin(), wanted.end(), e.instances.begin(),
                                e.instances.end(), std::back_inserter(missing));
            std::set_difference(e.instances.begin(), e.instances.end(), wanted.begin(),
                                wanted.end(), std::back_inserter(extra));
            std::string what = std::string(kind_word(e.kind)) +
                               (e.name.empty() ? "" : " '" + e.name + "'") + " shared with " +
                               instance_list(c, wanted);
            if (!missing.empty())
                what += " is missing on " + instance_list(c, missing);
            else
                what += " also stands on " + instance_list(c, extra);
            fail_event(s, e, what);
            return false;
        }
    }
    for (event &e : c.events)
        if (e.partner >= 0)
            e.partner = alias[e.partner];
    // The joined event now appears in the list of each instance it covers. Edges from all those
    // lists meet in it, so it lands below the earlier events of every one.
    for (instance &i : c.instances)
        for (int &index : i.events)
            index = alias[index];
    return true;
}

// A message's or timer's name as written, with its ",id" instance.
std::string name_and_id(const event &e) {
    return e.id.empty() ? e.name : e.name + "," + e.id;
}

std::string message_text(const chart &c, const event &e) {
    std::string name = "'" + name_and_id(e) + "'";
    const std::string &own = c.instances[e.instances[0]].name;
    if (e.kind == kind::output)
        return "the output of " + name + " from " + own + " to " + e.peer_name;
    return "the input of " + name + " from " + e.peer_name + " on " + own;
}

// Each output to an instance matched to its input: the n-th of the same
// message name, instance name, sender and receiver to the n-th.
bool match_messages(parse_state &s) {
    chart &c = *s.current;
    std::unordered_map<std::string, std::vector<int>> outputs, inputs;
    for (size_t i = 0; i < c.events.size(); i++) {
        const event &e = c.events[i];
        // Ends at the frame, lost messages and found ones have no counterpart to look for.
        if ((e.kind != kind::output && e.kind != kind::input) || e.peer != end_point::instance)
            continue;
        const std::string &own = c.instances[e.instances[0]].name;
        bool out = e.kind == kind::output;
        // Sender comes before receiver from whichever end the key is built: an output on A to B
        // and an input on B from A give the same text.
        std::string key = e.name + '\x1f' + e.id + '\x1f' + (out ? own : e.peer_name) + '\x1f' +
                          (out ? e.peer_name : own);
        (out ? outputs : inputs)[key].push_back(static_cast<int>(i));
    }
    std::vector<int> unmatched;
    for (auto &entry : outputs) {
        // Looking up a key that has no inputs adds an empty list, so n is 0 and all its outputs go
        // to the unmatched. With three outputs and two inputs, two pairs are made and the third
        // output is left over.
        std::vector<int> &ins = inputs[entry.first];
        size_t n = std::min(entry.second.size(), ins.size());
        for (size_t k = 0; k < n; k++) {
            c.events[entry.second[k]].partner = ins[k];
            c.events[ins[k]].partner = entry.second[k];
        }
        unmatched.insert(unmatched.end(), entry.second.begin() + n, entry.second.end());
    }
    for (auto &entry : inputs)
        for (int i : entry.second)
            if (c.events[i].partner < 0)
                unmatched.push_back(i);
    if (unmatched.empty())
        return true;
    // The maps have no fixed order; sorting by event index brings the messages into the order of
    // the chart.
    std::sort(unmatched.begin(), unmatched.end());
    std::string text;
    for (size_t k = 0; k < unmatched.size() && k < 10; k++) {
        const event &e = c.events[unmatched[k]];
        if (k > 0)
            text += '\n';
        text += location_text(s, e.line, e.column) + message_text(c, e) + " has no " +
                (e.kind == kind::output ? "input" : "output");
    }
    // Ten are listed in full and the rest counted, so twelve unmatched ends give ten lines and one
    // that says 2 more.
    if (unmatched.size() > 10)
        text +=
            "\n" + std::string(s.file) + ": and " + std::to_string(unmatched.size() - 10) + " more";
    // Set directly and not through fail_event, as each line of the text already carries its own
    // place.
    if (s.error.empty())
        s.error = text;
    return false;
}

// Resolves the references made by name, which can wait no longer and could not come sooner: a
// create or an ordering may name something written further down. Merged copies are passed over, so
// the label of an item is taken from the event that stands for it.
bool check_events(parse_state &s) {
    chart &c = *s.current;
    std::unordered_map<std::string, int> labels;
    for (size_t i = 0; i < c.events.size(); i++) {
        event &e = c.events[i];
        if (e.merged)
            continue;
        if (!e.label.empty() && !labels.emplace(e.label, static_cast<int>(i)).second) {
            fail_event(s, e, "the label '" + e.label + "' is given twice");
            return false;
        }
        if (e.kind == kind::create) {
            // The instance must exist by mention elsewhere in the chart; a create does not make
            // one. It can have one creator, because its head stands at that single event's row.
            int made = find_instance(c, e.peer_name);
            if (made < 0) {
                fail_event(s, e,
                           "'create' of " + e.peer_name + ", which is no instance of chart " +
                               c.name);
                return false;
            }
            if (c.instances[made].created_by >= 0) {
                fail_event(s, e, "instance " + e.peer_name + " is created twice");
                return false;
            }
            if (made == e.instances[0]) {
                fail_event(s, e, "instance " + e.peer_name + " creates itself");
                return false;
            }
            c.instances[made].created_by = static_cast<int>(i);
            e.created = made;
        }
    }
    // A second pass, after all labels are collected. order_chart and put_orders look labels up
    // without a test of their own and depend on this one.
    for (event &e : c.events)
        for (auto *list : {&e.before, &e.after})
            for (const std::string &name : *list)
                if (labels.find(name) == labels.end()) {
                    fail_event(s, e, "no event is labelled '" + name + "'");
                    return false;
                }
    // Timers: a reset or timeout to the last setting of its name on its
    // instance; stop as an instance's last event.
    for (size_t n = 0; n < c.instances.size(); n++) {
        instance &in = c.instances[n];
        // The settings still running for each timer name and id, the latest last. Each setting is
        // used up by one reset or timeout: after set T, set T, a timeout of T takes the second
        // setting and a following reset the first. One that finds none keeps no partner, and is
        // written with a dash.
        std::unordered_map<std::string, std::vector<int>> running;
        for (size_t k = 0; k < in.events.size(); k++) {
            event &e = c.events[in.events[k]];
            std::string key = e.name + '\x1f' + e.id;
            if (e.kind == kind::set_timer) {
                running[key].push_back(in.events[k]);
            } else if (e.kind == kind::stop_timer || e.kind == kind::timeout) {
                auto found = running.find(key);
                if (found != running.end() && !found->second.empty()) {
                    e.partner = found->second.back();
                    found->second.pop_back();
                }
            } else if (e.kind == kind::stop) {
                if (k + 1 != in.events.size()) {
                    fail_event(s, e, "'stop' of " + in.name + " is not its last event");
                    return false;
                }
                in.stopped = true;
            }
        }
    }
    return true;
}

// An edge says that its target stands at least weight rows below its source. Weight 1 forces a
// lower row, and weight 0 lets both share one, which allows a level message line.
struct edge {
    int to, weight;
    bool soft; // the written order inside a coregion, kept where it can be
};

// Longest paths from the chart's top by Kahn's algorithm: a row for every
// event, one below its instance's event before it, never above the output
// of a message it receives. Returns false on a circle, with `left` the
// events in none of the rows.
bool give_rows(chart &c, const std::vector<std::vector<edge>> &out, bool keep_soft,
               std::vector<char> &done) {
    size_t n = c.events.size();
    std::vector<int> waiting(n, 0);
    for (size_t v = 0; v < n; v++)
        for (const edge &e : out[v])
            if (keep_soft || !e.soft)
                waiting[e.to]++;
    std::vector<int> ready;
    for (size_t v = 0; v < n; v++) {
        // Rows are set back for every event on each call, since a second attempt must not build on
        // what a failed first one left.
        c.events[v].row = 1;
        if (waiting[v] == 0 && !c.events[v].merged)
            ready.push_back(static_cast<int>(v));
    }
    // Marks the events whose row is final. After a failure the unmarked ones lie on a circle or
    // wait for one, and name_circle starts from them.
    done.assign(n, 0);
    while (!ready.empty()) {
        int v = ready.back();
        // The order in which ready events are taken does not change the result, because an event
        // becomes ready when the last edge into it has been followed and its row is the largest
        // asked for.
        ready.pop_back();
        done[v] = 1;
        for (const edge &e : out[v]) {
            if (!keep_soft && e.soft)
                continue;
            // With predecessors in rows 2 and 4, both by edges of weight 1, the event is raised to
            // row 3 and then 5, or straight to 5.
            c.events[e.to].row = std::max(c.events[e.to].row, c.events[v].row + e.weight);
            if (--waiting[e.to] == 0)
                ready.push_back(e.to);
        }
    }
    for (size_t v = 0; v < n; v++)
        if (!done[v] && !c.events[v].merged)
            return false;
    return true;
}

// Names the messages of a circle among the events left without a row.
void name_circle(parse_state &s, const std::vector<std::vector<edge>> &out,
                 const std::vector<char> &done) {
    // Call this only after give_rows has failed: then at least one event is unmarked, and start is
    // a true index in the fallbacks below.
    chart &c = *s.current;
    size_t n = c.events.size();
    std::vector<int> seen(n, -1);
    int start = -1;
    for (size_t v = 0; v < n && start < 0; v++)
        if (!done[v] && !c.events[v].merged)
            start = static_cast<int>(v);
    // Each event left waits for another one left: walking back from one
    // meets an event a second time, which closes the circle.
    std::vector<std::vector<int>> back(n);
    // Soft edges are left out because the circle remained without them. Edges from events that did
    // get a row cannot be part of it either.
    for (size_t v = 0; v < n; v++)
        for (const edge &e : out[v])
            if (!e.soft && !done[v] && !done[e.to])
                back[e.to].push_back(static_cast<int>(v));
    std::vector<int> path;
    int v = start;
    int step = 0;
    while (v >= 0 && seen[v] < 0) {
        seen[v] = step++;
        path.push_back(v);
        v = back[v].empty() ? -1 : back[v][0];
    }
    std::vector<int> circle;
    // The walk may begin outside the circle, so the path is cut at the first visit of the event
    // met twice. For a path 5, 8, 2, 9 that returns to 8, the circle is 8, 2, 9.
    if (v >= 0)
        circle.assign(path.begin() + seen[v], path.end());
    // The walk went from each event to one it waits for; turned round, the list runs in the
    // direction of the edges.
    std::reverse(circle.begin(), circle.end());
    std::string names;
    std::vector<std::string> seen_names;
    const event *first = nullptr;
    for (int e : circle) {
        const event &ev = c.events[e];
        if (ev.kind != kind::output && ev.kind != kind::input)
            continue;
        // Messages are what a reader recognises, so they are named first, each name once even when
        // both its ends lie on the circle.
        std::string name = "'" + ev.name + "'";
        if (std::find(seen_names.begin(), seen_names.end(), name) != seen_names.end())
            continue;
        seen_names.push_back(name);
        if (first == nullptr)
            first = &ev;
        names += (names.empty() ? "" : ", ") + name + " (line " + std::to_string(ev.line) + ")";
    }
    if (first == nullptr && !circle.empty())
        first = &c.events[circle[0]];
    if (first == nullptr)
        first = &c.events[start];
    // A circle made without messages, for example by before and after alone, is described by the
    // kinds and labels of its events.
    if (names.empty()) {
        for (int e : circle) {
            const event &ev = c.events[e];
            names += (names.empty() ? "" : ", ") + std::string(kind_word(ev.kind)) +
                     (ev.label.empty() ? "" : " labelled '" + ev.label + "'") + " (line " +
                     std::to_string(ev.line) + ")";
        }
    }
    fail_event(s, *first,
               "the chart's order has a circle: each of these waits for the next, and the last for "
               "the first: " +
                   names);
}

// Collects every ordering as edges and lets give_rows turn them into rows. It needs the partners
// from match_messages, the creators and labels from check_events, and the instance lists that
// join_shared rewrote.
bool order_chart(parse_state &s) {
    chart &c = *s.current;
    size_t n = c.events.size();
    std::vector<std::vector<edge>> out(n);
    std::unordered_map<std::string, int> labels;
    for (size_t i = 0; i < n; i++)
        if (!c.events[i].merged && !c.events[i].label.empty())
            labels[c.events[i].label] = static_cast<int>(i);
    bool any_soft = false;
    for (const instance &in : c.instances) {
        int coregion = -1;
        for (size_t k = 0; k < in.events.size(); k++) {
            int v = in.events[k];
            const event &e = c.events[v];
            if (k + 1 < in.events.size()) {
                int w = in.events[k + 1];
                // The order is soft when both neighbours are inside a coregion; an edge into or
                // out of the coregion stays strict.
                bool soft = e.in_coregion && c.events[w].in_coregion;
                any_soft = any_soft || soft;
                out[v].push_back({w, 1, soft});
            }
            if (e.kind == kind::coregion_begin)
                coregion = v;
            // Ties each event of a coregion to its begin and end directly. Without these edges, an
            // event in the middle could leave the coregion once the soft edges are dropped.
            if (e.in_coregion && coregion >= 0) {
                out[coregion].push_back({v, 1, false});
                if (c.events[coregion].partner >= 0)
                    out[v].push_back({c.events[coregion].partner, 1, false});
            }
        }
        // Everything on a created instance lies below its create, since the first event does and
        // the rest follow that one.
        if (in.created_by >= 0 && !in.events.empty())
            out[in.created_by].push_back({in.events[0], 1, false});
    }
    for (size_t i = 0; i < n; i++) {
        const event &e = c.events[i];
        if (e.merged)
            continue;
        if (e.kind == kind::output && e.partner >= 0)
            out[i].push_back({e.partner, 0, false});
        for (const std::string &name : e.before)
            out[i].push_back({labels[name], 1, false});
        for (const std::string &name : e.after)
            out[labels[name]].push_back({static_cast<int>(i), 1, false});
    }
    std::vector<char> done;
    // The written order in coregions is tried first and given up for the whole chart if it closes
    // a circle. Take a coregion on A with in b, out a, while B has in a, out b: as written, each
    // waits for the other. Without the soft edge, message a goes one row above b.
    if (!give_rows(c, out, true, done) && !(any_soft && give_rows(c, out, false, done))) {
        name_circle(s, out, done);
        return false;
    }
    int rows = 0;
    for (const event &e : c.events)
        if (!e.merged)
            rows = std::max(rows, e.row);
    c.rows = rows;
    for (instance &in : c.instances) {
        // A created instance has its head beside the create, the others at row 0. Its line ends at
        // its stop or one row below the last event; a chart without events has 0 rows and its feet
        // at row 1.
        in.head_row = in.created_by >= 0 ? c.events[in.created_by].row : 0;
        in.end_row = in.stopped ? c.events[in.events.back()].row : rows + 1;
    }
    return true;
}

} // namespace

// First makes sure nothing is left open, then runs the four passes. The writer counts on these
// checks: it reads the partner of each coregion and inline begin without testing it.
bool end_chart(parse_state &s, const chart_location &at) {
    chart &c = *s.current;
    if (s.in_instance_block && !ends_in_stop(c, s.prefix[0])) {
        fail_at(s, at,
                "expected 'endinstance' of " + c.instances[s.prefix[0]].name + ", found '" +
                    s.slice(at) + "'");
        return false;
    }
    for (size_t i = 0; i < c.instances.size(); i++) {
        if (s.coregion_open[i] >= 0) {
            fail_event(s, c.events[s.coregion_open[i]],
                       "'concurrent' on " + c.instances[i].name +
                           " is not closed by 'endconcurrent'");
            return false;
        }
        if (!s.local_inlines[i].empty()) {
            fail_event(s, c.events[s.local_inlines[i].back()],
                       "this inline expression is not closed by 'end'");
            return false;
        }
    }
    if (!s.open_inlines.empty()) {
        fail_event(s, c.events[s.open_inlines.back()],
                   "this inline expression is not closed by 'end'");
        return false;
    }
    // The order matters. Joining settles which index stands for each item, checking resolves the
    // names, and matching gives the message partners that ordering turns into edges. A pass that
    // fails keeps the later ones from running.
    bool ok = join_shared(s) && check_events(s) && match_messages(s) && order_chart(s);
    s.current = nullptr;
    return ok;
}

// Replaces doc at the start and returns true exactly when error ends up empty. After a failure doc
// may hold part of a chart.
bool read_chart(const char *text, size_t length, const char *file, document &doc,
                std::string &error) {
    doc = document();
    parse_state s;
    s.text = text;
    s.length = length;
    s.file = file;
    s.doc = &doc;
    // The scanner takes its length as an int, so a text that is too long must be turned away
    // before the cast below.
    if (length > INT_MAX / 2) {
        error = std::string(file) + ": the chart is too large to read";
        return false;
    }
    yyscan_t scanner;
    if (chart_lex_init_extra(&s, &scanner) != 0) {
        error = std::string(file) + ": no memory to read the chart";
        return false;
    }
    // Flex copies the bytes into a buffer of its own, but slice reads from the caller's text,
    // which therefore has to stay in place until the parse is over.
    chart__scan_bytes(text, static_cast<int>(length), scanner);
    int status = chart_parse(scanner, s);
    chart_lex_destroy(scanner);
    if (status == 0 && s.error.empty() && doc.charts.empty())
        s.error = std::string(file) + ":" + std::to_string(s.line) + ":" +
                  std::to_string(s.column) +
                  ": expected 'msc' or 'mscdocument', found the end "
                  "of the file";
    // The parser can fail without an action having said why, for instance when it runs out of
    // memory. Some text must be set, because an empty error is what success looks like.
    if (status != 0 && s.error.empty())
        s.error = std::string(file) + ": the chart cannot be read";
    // What the chart holds goes into the messages with its control bytes
    // shown as codes, one message a line.
    error.clear();
    // Reading the bytes as unsigned matters: as negative values, those from 0x80 up would pass for
    // control bytes and break UTF-8 names. An escape byte comes out as the four characters \x1b,
    // while the newlines between messages remain.
    for (unsigned char c : s.error) {
        if ((c < 0x20 && c != '\n') || c == 0x7f) {
            char code[8];
            std::snprintf(code, sizeof code, "\\x%02x", c);
            error += code;
        } else {
            error += static_cast<char>(c);
        }
    }
    return error.empty();
}

namespace {

// Bytes with an entry in the writer's table are replaced by that form, and a length of 0 there
// means the byte is written as it is. Control bytes turn into blanks, so a line break inside a
// text cannot split its record.
void put_text(std::string &out, const std::string &text) {
    out += '{';
    for (unsigned char byte : text) {
        if (byte < 0x20 || byte == 0x7f)
            out += ' ';
        else if (writer_detail::forms.length[byte] == 0)
            out += static_cast<char>(byte);
        else
            out.append(writer_detail::forms.form[byte], writer_detail::forms.length[byte]);
    }
    out += '}';
}

// Writes the blank before the number itself, as put_instances does, so callers add none.
void put_number(std::string &out, int n) {
    out += ' ';
    out += std::to_string(n);
}

void put_instances(std::string &out, const std::vector<int> &list) {
    out += " {";
    for (size_t i = 0; i < list.size(); i++) {
        if (i > 0)
            out += ' ';
        // Indexes count from 0 and the drawing data from 1: the list 0, 2 is written as {1 3}.
        out += std::to_string(list[i] + 1);
    }
    out += '}';
}

// An end of a message: an instance's number, env, or "-" for none.
void put_peer_name(std::string &out, const chart &c, const std::string &name) {
    int i = find_instance(c, name);
    if (i >= 0)
        put_number(out, i + 1);
    else
        out += name.empty() ? " -" : " env";
}

void put_peer(std::string &out, const chart &c, const event &e) {
    put_peer_name(out, c, e.peer == end_point::env ? "env" : e.peer_name);
}

// Row and instance are passed in because one message record is followed by the notes of both its
// ends, each with its own place.
void put_notes(std::string &out, const event &e, int row, int n) {
    std::string place = " " + std::to_string(row) + " " + std::to_string(n) + " ";
    if (!e.label.empty()) {
        out += "label" + place;
        put_text(out, e.label);
        out += '\n';
    }
    for (const auto &note : {std::make_pair("comment", &e.comment), std::make_pair("hint", &e.hint),
                             std::make_pair("time", &e.time)}) {
        // A timer's time has already gone out as the duration of its settimer record and would
        // otherwise appear twice.
        if (note.second->empty() || (e.kind == kind::set_timer && note.second == &e.time))
            continue;
        out += note.first + place;
        put_text(out, *note.second);
        out += '\n';
    }
}

// An event's before and after orderings, each as "order" from the first
// event to the second.
void put_orders(std::string &out, const chart &c,
                const std::unordered_map<std::string, int> &labels, const event &e) {
    // An event that stands on several instances is placed at the first of them.
    auto place = [&](const event &x) {
        return std::to_string(x.row) + " " + std::to_string(x.instances[0] + 1);
    };
    for (const std::string &name : e.before)
        out += "order " + place(e) + " " + place(c.events[labels.at(name)]) + "\n";
    // The ends are swapped here: for an event that is after L, the place of L is written first.
    for (const std::string &name : e.after)
        out += "order " + place(c.events[labels.at(name)]) + " " + place(e) + "\n";
}

void put_chart(std::string &out, const chart &c) {
    out += "msc ";
    put_text(out, c.name);
    put_number(out, c.rows);
    out += '\n';
    for (const auto &note :
         {std::make_pair("comment", &c.comment), std::make_pair("hint", &c.hint)})
        if (!note.second->empty()) {
            out += std::string(note.first) + " 0 0 ";
            put_text(out, *note.second);
            out += '\n';
        }
    for (size_t n = 0; n < c.instances.size(); n++) {
        const instance &in = c.instances[n];
        out += "instance";
        put_number(out, static_cast<int>(n) + 1);
        out += ' ';
        put_text(out, in.name);
        out += ' ';
        put_text(out, in.kind_text);
        put_number(out, in.head_row);
        put_number(out, in.end_row);
        out += in.stopped ? " stop\n" : " end\n";
        for (const auto &note :
             {std::make_pair("comment", &in.comment), std::make_pair("hint", &in.hint)})
            if (!note.second->empty()) {
                out += std::string(note.first) + " " + std::to_string(in.head_row) + " " +
                       std::to_string(n + 1) + " ";
                put_text(out, *note.second);
                out += '\n';
            }
    }
    for (const gate_def &g : c.gates) {
        out += "gate ";
        put_text(out, g.name);
        out += g.into_chart ? " in " : " out ";
        put_text(out, g.message);
        // A name that is no instance of the chart comes out as env, and an empty one as a dash.
        put_peer_name(out, c, g.instance);
        out += '\n';
    }
    std::unordered_map<std::string, int> labels;
    for (size_t i = 0; i < c.events.size(); i++)
        if (!c.events[i].merged && !c.events[i].label.empty())
            labels.emplace(c.events[i].label, static_cast<int>(i));
    // The events by row, as written within a row.
    std::vector<int> order;
    for (size_t i = 0; i < c.events.size(); i++)
        if (!c.events[i].merged)
            order.push_back(static_cast<int>(i));
    // A stable sort is needed so that events of one row keep the order they were written in; a
    // joined item counts from where its first copy stood.
    std::stable_sort(order.begin(), order.end(),
                     [&](int a, int b) { return c.events[a].row < c.events[b].row; });
    for (int index : order) {
        const event &e = c.events[index];
        int n = e.instances[0] + 1;
        int row = e.row;
        const event *receiver = nullptr; // a message's input, whose notes follow
        switch (e.kind) {
        case kind::output:
        case kind::input: {
            bool out_end = e.kind == kind::output;
            if (e.peer == end_point::lost || e.peer == end_point::found) {
                out += e.peer == end_point::lost ? "lost" : "found";
                put_number(out, row);
                put_number(out, n);
                out += ' ';
                put_text(out, name_and_id(e));
                out += ' ';
                put_text(out, e.text);
                put_peer(out, c, e);
                out += '\n';
                break;
            }
            // Skips the notes below as well, since the output's turn writes them through receiver.
            // An input from the frame has no partner and is written on its own.
            if (!out_end && e.partner >= 0)
                continue; // written with its output
            // At least one of the two is set. When an end is missing the message meets the frame:
            // the row of the other end is used twice, and env is written for the instance.
            const event *o = out_end ? &e : nullptr;
            const event *i = out_end ? (e.partner >= 0 ? &c.events[e.partner] : nullptr) : &e;
            out += "message";
            put_number(out, o != nullptr ? o->row : i->row);
            put_number(out, i != nullptr ? i->row : o->row);
            if (o != nullptr)
                put_number(out, o->instances[0] + 1);
            else
                out += " env";
            if (i != nullptr)
                put_number(out, i->instances[0] + 1);
            else
                out += " env";
            out += ' ';
            put_text(out, name_and_id(e));
            out += ' ';
            put_text(out, e.text);
            out += ' ';
            put_text(out, e.peer == end_point::env ? e.gate : "");
            out += '\n';
            // Set for a paired output alone; for an input from the frame, i is the event itself
            // and its notes must not be written twice.
            if (i != nullptr && i != &e)
                receiver = i;
            break;
        }
        case kind::condition:
        case kind::reference:
            out += e.kind == kind::condition ? "condition" : "reference";
            put_number(out, row);
            put_instances(out, e.instances);
            out += ' ';
            put_text(out, e.kind == kind::condition ? e.name : e.text);
            out += '\n';
            break;
        case kind::action:
            out += "action";
            put_number(out, row);
            put_number(out, n);
            out += ' ';
            put_text(out, e.text);
            out += '\n';
            break;
        case kind::set_timer:
            out += "settimer";
            put_number(out, row);
            put_number(out, n);
            out += ' ';
            put_text(out, name_and_id(e));
            out += ' ';
            put_text(out, !e.time.empty() ? e.time : e.text);
            out += '\n';
            break;
        case kind::stop_timer:
        case kind::timeout:
            out += e.kind == kind::timeout ? "timeout" : "stoptimer";
            put_number(out, row);
            put_number(out, n);
            out += ' ';
            put_text(out, name_and_id(e));
            // The partner is the setting that check_events found; without one there is no row to
            // give.
            if (e.partner >= 0)
                put_number(out, c.events[e.partner].row);
            else
                out += " -";
            out += '\n';
            break;
        case kind::create:
            out += "create";
            put_number(out, row);
            put_number(out, n);
            put_number(out, e.created + 1);
            out += ' ';
            put_text(out, e.text);
            out += '\n';
            break;
        case kind::coregion_begin:
            out += "coregion";
            put_number(out, row);
            // The end is sure to exist here, as end_chart refuses a chart with an open coregion;
            // the same holds for the end of an inline expression.
            put_number(out, c.events[e.partner].row);
            put_number(out, n);
            out += '\n';
            break;
        case kind::inline_begin: {
            out += "inline";
            put_number(out, row);
            put_number(out, c.events[e.partner].row);
            put_instances(out, e.instances);
            std::string op = lower(e.op), bound = e.text;
            out += " " + op + " ";
            put_text(out, e.name);
            out += ' ';
            put_text(out, bound);
            out += '\n';
            break;
        }
        case kind::inline_operand:
            out += "operand";
            put_number(out, row);
            put_instances(out, e.instances);
            out += '\n';
            break;
        case kind::stop:
        case kind::coregion_end:
        case kind::inline_end:
            // These have no record of their own, their rows being part of others. The break still
            // leads to the notes and orderings below, so a label or comment on them is kept.
            break;
        }
        put_notes(out, e, row, n);
        if (receiver != nullptr)
            put_notes(out, *receiver, receiver->row, receiver->instances[0] + 1);
        put_orders(out, c, labels, e);
        if (receiver != nullptr)
            put_orders(out, c, labels, *receiver);
    }
    out += "endmsc\n";
}

} // namespace

// Expects a document that read_chart accepted, since rows and partners are taken as given. sum
// must be a terminated string and goes into the first line unchanged.
std::string draw_data(const document &doc, const char *sum) {
    std::string out = "% parvel-tex draw 1 ";
    out += sum;
    out += '\n';
    if (!doc.name.empty()) {
        out += "document ";
        put_text(out, doc.name);
        out += '\n';
    }
    for (const chart &c : doc.charts)
        put_chart(out, c);
    return out;
}

} // namespace reader

// Returns 0 after handing all the data to write in one call, or 2 on an error, when write is not
// called. The full error goes to stderr, and reason receives its first line.
int draw_chart(const char *text, size_t length, const char *file, const char *sum,
               void (*write)(const char *data, size_t length), char *reason, size_t reason_size) {
    reader::document doc;
    std::string error;
    if (!reader::read_chart(text, length, file, doc, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        // Without a line break find gives the largest size_t, and the minimum brings that down to
        // the whole length. snprintf then cuts the line to fit reason_size and ends it with a null
        // byte.
        size_t first = std::min(error.find('\n'), error.size());
        std::snprintf(reason, reason_size, "%.*s", static_cast<int>(first), error.c_str());
        return 2;
    }
    std::string data = reader::draw_data(doc, sum);
    write(data.data(), data.size());
    return 0;
}
