// The expression parser's internals: the text rewriting passes and the
// recursive split that turns a rewritten text into a tree.
//
// The parser never tokenises. It rewrites a working copy of the text so that
// every operand stands in parentheses and every function name carries a
// marker (";" before an argument group, ":" before a bare operand), then
// splits at the loosest operator outside all parentheses, searching from the
// right, and parses each side again as a fresh text. What the passes do to
// unusual texts is the accepted language, so each pass is exposed here to be
// tested on its own.
//
// Positions are zero-based indices; a result of -1 means "none". Every scan
// is iterative, and the passes build their result in one sweep, so large
// inputs cost linear time per pass.
#pragma once

#include <bitset>
#include <cstdint>
#include <initializer_list>
#include <string>

#include "expr/builtins.h"
#include "expr/expression.h"

namespace mensurex {

// Whether the text is a name of the language's constant: pi, PI or Pi
// (not pI).
bool is_constant_name(const std::string &t);

bool is_number_char(char c);
// True when every character is a digit or "." (so "." and "1.2.3" qualify).
bool is_number_text(const std::string &t);

// The ")" closing the "(" at p, scanning forward; the character at p itself
// is not examined. -1 when p is not below length - 1 or the text ends first.
long matching_close(const std::string &t, long p);
// The "(" opening the ")" at p, scanning backward; -1 when p is below 1 or
// the start is passed.
long matching_open(const std::string &t, long p);
// The rightmost top-level operator character of the kind ("-" counts only
// after a ")"); -1 when there is none, when the kind has no operator, or
// when a ")" without its "(" is met.
long find_operator(const std::string &t, int32_t kind);
// The first of the kinds, in the order given (at most eight), that
// find_operator finds, and where; OP_ERROR and -1 when none is found.
struct OperatorMatch {
    int32_t kind;
    long position;
};
OperatorMatch find_first_operator(const std::string &t, std::initializer_list<int32_t> kinds);
// The operator character of a kind, or 0 for a kind without one.
char operator_char(int32_t kind);
// The rightmost top-level "," (OP_LIST); where there is none and
// comparisons is set, the rightmost top-level comparison (<, <=, >, >=, ==,
// !=) and where its operator starts. OP_ERROR and -1 when neither is found
// before a ")" without its "(", and for a comparison when its "=" or "!"
// stands alone (no operator) or when it is followed by "#": a "#" with
// nothing closed before it is a square root that drops the text before it
// (x<#4 is 2), as it was before there were comparisons.
OperatorMatch find_list_or_comparison(const std::string &t, bool comparisons);

// Removes enclosing parentheses and surrounding spaces, repeatedly.
void trim_text(std::string &t);
// Whether c is one of the blanks remove_blanks deletes.
bool is_blank(char c);
// Deletes every space, tab and newline.
void remove_blanks(std::string &t);
// remove_blanks, except that blanks between a built-in keyword and what
// would make it another one (log 10, which would become log10) become the
// marker ":" that ends a function name: the parts in parentheses are parsed
// again without their blanks, and there log 10 must stay log of 10.
void remove_blanks_between_names(std::string &t);
// Puts "*" into every ")(" pair, at any depth.
void insert_implicit_multiplication(std::string &t);
// Length of the built-in function keyword at p (see keyword_at), 0 when
// none fits.
long keyword_length(const std::string &t, long p);

class Parser {
public:
    // Counts below zero, and null arrays, are taken as no names; null
    // entries are skipped. The records are only read.
    Parser(int32_t variable_count, Variable *const *variables, int32_t function_count,
           UserFunction *const *functions);

    // Builds node (an OP_ERROR node with no children) from text; level is 1
    // for the root and grows by one per child. A piece at MAX_HEIGHT that is
    // not a leaf stays an OP_ERROR node, so no tree is higher than MAX_HEIGHT.
    void parse(Expression &node, std::string text, int32_t level) const;

    long variable_match_length(const std::string &t, long p) const;
    // keyword_at, less a keyword that yields to a declared variable of its
    // name (Builtin::yields_to_variable).
    KeywordMatch builtin_at(const std::string &t, long p) const;
    long function_match_length(const std::string &t, long p) const;
    // The user function with the longest non-empty name at p (the first of
    // equals), or null.
    UserFunction *function_at(const std::string &t, long p) const;

    void mark_functions(std::string &t) const;
    void wrap_numbers(std::string &t) const;
    void wrap_names(std::string &t) const;
    void wrap_applications(std::string &t) const;

private:
    // The leaves that need no rewriting: a number, a pi word, a variable.
    bool parse_leaf(Expression &node, const std::string &t) const;
    // Splits t at the operator found (a "#" with nothing closed before it
    // gives a square root) and releases t.
    void parse_split(Expression &node, std::string &t, OperatorMatch split, int32_t level) const;
    // Either leaves t and node untouched and answers false, or fills node
    // (releasing t, which the caller no longer needs).
    bool parse_application(Expression &node, std::string &t, int32_t level) const;
    // build false: the node is completed by a caller that builds its code.
    void parse(Expression &node, std::string t, int32_t level, bool build) const;
    std::unique_ptr<Expression> parse_child(std::string text, int32_t level) const;
    static void parse_number(Expression &node, const std::string &t);

    int32_t variable_count_;
    Variable *const *variables_;
    int32_t function_count_;
    UserFunction *const *functions_;
    // The first characters of the names, so that the passes, which ask at
    // every position, can answer most positions at once.
    std::bitset<256> variable_starts_;
    std::bitset<256> function_starts_;
    // Parses as the language did before comparisons and the functions that
    // yield to variables (see parse_as_before).
    bool as_before_ = false;
    // A text that holds a "#" and a part of the newer syntax is read as
    // before when that reading has no error: a "#" with nothing closed
    // before it dropped the text before it (x<#4 is 2, sign#x is sqrt x),
    // so such texts were valid, and they keep their value. Fills node and
    // answers true when it does.
    bool parse_as_before(Expression &node, const std::string &t, int32_t level) const;
    bool has_newer_syntax(const std::string &t) const;
};

}  // namespace mensurex
