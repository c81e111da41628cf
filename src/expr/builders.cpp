// The construction algebra. Every rule list is tried in order and the first
// rule that matches decides; the order matters (0 / x is 0 before x / 0 is an
// error, 0 ^ 0 is 0 before x ^ 0 is 1).
//
// The rules are written once, over two kinds of operand handles: borrowed
// operands (the public builders, whose operands stay with the caller and are
// copied into the result) and owned ones (owned_builders.h, whose operands
// are moved into the result).
#include "expr/builders.h"

#include <memory>
#include <utility>

#include "expr/owned_builders.h"

namespace mensurex {

namespace {

// Operands the caller keeps: a part that goes into a result is copied.
struct Borrowed {
    using Arg = const Expression &;
    using Result = Expression;

    static const Expression &view(Arg a) { return a; }
    static Result keep(Arg a) { return a; }
    static Arg operand(Arg negation) { return *negation.right; }
    static Result number(double x) { return Expression(x); }

    static bool taller_than_allowed(const Expression *a, const Expression *b) {
        int32_t tallest = 0;
        if (a && a->height > tallest) tallest = a->height;
        if (b && b->height > tallest) tallest = b->height;
        return tallest + 1 > MAX_HEIGHT;
    }
    // A node that would exceed the height bound is an error leaf anyway;
    // knowing that before copying the operands keeps chains that grow past
    // the bound cheap.
    static Result node(int32_t kind, const Expression *a, const Expression *b) {
        if (taller_than_allowed(a, b)) return Expression();
        return Expression::make_node(kind, a, b);
    }
    static Result node2(int32_t kind, Arg a, Arg b) { return node(kind, &a, &b); }
    static Result node1(int32_t kind, Arg a) { return node(kind, nullptr, &a); }
};

// Operands handed over: a part that goes into a result is moved there.
struct Owned {
    using Arg = owned::Tree;
    using Result = owned::Tree;

    static const Expression &view(const Arg &a) { return *a; }
    static Result keep(Arg a) { return a; }
    static Arg operand(Arg negation) { return std::move(negation->right); }
    static Result number(double x) { return std::make_unique<Expression>(x); }

    static Result node2(int32_t kind, Arg a, Arg b) {
        auto node = std::make_unique<Expression>();
        node->kind = kind;
        node->left = std::move(a);
        node->right = std::move(b);
        node->build_code();  // makes an error leaf of a node beyond the height bound
        return node;
    }
    static Result node1(int32_t kind, Arg a) { return node2(kind, nullptr, std::move(a)); }
};

// Each operation inspects its operands first and only then hands them on,
// each at most once: an owned operand is gone once it has been moved.
template <typename H>
struct Rules {
    using Arg = typename H::Arg;
    using Result = typename H::Result;

    static bool is_number(const Expression &e) { return e.kind == OP_NUMBER; }
    // A negation whose operand can be moved outwards (a hand-made negation
    // without an operand is left alone).
    static bool is_negation(const Expression &e) { return e.kind == OP_NEG && e.right; }

    static Result negate(Arg a) {
        const Expression &av = H::view(a);
        if (is_number(av)) return H::number(-av.value);
        if (is_negation(av)) return H::keep(H::operand(std::move(a)));
        return H::node1(OP_NEG, std::move(a));
    }

    static Result add(Arg a, Arg b) {
        const Expression &av = H::view(a), &bv = H::view(b);
        if (is_number(av) && is_number(bv)) return H::number(av.value + bv.value);
        if (is_number_value(av, 0)) return H::keep(std::move(b));
        if (is_number_value(bv, 0)) return H::keep(std::move(a));
        if (is_negation(av)) return subtract(std::move(b), H::operand(std::move(a)));
        if (is_negation(bv)) return subtract(std::move(a), H::operand(std::move(b)));
        return H::node2(OP_ADD, std::move(a), std::move(b));
    }

    static Result subtract(Arg a, Arg b) {
        const Expression &av = H::view(a), &bv = H::view(b);
        if (is_number(av) && is_number(bv)) return H::number(av.value - bv.value);
        if (is_number_value(av, 0)) return negate(std::move(b));
        if (is_number_value(bv, 0)) return H::keep(std::move(a));
        if (is_negation(av)) return negate(add(std::move(b), H::operand(std::move(a))));
        if (is_negation(bv)) return add(std::move(a), H::operand(std::move(b)));
        return H::node2(OP_SUB, std::move(a), std::move(b));
    }

    static Result multiply(Arg a, Arg b) {
        const Expression &av = H::view(a), &bv = H::view(b);
        if (is_number(av) && is_number(bv)) return H::number(av.value * bv.value);
        if (is_number_value(av, 0) || is_number_value(bv, 0)) return H::number(0.0);
        if (is_number_value(av, 1)) return H::keep(std::move(b));
        if (is_number_value(bv, 1)) return H::keep(std::move(a));
        if (is_negation(av)) return negate(multiply(H::operand(std::move(a)), std::move(b)));
        if (is_negation(bv)) return negate(multiply(std::move(a), H::operand(std::move(b))));
        return H::node2(OP_MUL, std::move(a), std::move(b));
    }

    static Result divide(Arg a, Arg b) {
        const Expression &av = H::view(a), &bv = H::view(b);
        if (is_number(av) && is_number(bv)) {
            if (bv.value == 0) return H::number(ERROR_VALUE);
            return H::number(av.value / bv.value);
        }
        if (is_number_value(av, 0)) return H::number(0.0);  // b is not examined
        if (is_number_value(bv, 1)) return H::keep(std::move(a));
        if (is_number_value(bv, 0)) return H::number(ERROR_VALUE);
        if (is_negation(av)) return negate(divide(H::operand(std::move(a)), std::move(b)));
        if (is_negation(bv)) return negate(divide(std::move(a), H::operand(std::move(b))));
        return H::node2(OP_DIV, std::move(a), std::move(b));
    }

    // Folds no constants and moves no negations.
    static Result pow(Arg a, Arg b) {
        const Expression &av = H::view(a), &bv = H::view(b);
        if (is_number_value(av, 0)) return H::number(0.0);
        if (is_number_value(bv, 0)) return H::number(1.0);
        if (is_number_value(bv, 1)) return H::keep(std::move(a));
        return H::node2(OP_POW, std::move(a), std::move(b));
    }
};

using Kept = Rules<Borrowed>;
using HandedOver = Rules<Owned>;

}  // namespace

Expression negate(const Expression &a) { return Kept::negate(a); }
Expression add(const Expression &a, const Expression &b) { return Kept::add(a, b); }
Expression subtract(const Expression &a, const Expression &b) { return Kept::subtract(a, b); }
Expression multiply(const Expression &a, const Expression &b) { return Kept::multiply(a, b); }
Expression divide(const Expression &a, const Expression &b) { return Kept::divide(a, b); }
Expression pow(const Expression &a, const Expression &b) { return Kept::pow(a, b); }
Expression make_list(const Expression &a, const Expression &b) {
    return Borrowed::node2(OP_LIST, a, b);
}

Expression sqrt(const Expression &a) { return Borrowed::node1(OP_SQRT, a); }
Expression abs(const Expression &a) { return Borrowed::node1(OP_ABS, a); }
Expression sin(const Expression &a) { return Borrowed::node1(OP_SIN, a); }
Expression cos(const Expression &a) { return Borrowed::node1(OP_COS, a); }
Expression tan(const Expression &a) { return Borrowed::node1(OP_TAN, a); }
Expression log(const Expression &a) { return Borrowed::node1(OP_LOG, a); }
Expression exp(const Expression &a) { return Borrowed::node1(OP_EXP, a); }
Expression acos(const Expression &a) { return Borrowed::node1(OP_ACOS, a); }
Expression asin(const Expression &a) { return Borrowed::node1(OP_ASIN, a); }
Expression atan(const Expression &a) { return Borrowed::node1(OP_ATAN, a); }

// Joined from the right, which is what the nesting
// items[0] o (items[1] o (... o items[n-1])) asks for; a loop instead of the
// recursion keeps the machine stack flat for any n. Each partial result is
// moved into place: a copy would cost the whole partial tree once more per
// item.
Expression combine(int32_t n, const Expression *const *items, Builder builder) {
    if (n <= 0) return Expression(ERROR_VALUE);
    Expression result(*items[n - 1]);
    for (int32_t i = n - 2; i >= 0; --i) result = builder(*items[i], result);
    return result;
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

namespace owned {

Tree copy(const Expression &e) { return std::make_unique<Expression>(e); }
Tree number(double x) { return Owned::number(x); }
Tree negate(Tree a) { return HandedOver::negate(std::move(a)); }
Tree add(Tree a, Tree b) { return HandedOver::add(std::move(a), std::move(b)); }
Tree subtract(Tree a, Tree b) { return HandedOver::subtract(std::move(a), std::move(b)); }
Tree multiply(Tree a, Tree b) { return HandedOver::multiply(std::move(a), std::move(b)); }
Tree divide(Tree a, Tree b) { return HandedOver::divide(std::move(a), std::move(b)); }
Tree pow(Tree a, Tree b) { return HandedOver::pow(std::move(a), std::move(b)); }
Tree make_list(Tree a, Tree b) { return Owned::node2(OP_LIST, std::move(a), std::move(b)); }
Tree unary(int32_t kind, Tree a) { return Owned::node1(kind, std::move(a)); }

}  // namespace owned

}  // namespace mensurex
