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
            nullptr, STEP_END, NO_RULE, 0, false};
}

constexpr Builtin infix(int32_t kind, const char *tree_name, char symbol, Grouping left, Grouping right,
                        StackRoutine routine, int32_t step, rules::Rule rule) {
    return {kind, tree_name, Form::INFIX, {}, symbol, left, right, routine, step, nullptr, STEP_END,
            whole(rule), 0, false};
}

constexpr Builtin named(int32_t kind, const char *tree_name, std::initializer_list<const char *> words,
                        StackRoutine routine, int32_t step, DerivativeRule rule) {
    Builtin row{kind, tree_name, Form::NAMED, {}, 0, NO_GROUPING, NO_GROUPING, routine, step,
                nullptr, STEP_END, rule, 0, false};
    int i = 0;
    for (const char *word : words) row.keywords[i++] = word;
    return row;
}

// A function added to the language after texts with variables of its name
// were valid: such a variable still wins (see Builtin::yields_to_variable).
constexpr Builtin added(Builtin row) {
    row.yields_to_variable = true;
    return row;
}

// A function whose argument group holds exactly that many items.
constexpr Builtin of_items(int32_t items, Builtin row) {
    row.items = items;
    return row;
}

// Comparisons bind more loosely than every arithmetic operator, so each of
// their operands that is not a leaf or a prefix form is put in parentheses
// by the operators around it; their own operands need them only for a list
// or another comparison on the right (they group from the left).
constexpr KindSet COMPARISONS =
    kinds({OP_LESS, OP_LESS_EQUAL, OP_GREATER, OP_GREATER_EQUAL, OP_EQUAL, OP_NOT_EQUAL});

constexpr Builtin relation(int32_t kind, const char *tree_name, const char *op, StackRoutine routine) {
    return {kind, tree_name, Form::RELATION, {op}, 0, {false, false, kinds({OP_LIST})},
            {false, false, kinds({OP_LIST}) | COMPARISONS}, routine, STEP_ROUTINE, nullptr, STEP_END,
            whole(rules::comparison), 0, false};
}

// The operator kinds that put an operand of these kinds in parentheses.
constexpr KindSet LOOSER = kinds({OP_LIST}) | COMPARISONS;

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
     STEP_END, whole(rules::list), 0, false},
    leaf(OP_NUMBER, "NUMBER"),
    leaf(OP_VARIABLE, "VARIABLE"),
    infix(OP_ADD, "ADD", '+', with_prefix(LOOSER), with_prefix(LOOSER), op_add, STEP_ADD, rules::sum),
    infix(OP_SUB, "SUB", '-', with_prefix(LOOSER), with_prefix(LOOSER | kinds({OP_ADD, OP_SUB})), op_sub,
          STEP_SUB, rules::difference),
    {OP_NEG, "NEG", Form::SIGN, {}, 0, NO_GROUPING, {false, false, LOOSER | kinds({OP_ADD, OP_SUB})},
     op_neg, STEP_NEG, nullptr, STEP_END, chain(rules::negation_chain), 0, false},
    infix(OP_MUL, "MUL", '*', with_prefix(LOOSER | kinds({OP_ADD, OP_SUB, OP_NEG, OP_DIV})),
          with_prefix(LOOSER | kinds({OP_ADD, OP_SUB, OP_NEG})), op_mul, STEP_MUL, rules::product),
    infix(OP_DIV, "DIV", '/', with_prefix(LOOSER | kinds({OP_ADD, OP_SUB, OP_NEG, OP_DIV})),
          with_prefix(LOOSER | kinds({OP_ADD, OP_SUB, OP_NEG, OP_MUL, OP_DIV})), op_div, STEP_DIV,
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
     whole(rules::call), 0, false},
    added(named(OP_LOG10, "LOG10", {"log10"}, op_log10, STEP_ROUTINE, chain(rules::log10_chain))),
    added(named(OP_FLOOR, "FLOOR", {"floor"}, op_floor, STEP_ROUTINE, chain(rules::step_chain))),
    added(named(OP_CEIL, "CEIL", {"ceil"}, op_ceil, STEP_ROUTINE, chain(rules::step_chain))),
    added(named(OP_ROUND, "ROUND", {"round"}, op_round, STEP_ROUTINE, chain(rules::step_chain))),
    added(named(OP_SIGN, "SIGN", {"sign"}, op_sign, STEP_ROUTINE, chain(rules::step_chain))),
    of_items(2, added(named(OP_MIN, "MIN", {"min"}, op_min, STEP_ROUTINE, whole(rules::minimum)))),
    of_items(2, added(named(OP_MAX, "MAX", {"max"}, op_max, STEP_ROUTINE, whole(rules::maximum)))),
    of_items(3, added(named(OP_IF, "IF", {"if"}, op_if, STEP_ROUTINE, whole(rules::conditional)))),
    relation(OP_LESS, "LESS", "<", op_less),
    relation(OP_LESS_EQUAL, "LESS_EQUAL", "<=", op_less_equal),
    relation(OP_GREATER, "GREATER", ">", op_greater),
    relation(OP_GREATER_EQUAL, "GREATER_EQUAL", ">=", op_greater_equal),
    relation(OP_EQUAL, "EQUAL", "==", op_equal),
    relation(OP_NOT_EQUAL, "NOT_EQUAL", "!=", op_not_equal),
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
    static constexpr const char *NO_WORDS[4] = {};

    Keywords() {
        for (const Builtin &row : BUILTINS)
            for (const char *word : row.form == Form::NAMED ? row.keywords : NO_WORDS)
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
    for (const Keywords::Word &word : keywords.by_start[static_cast<unsigned char>(t[p])]) {
        if (word.length <= match.length || word.length > size - p) continue;
        long i = 1;
        while (i < word.length && t[p + i] == word.text[i]) ++i;
        if (i != word.length) continue;
        const bool ends_in_digit = word.text[word.length - 1] >= '0' && word.text[word.length - 1] <= '9';
        const long after = p + word.length;
        if (ends_in_digit && after < size && ((t[after] >= '0' && t[after] <= '9') || t[after] == '.')) continue;
        match = {word.kind, word.length};
    }
    return match;
}

}  // namespace mensurex
