// Trees back to one-line text in the parser's notation. Parentheses follow
// fixed tables over the kinds of a node's children (the groupings of
// builtins.cpp) rather than a general precedence rule, so that what is
// printed is what the parser reads back.
#include "expr/printer.h"

#include <cstdio>

#include "expr/builtins.h"

namespace mensurex {

namespace {

constexpr double PI = 3.141592653589793;

// Room for what every form below adds to its operands' texts.
constexpr size_t FORMAT_ALLOWANCE = 10;
// Call formats only add the name's length and the two parentheses.
constexpr size_t CALL_ALLOWANCE = 6;
constexpr size_t SHORT_NAME_LENGTH = 4;

bool is_leaf_operand(int32_t kind) { return kind == OP_NUMBER || kind == OP_VARIABLE; }

bool groups(const Grouping &rule, int32_t operand_kind) {
    if (rule.unless_leaf) return !is_leaf_operand(operand_kind);
    if (rule.prefix_kinds && is_prefix_kind(operand_kind)) return true;
    return operand_kind >= 0 && operand_kind < KIND_SET_SIZE && (rule.kinds >> operand_kind & 1) != 0;
}

const char *const ERROR_TEXT = "Error";

// A child that a hand-made node lacks prints as an error.
std::string child_text(const std::unique_ptr<Expression> &child) {
    return child ? child->to_text() : std::string(ERROR_TEXT);
}

int32_t child_kind(const std::unique_ptr<Expression> &child) {
    return child ? child->kind : int32_t(OP_ERROR);
}

std::string sized(size_t length) {
    std::string text;
    text.reserve(length);
    return text;
}

// An operand's text, in parentheses when wrapped.
void append_operand(std::string &out, const std::string &text, bool wrapped) {
    if (wrapped) out += '(';
    out += text;
    if (wrapped) out += ')';
}

std::string node_text(const Expression &t, const Builtin &row, const std::string &L, const std::string &R) {
    const int32_t left_kind = child_kind(t.left), right_kind = child_kind(t.right);
    switch (row.form) {
    case Form::LEAF:
        if (t.kind == OP_NUMBER) return number_to_text(t.value);
        if (t.kind == OP_VARIABLE) return t.variable ? t.variable->name : std::string(ERROR_TEXT);
        return ERROR_TEXT;
    case Form::LIST: {
        std::string text = sized(L.size() + R.size() + FORMAT_ALLOWANCE);
        text += L;
        text += " , ";
        text += R;
        return text;
    }
    case Form::CALL: {
        const std::string name = t.function ? t.function->name : std::string();
        size_t allowance = name.size() > SHORT_NAME_LENGTH ? name.size() + CALL_ALLOWANCE
                                                           : FORMAT_ALLOWANCE;
        std::string text = sized(R.size() + allowance);
        text += name;
        append_operand(text, R, true);
        return text;
    }
    case Form::SIGN: {
        // The negation of a product prints as -x*y, of a negation as --x.
        std::string text = sized(R.size() + FORMAT_ALLOWANCE);
        text += '-';
        append_operand(text, R, groups(row.right, right_kind));
        return text;
    }
    case Form::NAMED: {
        // The short form, name and operand after one blank, where the
        // operand reads back as the function's alone.
        std::string text = sized(R.size() + FORMAT_ALLOWANCE);
        const bool short_form = is_leaf_operand(right_kind) || is_prefix_kind(right_kind);
        text += row.keywords[0];
        if (short_form) text += ' ';
        append_operand(text, R, !short_form);
        return text;
    }
    case Form::INFIX:
    case Form::RELATION: {
        std::string text = sized(L.size() + R.size() + FORMAT_ALLOWANCE);
        append_operand(text, L, groups(row.left, left_kind));
        if (row.form == Form::INFIX) text += row.symbol;
        else text += row.keywords[0];
        append_operand(text, R, groups(row.right, right_kind));
        return text;
    }
    }
    return ERROR_TEXT;
}

}  // namespace

std::string number_to_text(double x) {
    if (x == PI) return "pi";
    char text[30];
    std::snprintf(text, sizeof text, "%.16G", x);
    return text;
}

bool is_prefix_kind(int32_t kind) {
    const Builtin *row = builtin(kind);
    return row && (row->form == Form::SIGN || row->form == Form::NAMED);
}

std::string Expression::to_text() const {
    const Builtin *row = builtin(kind);
    if (!row) return ERROR_TEXT;
    if (row->form == Form::LEAF) return node_text(*this, *row, std::string(), std::string());
    // The children's texts live only until this node's text is made.
    const bool two_operands = row->form == Form::LIST || row->form == Form::INFIX || row->form == Form::RELATION;
    const std::string L = two_operands ? child_text(left) : std::string();
    const std::string R = child_text(right);
    return node_text(*this, *row, L, R);
}

}  // namespace mensurex
