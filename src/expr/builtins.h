// The engine's built-in operations, one row per node kind: everything the
// parser, the code builder, the run loop, the printer, the derivative and
// mensurex-expr need to know about a kind. A new built-in function is a new
// kind (expression.h), one row here, its routine (routines.h) and its
// derivative rule (derivative_rules.h).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

#include "expr/derivative_rules.h"
#include "expr/expression.h"
#include "expr/run_steps.h"

namespace mensurex {

// How a kind is written, which also says how many operands it takes.
enum class Form : uint8_t {
    LEAF,   // no operand: OP_ERROR, OP_NUMBER, OP_VARIABLE
    LIST,   // two operands: a , b
    INFIX,  // two operands: a op b
    SIGN,   // one operand: -a
    NAMED,  // one operand after a keyword: sin x, sin(x)
    CALL,   // a user function's name before its argument
    RELATION,  // two operands: a op b, with an operator of one or two characters (<, <=)
};

// A set of kinds, one bit per kind.
using KindSet = uint64_t;
// How many kinds a KindSet can hold.
constexpr int32_t KIND_SET_SIZE = 64;
constexpr KindSet kinds(std::initializer_list<int32_t> list) {
    KindSet set = 0;
    for (int32_t kind : list) set |= KindSet(1) << kind;
    return set;
}

// When the printer puts an operand's text in parentheses: when the operand
// is of one of the kinds listed, or of a prefix kind (a sign or a named
// function) where prefix_kinds is set; or, where unless_leaf is set,
// whenever the operand is neither a number nor a variable.
struct Grouping {
    bool unless_leaf;
    bool prefix_kinds;
    KindSet kinds;
};

// What differentiates a node of the kind: either a rule over the whole node,
// or, for a function of one operand, its chain rule (the derivative from
// the operand and the operand's derivative).
struct DerivativeRule {
    derivative_rules::Rule whole;
    derivative_rules::Chain chain;
};

struct Builtin {
    int32_t kind;           // the row's index
    const char *tree_name;  // in mensurex-expr's tree notation: ADD(MUL(2, x), 1)
    Form form;
    // NAMED: the words that name the function in a text, matched exactly;
    // the first is the one printed. Empty entries end the list. RELATION:
    // the first is the operator, which is no keyword.
    const char *keywords[4];
    // LIST and INFIX: the operator character that the parser splits at and
    // the printer writes.
    char symbol;
    // INFIX: when the left and the right operand are put in parentheses;
    // SIGN: when its operand is (right).
    Grouping left, right;
    // The routine compiled for the node, and the step the run loop applies
    // in its place (STEP_ROUTINE: the loop calls the routine itself). Null
    // for leaves and calls.
    StackRoutine routine;
    int32_t step;
    // OP_ATAN over two or more items is the two-argument arc tangent: this
    // routine and step then.
    StackRoutine pair_routine;
    int32_t pair_step;
    DerivativeRule derivative;
    // NAMED: how many items its argument group must hold (min(a, b): 2),
    // checked when the text is parsed; 0 for the functions of one operand.
    // The routine then takes them all from the stack.
    int32_t items;
    // NAMED: a declared variable of the same name is read as the variable.
    // Set for the words added after texts with such variables were valid
    // (a variable called min), so that those texts keep their meaning.
    bool yields_to_variable;
};

// The row of a kind, or null for a kind outside the table.
const Builtin *builtin(int32_t kind);
// The first kind value past the table: kinds from here on are unknown.
int32_t builtin_count();

// The built-in keyword written at p, with its kind and its length; OP_ERROR
// and 0 when none fits. Where a keyword begins with another one (log10 with
// log), the longer one is taken; a keyword that ends in a digit is not taken
// before another digit or a point, so log100 stays log of 100.
struct KeywordMatch {
    int32_t kind;
    long length;
};
KeywordMatch keyword_at(const std::string &t, long p);

}  // namespace mensurex
