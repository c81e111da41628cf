// The construction algebra. Every rule list is tried in order and the first
// rule that matches decides; the order matters (0 / x is 0 before x / 0 is an
// error, 0 ^ 0 is 0 before x ^ 0 is 1).
#include "expr/builders.h"

#include <memory>

namespace mensurex {

namespace {

bool is_number(const Expression &e) { return e.kind == OP_NUMBER; }

// A negation whose operand can be moved outwards (a hand-made negation
// without an operand is left alone).
bool is_negation(const Expression &e) { return e.kind == OP_NEG && e.right; }

const Expression &negated_operand(const Expression &e) { return *e.right; }

bool taller_than_allowed(const Expression *a, const Expression *b) {
    int32_t tallest = 0;
    if (a && a->height > tallest) tallest = a->height;
    if (b && b->height > tallest) tallest = b->height;
    return tallest + 1 > MAX_HEIGHT;
}

// A new node over copies of its operands. A node that would exceed the
// height bound is an error leaf anyway; knowing that before copying the
// operands keeps chains that grow past the bound cheap.
Expression node(int32_t kind, const Expression *a, const Expression *b) {
    if (taller_than_allowed(a, b)) return Expression();
    return Expression::make_node(kind, a, b);
}

Expression unary_node(int32_t kind, const Expression &a) { return node(kind, nullptr, &a); }

}  // namespace

Expression negate(const Expression &a) {
    if (is_number(a)) return Expression(-a.value);
    if (is_negation(a)) return negated_operand(a);
    return unary_node(OP_NEG, a);
}

Expression add(const Expression &a, const Expression &b) {
    if (is_number(a) && is_number(b)) return Expression(a.value + b.value);
    if (is_number_value(a, 0)) return b;
    if (is_number_value(b, 0)) return a;
    if (is_negation(a)) return subtract(b, negated_operand(a));
    if (is_negation(b)) return subtract(a, negated_operand(b));
    return node(OP_ADD, &a, &b);
}

Expression subtract(const Expression &a, const Expression &b) {
    if (is_number(a) && is_number(b)) return Expression(a.value - b.value);
    if (is_number_value(a, 0)) return negate(b);
    if (is_number_value(b, 0)) return a;
    if (is_negation(a)) return negate(add(b, negated_operand(a)));
    if (is_negation(b)) return add(a, negated_operand(b));
    return node(OP_SUB, &a, &b);
}

Expression multiply(const Expression &a, const Expression &b) {
    if (is_number(a) && is_number(b)) return Expression(a.value * b.value);
    if (is_number_value(a, 0) || is_number_value(b, 0)) return Expression(0.0);
    if (is_number_value(a, 1)) return b;
    if (is_number_value(b, 1)) return a;
    if (is_negation(a)) return negate(multiply(negated_operand(a), b));
    if (is_negation(b)) return negate(multiply(a, negated_operand(b)));
    return node(OP_MUL, &a, &b);
}

Expression divide(const Expression &a, const Expression &b) {
    if (is_number(a) && is_number(b)) {
        if (b.value == 0) return Expression(ERROR_VALUE);
        return Expression(a.value / b.value);
    }
    if (is_number_value(a, 0)) return Expression(0.0);
    if (is_number_value(b, 1)) return a;
    if (is_number_value(b, 0)) return Expression(ERROR_VALUE);
    if (is_negation(a)) return negate(divide(negated_operand(a), b));
    if (is_negation(b)) return negate(divide(a, negated_operand(b)));
    return node(OP_DIV, &a, &b);
}

Expression pow(const Expression &a, const Expression &b) {
    if (is_number_value(a, 0)) return Expression(0.0);
    if (is_number_value(b, 0)) return Expression(1.0);
    if (is_number_value(b, 1)) return a;
    return node(OP_POW, &a, &b);
}

Expression make_list(const Expression &a, const Expression &b) { return node(OP_LIST, &a, &b); }

Expression sqrt(const Expression &a) { return unary_node(OP_SQRT, a); }
Expression abs(const Expression &a) { return unary_node(OP_ABS, a); }
Expression sin(const Expression &a) { return unary_node(OP_SIN, a); }
Expression cos(const Expression &a) { return unary_node(OP_COS, a); }
Expression tan(const Expression &a) { return unary_node(OP_TAN, a); }
Expression log(const Expression &a) { return unary_node(OP_LOG, a); }
Expression exp(const Expression &a) { return unary_node(OP_EXP, a); }
Expression acos(const Expression &a) { return unary_node(OP_ACOS, a); }
Expression asin(const Expression &a) { return unary_node(OP_ASIN, a); }
Expression atan(const Expression &a) { return unary_node(OP_ATAN, a); }

// Joined from the right, which is what the nesting
// items[0] o (items[1] o (... o items[n-1])) asks for; a loop instead of the
// recursion keeps the machine stack flat for any n. Each partial result is
// constructed in place from the builder's result: an assignment would copy
// the whole partial tree once more per item.
Expression combine(int32_t n, const Expression *const *items, Builder builder) {
    if (n <= 0) return Expression(ERROR_VALUE);
    auto result = std::make_unique<Expression>(*items[n - 1]);
    for (int32_t i = n - 2; i >= 0; --i) result.reset(new Expression(builder(*items[i], *result)));
    return *result;
}

Expression UserFunction::apply(const Expression &argument) const {
    Expression call;
    if (argument.height + 1 > MAX_HEIGHT) return call;
    call.kind = OP_CALL;
    // Trees refer to functions through non-const pointers (evaluation writes
    // the parameters' doubles); building a call does not change the record.
    call.function = const_cast<UserFunction *>(this);
    call.right.reset(new Expression(argument));
    call.build_code();
    return call;
}

}  // namespace mensurex
