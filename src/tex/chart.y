/* SPDX-License-Identifier: MIT */
/* The grammar of Z.120's textual form (MSC/PR) as parvel-tex -d reads it.
 *
 * Generated with GNU Bison rather than written by hand: the language is a
 * long list of statements that differ in one keyword, and a table-driven
 * LALR parser states each of them as one rule, reports every error with
 * the tokens it expected at that very place (parse.error custom), and keeps
 * its stack on the heap with a fixed limit, so that brackets nested a
 * million deep give an error instead of a deep recursion.
 *
 * The body of a chart is read as a flat list of statements, as Z.120 lets
 * the two forms mix: "instance A;" ... "endinstance;" and "A:" set the
 * instances that the events after them stand on, and inline expressions
 * are opened, divided and closed by statements of their own; reader.cc
 * builds the model from the actions below and checks what a grammar
 * cannot (an operand separator with no inline expression open, say).
 * Parameters, actions, time constraints and reference expressions are
 * kept as written: any tokens, brackets balanced. */

%define api.pure full
%define api.prefix {chart_}
%define api.value.type {int}
%define api.location.type {chart_location}
%define parse.error custom
%locations
%param {yyscan_t scanner}
%parse-param {reader::parse_state &s}

%code requires {
#include "parse_state.h"
// Plain data: the parser may grow its stacks with memcpy up to YYMAXDEPTH.
#define CHART_LTYPE_IS_TRIVIAL 1
}

%code provides {
int chart_lex(CHART_STYPE *value, CHART_LTYPE *location, yyscan_t scanner);
}

%code {
#include <cstring>

static void chart_error(CHART_LTYPE *at, yyscan_t, reader::parse_state &s, const char *what);

namespace {

using reader::kind;

reader::event &ev(reader::parse_state &s) {
    return s.current->events[s.current->events.size() - 1];
}

std::string unquote(const std::string &text) {
    std::string out;
    for (size_t i = 1; i + 1 < text.size(); i++) {
        out += text[i];
        if (text[i] == '\'')
            i++; // '' stands for one
    }
    return out;
}

// The text inside a group's brackets.
std::string inside(reader::parse_state &s, const chart_location &at) {
    std::string text = s.slice(at);
    return text.size() >= 2 ? text.substr(1, text.size() - 2) : text;
}

bool is_string(const std::string &text) {
    return text.size() >= 2 && text.front() == '\'' && text.back() == '\'';
}

} // namespace

#define YYLLOC_DEFAULT(Current, Rhs, N)                                                            \
    do {                                                                                           \
        if (N) {                                                                                   \
            (Current).first_line = YYRHSLOC(Rhs, 1).first_line;                                    \
            (Current).first_column = YYRHSLOC(Rhs, 1).first_column;                                \
            (Current).start = YYRHSLOC(Rhs, 1).start;                                              \
            (Current).last_line = YYRHSLOC(Rhs, N).last_line;                                      \
            (Current).last_column = YYRHSLOC(Rhs, N).last_column;                                  \
            (Current).end = YYRHSLOC(Rhs, N).end;                                                  \
        } else {                                                                                   \
            (Current).first_line = (Current).last_line = YYRHSLOC(Rhs, 0).last_line;               \
            (Current).first_column = (Current).last_column = YYRHSLOC(Rhs, 0).last_column;         \
            (Current).start = (Current).end = YYRHSLOC(Rhs, 0).end;                                \
        }                                                                                          \
    } while (0)

#define NEW_EVENT(k, at)                                                                           \
    do {                                                                                           \
        if (reader::add_event(s, k, at) < 0)                                                       \
            YYABORT;                                                                               \
    } while (0)
}

%token END_OF_FILE 0 "end of file"
%token NAME "name" STRING "string" OTHER "sign" KEYWORD "keyword" REFUSED "construct"
%token MSCDOCUMENT "mscdocument" ENDMSCDOCUMENT "endmscdocument" MSC "msc" ENDMSC "endmsc"
%token INSTANCE "instance" ENDINSTANCE "endinstance" INST "inst" KINDWORD "process"
%token DECL "declaration" UTILITIES "utilities" REFERENCE "reference" VIRTUALITY "virtual"
%token OUT "out" IN "in" TO "to" FROM "from" ENV "env" VIA "via" GATE "gate" LOST "lost"
%token FOUND "found" INLINE "inline" CONDITION "condition" SHARED "shared" ALL "all"
%token WHEN "when" OTHERWISE "otherwise" ACTION "action" STARTTIMER "starttimer" SET "set"
%token STOPTIMER "stoptimer" RESET "reset" TIMEOUT "timeout" CREATE "create" STOP "stop"
%token CONCURRENT "concurrent" ENDCONCURRENT "endconcurrent" COMMENT "comment" TEXT "text"
%token LABEL "label" BEFORE "before" AFTER "after" TIME "time" ALT "alt" OPT "opt"
%token LOOP "loop" PAR "par" EXC "exc" SEQ "seq" BEGIN_ "begin" END "end"
%token DECOMPOSED "decomposed" AS "as"

%%

file: %empty | file top_item ;

top_item: document | chart ;

document:
    MSCDOCUMENT NAME opt_soup end { reader::begin_document(s, @2); s.comment.clear(); }
    document_items ENDMSCDOCUMENT end
  ;

document_items: %empty | document_items document_item { s.comment.clear(); } ;

document_item:
    declaration
  | REFERENCE opt_virtuality NAME end
  | UTILITIES opt_semicolon
  | chart
  ;

opt_semicolon: %empty | ';' ;

declaration:
    INST instance_items end
  | DECL opt_soup end
  ;

instance_items: instance_item | instance_items ',' instance_item ;

instance_item:
    NAME { reader::declare_kind(s, @1, nullptr); }
  | NAME ':' kind { reader::declare_kind(s, @1, &@3); }
  ;

kind: kind_word | kind_word kind_word ;

kind_word: NAME | KINDWORD ;

opt_virtuality: %empty | VIRTUALITY ;

chart:
    opt_virtuality MSC NAME opt_paren end
      { reader::begin_chart(s, @3, $4 ? &@4 : nullptr, @2); }
    body ENDMSC end
      { if (!reader::end_chart(s, @8)) YYABORT; }
  ;

body: %empty | body statement { if (!reader::statement_done(s)) YYABORT; } ;

statement:
    INSTANCE NAME opt_kind opt_decomposed end
      { if (!reader::instance_head(s, &@2, $3 ? &@3 : nullptr, $4, @1)) YYABORT; }
  | names ':' { if (!reader::prefix_from_names(s, @1)) YYABORT; } prefixed
  | event
  | declaration
  | TEXT STRING end
  | GATE opt_gate_name OUT NAME opt_paren TO NAME end
      { if (!reader::add_gate(s, $2 ? &@2 : nullptr, @4, $5 ? &@5 : nullptr, true, @7, @1)) YYABORT; }
  | GATE opt_gate_name IN NAME opt_paren FROM NAME end
      { if (!reader::add_gate(s, $2 ? &@2 : nullptr, @4, $5 ? &@5 : nullptr, false, @7, @1)) YYABORT; }
  ;

opt_gate_name: %empty { $$ = 0; } | NAME { $$ = 1; } ;

prefixed:
    INSTANCE opt_plain_kind opt_decomposed end
      { if (!reader::instance_head(s, nullptr, $2 ? &@2 : nullptr, $3, @1)) YYABORT; }
  | event
  ;

opt_kind: %empty { $$ = 0; } | ':' kind { $$ = 1; @$ = @2; } | kind { $$ = 1; } ;

opt_plain_kind: %empty { $$ = 0; } | kind { $$ = 1; } ;

opt_decomposed: %empty { $$ = 0; } | DECOMPOSED { $$ = 1; } | DECOMPOSED AS NAME { $$ = 1; } ;

names: NAME { s.names.assign(1, s.slice(@1)); }
  | names ',' NAME { s.names.push_back(s.slice(@3)); }
  ;

event:
    orderable order end
  | ENDINSTANCE end { if (!reader::end_instance(s, @1)) YYABORT; }
  | STOP end { NEW_EVENT(kind::stop, @1); }
  | CONCURRENT end { NEW_EVENT(kind::coregion_begin, @1); }
  | ENDCONCURRENT end { NEW_EVENT(kind::coregion_end, @1); }
  | CONDITION { NEW_EVENT(kind::condition, @1); } condition_text shared end
  | REFERENCE { NEW_EVENT(kind::reference, @1); } reference_text shared end
  | inline_operator BEGIN_
      {
          NEW_EVENT(kind::inline_begin, @1);
          // The operator's keyword, and a loop's bound without its < >.
          std::string text = s.slice(@1);
          size_t open = text.find('<');
          ev(s).op = text.substr(0, text.find_first_of(" \t\r\n\f\v</", 0));
          if (open != std::string::npos)
              ev(s).text = text.substr(open + 1, text.size() - open - 2);
      }
      opt_name shared end
  | ALT end { NEW_EVENT(kind::inline_operand, @1); ev(s).op = s.slice(@1); }
  | PAR end { NEW_EVENT(kind::inline_operand, @1); ev(s).op = s.slice(@1); }
  | SEQ end { NEW_EVENT(kind::inline_operand, @1); ev(s).op = s.slice(@1); }
  | END end { NEW_EVENT(kind::inline_end, @1); }
  | LABEL NAME end { s.label = s.slice(@2); }
  | TIME time_words end
      {
          if (s.last_event < 0) {
              reader::fail_at(s, @1, "a time constraint stands after an event");
              YYABORT;
          }
          s.current->events[s.last_event].time = s.slice(@2);
      }
  ;

/* Time points and intervals: an interval may be half open, "(1, 2]". */
time_words: time_word | time_words time_word ;
time_word: NAME | OTHER | KEYWORD | ',' | ':' | '<' | '>' | interval | brace_group ;
interval: interval_open interval_items interval_close ;
interval_open: '(' | '[' ;
interval_close: ')' | ']' ;
interval_items: %empty | interval_items interval_item ;
interval_item: NAME | OTHER | KEYWORD | ',' | ':' | '<' | '>' | interval ;

inline_operator: ALT | OPT | PAR | EXC | SEQ | LOOP | LOOP '<' bound '>' ;

bound: bound_word | bound bound_word ;

bound_word: NAME | KEYWORD | OTHER | ',' | group ;

opt_name: %empty | NAME { ev(s).name = s.slice(@1); } ;

condition_text: condition_words { ev(s).name = s.slice(@1); } ;

condition_words: condition_word | condition_words condition_word ;

condition_word: NAME | ',' | WHEN | OTHERWISE | paren_group ;

reference_text: reference_words { ev(s).text = s.slice(@1); } ;

reference_words: reference_word | reference_words reference_word ;

reference_word:
    NAME | STRING | OTHER | KEYWORD | ',' | ':' | ALT | PAR | SEQ | LOOP | OPT | EXC | paren_group
  ;

shared:
    %empty
  | SHARED ALL { ev(s).shared_all = true; }
  | SHARED names { ev(s).shared_with = s.names; }
  ;

orderable:
    OUT { NEW_EVENT(kind::output, @1); } message TO address
  | IN { NEW_EVENT(kind::input, @1); } message FROM address
  | ACTION { NEW_EVENT(kind::action, @1); } soup
      {
          std::string text = s.slice(@3);
          ev(s).text = is_string(text) ? unquote(text) : text;
      }
  | STARTTIMER { NEW_EVENT(kind::set_timer, @1); } timer opt_duration opt_parameters
  | SET { NEW_EVENT(kind::set_timer, @1); } timer opt_parameters
  | STOPTIMER { NEW_EVENT(kind::stop_timer, @1); } timer
  | RESET { NEW_EVENT(kind::stop_timer, @1); } timer
  | TIMEOUT { NEW_EVENT(kind::timeout, @1); } timer opt_parameters
  | CREATE { NEW_EVENT(kind::create, @1); } NAME opt_parameters { ev(s).peer_name = s.slice(@3); }
  ;

message: NAME { ev(s).name = s.slice(@1); } opt_id opt_parameters ;

timer: NAME { ev(s).name = s.slice(@1); } opt_id ;

opt_id: %empty | ',' NAME { ev(s).id = s.slice(@2); } ;

opt_parameters: %empty | paren_group { ev(s).text = inside(s, @1); } ;

opt_duration: %empty | '[' interval_items interval_close { ev(s).time = s.slice(@$); } ;

address:
    NAME opt_via { ev(s).peer_name = s.slice(@1); }
  | ENV opt_via { ev(s).peer = reader::end_point::env; }
  | LOST opt_target { ev(s).peer = reader::end_point::lost; }
  | FOUND opt_target { ev(s).peer = reader::end_point::found; }
  | REFERENCE NAME VIA NAME
      { reader::fail_at(s, @1, "a message through a gate of an MSC reference is not drawn yet"); YYABORT; }
  | INLINE NAME VIA NAME
      { reader::fail_at(s, @1, "a message through a gate of an inline expression is not drawn yet"); YYABORT; }
  ;

opt_via: %empty | VIA NAME { ev(s).gate = s.slice(@2); } ;

opt_target: %empty | NAME { ev(s).peer_name = s.slice(@1); } | ENV { ev(s).peer_name = "env"; } ;

order: opt_before opt_after ;

opt_before: %empty | BEFORE before_names ;
before_names: NAME { ev(s).before.push_back(s.slice(@1)); }
  | before_names ',' NAME { ev(s).before.push_back(s.slice(@3)); }
  ;
opt_after: %empty | AFTER after_names ;
after_names: NAME { ev(s).after.push_back(s.slice(@1)); }
  | after_names ',' NAME { ev(s).after.push_back(s.slice(@3)); }
  ;

/* ";", or a comment clause and ";"; the comment goes to the item the
   statement made. */
end:
    ';'
  | COMMENT STRING ';' { s.comment = unquote(s.slice(@2)); }
  ;

opt_paren: %empty { $$ = 0; } | paren_group { $$ = 1; } ;

/* Tokens up to the end of a statement, brackets balanced. */
opt_soup: %empty | soup ;
soup: soup_word | soup soup_word ;
soup_word:
    NAME | STRING | OTHER | KEYWORD | KINDWORD | ',' | ':' | '<' | '>' | group
  | TO | FROM | ENV | VIA | ALL | WHEN | OTHERWISE | LOST | FOUND | AS | DECOMPOSED
  | VIRTUALITY | END | BEGIN_
  ;

group: paren_group | bracket_group | brace_group ;
paren_group: '(' group_items ')' ;
bracket_group: '[' group_items ']' ;
brace_group: '{' group_items '}' ;
group_items: %empty | group_items group_item ;
group_item: token | group ;

/* Inside brackets, every token but the brackets themselves. */
token:
    NAME | STRING | OTHER | KEYWORD | KINDWORD | ',' | ':' | ';' | '<' | '>'
  | MSCDOCUMENT | ENDMSCDOCUMENT | MSC | ENDMSC | INSTANCE | ENDINSTANCE | INST | DECL
  | UTILITIES | REFERENCE | VIRTUALITY | OUT | IN | TO | FROM | ENV | VIA | GATE | LOST | FOUND
  | INLINE | CONDITION | SHARED | ALL | WHEN | OTHERWISE | ACTION | STARTTIMER | SET
  | STOPTIMER | RESET | TIMEOUT | CREATE | STOP | CONCURRENT | ENDCONCURRENT | COMMENT | TEXT
  | LABEL | BEFORE | AFTER | TIME | ALT | OPT | LOOP | PAR | EXC | SEQ | BEGIN_ | END
  | DECOMPOSED | AS
  ;

%%

namespace {

// A token's name for a message: keywords and signs quoted, classes plain.
std::string token_name(yysymbol_kind_t symbol) {
    std::string name = yysymbol_name(symbol);
    if (name.size() >= 2 && name.front() == '"')
        name = name.substr(1, name.size() - 2);
    if (name == "name" || name == "string" || name == "sign" || name == "keyword" ||
        name == "construct" || name == "declaration")
        return "a " + name;
    if (name == "end of file")
        return "the end of the file";
    if (name == "process")
        return "an instance kind";
    if (name == "virtual")
        return "'virtual'";
    if (name.size() == 3 && name.front() == '\'')
        return name; // a character literal
    return "'" + name + "'";
}

// What was found: the token as written, its bytes below 0x20 as \xHH.
std::string found_text(reader::parse_state &s, yysymbol_kind_t symbol, const chart_location &at) {
    if (symbol == YYSYMBOL_YYEOF)
        return "the end of the file";
    std::string text = s.slice(at), shown;
    if (text.size() > 40)
        text = text.substr(0, 40) + "...";
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7f) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            shown += hex;
        } else {
            shown += static_cast<char>(c);
        }
    }
    if (symbol == YYSYMBOL_NAME)
        return "the name '" + shown + "'";
    if (symbol == YYSYMBOL_STRING)
        return "the string " + shown;
    return "'" + shown + "'";
}

} // namespace

static int yyreport_syntax_error(const yypcontext_t *context, yyscan_t, reader::parse_state &s) {
    if (!s.error.empty())
        return 0; // the scanner said it already
    yysymbol_kind_t found = yypcontext_token(context);
    // A long list is cut: after a statement, nearly every keyword fits.
    enum { most = 6 };
    yysymbol_kind_t expected[YYNTOKENS];
    int count = yypcontext_expected_tokens(context, expected, YYNTOKENS);
    std::string list;
    int shown = count > most ? most : count;
    for (int i = 0; i < shown; i++) {
        if (i > 0)
            list += i + 1 == count ? " or " : ", ";
        list += token_name(expected[i]);
    }
    if (count > most)
        list += " or " + std::to_string(count - most) + " more";
    // A construct not drawn yet, where an event could stand, by its name.
    if (found == YYSYMBOL_REFUSED && !s.refusal.empty())
        for (int i = 0; i < count; i++)
            if (expected[i] == YYSYMBOL_OUT || expected[i] == YYSYMBOL_ENDMSC) {
                s.error = s.refusal;
                return 0;
            }
    std::string what = (count > 0 ? "expected " + list + ", found " : "unexpected ") +
                       found_text(s, found, *yypcontext_location(context));
    reader::fail_at(s, *yypcontext_location(context), what);
    return 0;
}

static void chart_error(CHART_LTYPE *at, yyscan_t, reader::parse_state &s, const char *what) {
    if (s.error.empty())
        reader::fail_at(s, *at, std::strcmp(what, "memory exhausted") == 0
                                    ? "brackets or statements nested too deeply"
                                    : what);
}
