/*
 * Holds the table that maps a node kind to its operators, keywords, routines, run steps and
 * derivative rule, and answers lookups by kind or by text. The constexpr helpers build rows of the
 * common shapes, and compile-time checks tie each row's position to its kind, so a lookup by kind
 * is a range check and an index. A lookup by text uses a second index, built from the rows'
 * keywords on the first call of keyword_at and only read afterwards.
 */
#include "expr/builtins.h"

#include <array>
#include <cstring>
#include <vector>

#include "expr/routines.h"

namespace mensurex {

namespace {

namespace rules = derivative_rules;

constexpr Grouping NO_GROUPING{false, false, 0};
// The tightest operators put every operand in parentheses but a number or a
// variable.
constexpr Grouping UNLESS_LEAF{true, false, 0};
// The listed kinds plus signs and named functions. The sets differ by side where grouping matters:
// SUB lists OP_SUB only on the right, so a-(b-c) keeps its parentheses while (a-b)-c prints as
// a-b-c.
constexpr Grouping with_prefix(KindSet set) { return {false, true, set}; }

constexpr DerivativeRule whole(rules::Rule rule) { return {rule, nullptr}; }
constexpr DerivativeRule chain(rules::Chain rule) { return {nullptr, rule}; }
constexpr DerivativeRule NO_RULE{nullptr, nullptr};

constexpr Builtin leaf(int32_t kind, const char *tree_name) {
    return {kind, tree_name, Form::LEAF, {}, 0, NO_GROUPING, NO_GROUPING, nullptr, STEP_END,
            nullptr, STEP_END, NO_RULE};
}

// The routine and the step must compute the same thing: code.cpp folds constant operands by
// calling the routine, but the run loop applies the step to the rest.
constexpr Builtin infix(int32_t kind, const char *tree_name, char symbol, Grouping left, Grouping right,
                        StackRoutine routine, int32_t step, rules::Rule rule) {
    return {kind, tree_name, Form::INFIX, {}, symbol, left, right, routine, step, nullptr, STEP_END,
            whole(rule)};
}

// Takes at most four words, the size of the keywords array; ATAN uses all four. Unused entries
// stay null, which the keyword index skips.
constexpr Builtin named(int32_t kind, const char *tree_name, std::initializer_list<const char *> words,
                        StackRoutine routine, int32_t step, DerivativeRule rule) {
    Builtin row{kind, tree_name, Form::NAMED, {}, 0, NO_GROUPING, NO_GROUPING, routine, step,
                nullptr, STEP_END, rule};
    int i = 0;
    for (const char *word : words) row.keywords[i++] = word;
    return row;
}

// join_named_code picks this pair when the operand counts two or more items and leaves at least
// two values on the stack.
constexpr Builtin with_pair(Builtin row, StackRoutine routine, int32_t step) {
    row.pair_routine = routine;
    row.pair_step = step;
    return row;
}

// Indexed by kind. The keywords decide what the language calls each
// function; the groupings decide the parentheses of printed texts, so that
// what is printed parses back to the same tree.
constexpr Builtin BUILTINS[] = {
    leaf(OP_ERROR, "ERROR"),
    {OP_LIST, "LIST", Form::LIST, {}, ',', NO_GROUPING, NO_GROUPING, op_list, STEP_END, nullptr,
     STEP_END, whole(rules::list)},
    leaf(OP_NUMBER, "NUMBER"),
    leaf(OP_VARIABLE, "VARIABLE"),
    infix(OP_ADD, "ADD", '+', with_prefix(kinds({OP_LIST})), with_prefix(kinds({OP_LIST})), op_add,
          STEP_ADD, rules::sum),
    infix(OP_SUB, "SUB", '-', with_prefix(kinds({OP_LIST})),
          with_prefix(kinds({OP_LIST, OP_ADD, OP_SUB})), op_sub, STEP_SUB, rules::difference),
    {OP_NEG, "NEG", Form::SIGN, {}, 0, NO_GROUPING, {false, false, kinds({OP_ADD, OP_SUB, OP_LIST})},
     op_neg, STEP_NEG, nullptr, STEP_END, chain(rules::negation_chain)},
    infix(OP_MUL, "MUL", '*', with_prefix(kinds({OP_LIST, OP_ADD, OP_SUB, OP_NEG, OP_DIV})),
          with_prefix(kinds({OP_LIST, OP_ADD, OP_SUB, OP_NEG})), op_mul, STEP_MUL, rules::product),
    infix(OP_DIV, "DIV", '/', with_prefix(kinds({OP_LIST, OP_ADD, OP_SUB, OP_NEG, OP_DIV})),
          with_prefix(kinds({OP_LIST, OP_ADD, OP_SUB, OP_NEG, OP_MUL, OP_DIV})), op_div, STEP_DIV,
          rules::quotient),
    infix(OP_POW, "POW", '^', UNLESS_LEAF, UNLESS_LEAF, op_pow, STEP_POW, rules::power),
    named(OP_SQRT, "SQRT", {"sqrt"}, op_sqrt, STEP_SQRT, chain(rules::sqrt_chain)),
    infix(OP_ROOT, "ROOT", '#', UNLESS_LEAF, UNLESS_LEAF, op_root, STEP_ROOT, rules::root),
    named(OP_ABS, "ABS", {"abs"}, op_abs, STEP_ABS, chain(rules::abs_chain)),
    named(OP_SIN, "SIN", {"sin"}, op_sin, STEP_SIN, chain(rules::sin_chain)),
    named(OP_COS, "COS", {"cos"}, op_cos, STEP_COS, chain(rules::cos_chain)),
    named(OP_TAN, "TAN", {"tan", "tg"}, op_tan, STEP_TAN, chain(rules::tan_chain)),
    named(OP_LOG, "LOG", {"log", "ln"}, op_log, STEP_LOG, chain(rules::log_chain)),
    named(OP_EXP, "EXP", {"exp"}, op_exp, STEP_EXP, chain(rules::exp_chain)),
    named(OP_ACOS, "ACOS", {"acos", "arccos"}, op_acos, STEP_ACOS, chain(rules::acos_chain)),
    named(OP_ASIN, "ASIN", {"asin", "arcsin"}, op_asin, STEP_ASIN, chain(rules::asin_chain)),
    with_pair(named(OP_ATAN, "ATAN", {"atan", "atg", "arctan", "arctg"}, op_atan, STEP_ATAN,
                    whole(rules::arc_tangent)),
              op_atan2, STEP_ATAN2),
    infix(OP_TENPOW, "TENPOW", 'E', UNLESS_LEAF, UNLESS_LEAF, op_tenpow, STEP_TENPOW, rules::tenpow),
    {OP_CALL, "CALL", Form::CALL, {}, 0, NO_GROUPING, NO_GROUPING, nullptr, STEP_END, nullptr, STEP_END,
     whole(rules::call)},
};

constexpr int32_t COUNT = static_cast<int32_t>(sizeof BUILTINS / sizeof BUILTINS[0]);

// Rows are placed by position, so one left out or swapped would hand a kind another kind's routine
// and rule. Checked during compilation.
constexpr bool rows_match_kinds() {
    for (int32_t kind = 0; kind < COUNT; ++kind)
        if (BUILTINS[kind].kind != kind) return false;
    return true;
}
static_assert(rows_match_kinds(), "the row of every kind is at the kind's index");
// The highest kind may be 63, since kinds() shifts a 64-bit one by the kind.
static_assert(COUNT <= KIND_SET_SIZE, "a KindSet holds a bit per kind");

// The keywords by their first character: the parser asks at every position
// of every text, most characters start no keyword, and most keywords that
// start with the right character differ at the next one.
struct Keywords {
    struct Word {
        const char *text;
        long length;
        int32_t kind;
    };
    std::array<std::vector<Word>, 256> by_start;

    Keywords() {
        for (const Builtin &row : BUILTINS)
            for (const char *word : row.keywords)
                if (word)
                    by_start[static_cast<unsigned char>(word[0])].push_back(
                        {word, static_cast<long>(std::strlen(word)), row.kind});
    }
};

}  // namespace

const Builtin *builtin(int32_t kind) {
    return kind >= 0 && kind < COUNT ? &BUILTINS[kind] : nullptr;
}

int32_t builtin_count() { return COUNT; }

KeywordMatch keyword_at(const std::string &t, long p) {
    static const Keywords keywords;
    KeywordMatch match{OP_ERROR, 0};
    const long size = static_cast<long>(t.size());
    if (p < 0 || p >= size) return match;
    // The cast keeps bytes above 127 from becoming negative indexes where char is signed.
    for (const Keywords::Word &word : keywords.by_start[static_cast<unsigned char>(t[p])]) {
        // Skips words no longer than the best match and words that would run past the end: in
        // "ta", tan needs three characters and only two remain.
        if (word.length <= match.length || word.length > size - p) continue;
        // The bucket already guarantees the first character.
        long i = 1;
        while (i < word.length && t[p + i] == word.text[i]) ++i;
        // What follows the word is not examined: "sinus" gives OP_SIN with length 3.
        if (i == word.length) match = {word.kind, word.length};
    }
    return match;
}

}  // namespace mensurex
