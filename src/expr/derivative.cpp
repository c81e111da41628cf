// Symbolic differentiation, node by node, with every result built by the
// simplifying operations so that zero terms and unit factors vanish at once.
// The operand order of every rule is part of its result (the simplification
// rules depend on it).
#include <unordered_set>
#include <utility>
#include <vector>

#include "expr/builtins.h"
#include "expr/derivative_rules.h"
#include "expr/expression.h"
#include "expr/owned_builders.h"

namespace mensurex {

namespace {

using owned::Tree;

// Trees are never higher than MAX_HEIGHT, but the chain rule also descends
// into the bodies of called functions, whose own calls descend further.
// Beyond this many nested steps the derivative is an error node, so that no
// chain of functions can exhaust the machine stack.
constexpr int32_t MAX_DESCENT = 4 * MAX_HEIGHT;

// The rules copy subtrees of their operand and combine derivatives, so a
// result can grow far beyond its input (quadratically along a chain of
// products or quotients), and every node holds the compiled code of its
// subtree: a derivative larger than this many nodes is an error node, which
// keeps the memory of any derivative, and the time to build it, bounded.
constexpr size_t MAX_NODES = size_t(1) << 14;

// The rules (derivative_rules.h; builtins.cpp names the rule of each kind)
// are kept in separate functions that are never inlined into the recursive
// dispatcher: only the frame of the rule being applied lives on
// the stack while its operands are differentiated.
#define RULE __attribute__((noinline)) Tree
#define HELPER static __attribute__((noinline)) Tree

Tree differentiate(const Expression &t, const Variable &v, int32_t depth);

using owned::add;
using owned::divide;
using owned::make_list;
using owned::multiply;
using owned::negate;
using owned::number;
using owned::pow;
using owned::subtract;
using owned::unary;

Tree copy(const Expression &e) { return owned::copy(e); }
Tree error_node() { return number(ERROR_VALUE); }
// A tree computed in place: an Expression returned by value initialises the
// new node directly, without a copy.
#define HOLD(expression) Tree(new Expression(expression))

bool has_both(const Expression &t) { return t.left && t.right; }

// 1 - u^2, under the square root of the arc sine and arc cosine rules.
Tree one_minus_square(const Expression &u) {
    return subtract(number(1), pow(copy(u), number(2)));
}

bool is_parameter(const UserFunction &f, const Variable &v) {
    for (int32_t i = 0; f.params && i < f.param_count; ++i)
        if (f.params[i] && variables_equal(*f.params[i], v)) return true;
    return false;
}

// Whether evaluating t reads v: t names v, or it calls a function whose body
// reads v as a variable of its own rather than as one of the function's
// parameters (bodies may name variables besides their parameters, and a call
// then depends on them as well as on its argument). Each body is searched
// once, so recursive definitions end.
bool depends(const Expression &t, const Variable &v) {
    if (t.contains_variable(v)) return true;
    if (!t.call_list || !t.call_list[0]) return false;  // no calls below t
    std::vector<const Expression *> pending{&t};
    std::unordered_set<const UserFunction *> searched;
    while (!pending.empty()) {
        const Expression &e = *pending.back();
        pending.pop_back();
        if (e.kind == OP_VARIABLE && e.variable && variables_equal(*e.variable, v)) return true;
        const UserFunction *f = e.function;
        if (e.kind == OP_CALL && f && f->kind == FUNC_EXPRESSION && !is_parameter(*f, v) &&
            searched.insert(f).second)
            pending.push_back(&f->body);
        if (e.left) pending.push_back(e.left.get());
        if (e.right) pending.push_back(e.right.get());
    }
    return false;
}

}  // namespace

namespace derivative_rules {

RULE list(const Expression &t, const Variable &v, int32_t depth) {
    return make_list(differentiate(*t.left, v, depth), differentiate(*t.right, v, depth));
}

RULE sum(const Expression &t, const Variable &v, int32_t depth) {
    return add(differentiate(*t.left, v, depth), differentiate(*t.right, v, depth));
}

RULE difference(const Expression &t, const Variable &v, int32_t depth) {
    return subtract(differentiate(*t.left, v, depth), differentiate(*t.right, v, depth));
}

RULE product(const Expression &t, const Variable &v, int32_t depth) {
    const Expression &a = *t.left, &b = *t.right;
    Tree da = differentiate(a, v, depth);
    Tree db = differentiate(b, v, depth);
    return add(multiply(copy(a), std::move(db)), multiply(copy(b), std::move(da)));
}

RULE quotient(const Expression &t, const Variable &v, int32_t depth) {
    const Expression &a = *t.left, &b = *t.right;
    Tree da = differentiate(a, v, depth);
    if (!depends(b, v)) return divide(std::move(da), copy(b));
    Tree db = differentiate(b, v, depth);
    return divide(subtract(multiply(copy(b), std::move(da)), multiply(copy(a), std::move(db))),
                  pow(copy(b), number(2)));
}

RULE power(const Expression &t, const Variable &v, int32_t depth) {
    const Expression &a = *t.left, &b = *t.right;
    Tree da = differentiate(a, v, depth);
    if (!depends(b, v))
        return multiply(multiply(copy(b), std::move(da)), pow(copy(a), subtract(copy(b), number(1))));
    Tree db = differentiate(b, v, depth);
    return multiply(copy(t), add(multiply(unary(OP_LOG, copy(a)), std::move(db)),
                                 divide(multiply(copy(b), std::move(da)), copy(a))));
}

RULE root(const Expression &t, const Variable &v, int32_t depth) {
    const Expression &degree = *t.left, &radicand = *t.right;
    Tree power = pow(copy(radicand), divide(number(1), copy(degree)));
    return differentiate(*power, v, depth);
}

RULE tenpow(const Expression &t, const Variable &v, int32_t depth) {
    Tree product = multiply(copy(*t.left), pow(number(10), copy(*t.right)));
    return differentiate(*product, v, depth);
}

// The chain rules: du is the derivative of the operand u = t.right.
RULE negation_chain(const Expression &, const Expression &, Tree du) { return negate(std::move(du)); }
RULE sqrt_chain(const Expression &, const Expression &u, Tree du) {
    return divide(std::move(du), multiply(number(2), unary(OP_SQRT, copy(u))));
}
RULE abs_chain(const Expression &t, const Expression &u, Tree du) {
    return divide(multiply(std::move(du), copy(u)), copy(t));
}
RULE sin_chain(const Expression &, const Expression &u, Tree du) {
    return multiply(std::move(du), unary(OP_COS, copy(u)));
}
RULE cos_chain(const Expression &, const Expression &u, Tree du) {
    return multiply(negate(std::move(du)), unary(OP_SIN, copy(u)));
}
RULE tan_chain(const Expression &t, const Expression &, Tree du) {
    return multiply(std::move(du), add(number(1), pow(copy(t), number(2))));
}
RULE log_chain(const Expression &, const Expression &u, Tree du) { return divide(std::move(du), copy(u)); }
RULE exp_chain(const Expression &t, const Expression &, Tree du) { return multiply(std::move(du), copy(t)); }
RULE acos_chain(const Expression &, const Expression &u, Tree du) {
    return divide(negate(std::move(du)), unary(OP_SQRT, one_minus_square(u)));
}
RULE asin_chain(const Expression &, const Expression &u, Tree du) {
    return divide(std::move(du), unary(OP_SQRT, one_minus_square(u)));
}
RULE atan_chain(const Expression &, const Expression &u, Tree du) {
    return divide(std::move(du), add(number(1), pow(copy(u), number(2))));
}

RULE arc_tangent(const Expression &t, const Variable &v, int32_t depth) {
    const Expression &u = *t.right;
    if (u.kind != OP_LIST) return atan_chain(t, u, differentiate(u, v, depth));
    // The arc tangent of a list (y , x) is the two-argument arc tangent.
    Tree y = HOLD(u.component(1));
    Tree x = HOLD(u.component(2));
    Tree dy = differentiate(*y, v, depth);
    Tree dx = differentiate(*x, v, depth);
    return divide(subtract(multiply(std::move(dy), copy(*x)), multiply(std::move(dx), copy(*y))),
                  add(pow(copy(*y), number(2)), pow(copy(*x), number(2))));
}

RULE log10_chain(const Expression &, const Expression &u, Tree du) {
    return divide(std::move(du), multiply(copy(u), unary(OP_LOG, number(10))));
}
RULE step_chain(const Expression &, const Expression &, Tree) { return number(0); }

}  // namespace derivative_rules

namespace {

// The items of a function's argument group, in the order written: the
// parser nests a list to the left (a , b , c is (a , b) , c).
void gather_items(const Expression &e, std::vector<const Expression *> &items) {
    if (e.kind == OP_LIST && e.left && e.right) {
        gather_items(*e.left, items);
        gather_items(*e.right, items);
    } else {
        items.push_back(&e);
    }
}

std::vector<const Expression *> items_of(const Expression &t, size_t expected) {
    std::vector<const Expression *> items;
    if (t.right) gather_items(*t.right, items);
    if (items.size() != expected) items.clear();
    return items;
}

// if(c, a, b), simplified where the choice is known: the same number on
// both sides, or a constant condition.
Tree choose(Tree condition, Tree when_true, Tree when_false) {
    if (when_true->kind == OP_NUMBER && when_false->kind == OP_NUMBER && when_true->value == when_false->value)
        return when_true;
    if (condition->kind == OP_NUMBER && !is_error_value(condition->value))
        return condition->value != 0 ? std::move(when_true) : std::move(when_false);
    return unary(OP_IF, make_list(make_list(std::move(condition), std::move(when_true)), std::move(when_false)));
}

// min and max: the derivative of the operand they take.
Tree extremum(const Expression &t, int32_t relation, const Variable &v, int32_t depth) {
    const std::vector<const Expression *> items = items_of(t, 2);
    if (items.empty()) return error_node();
    const Expression &a = *items[0], &b = *items[1];
    Tree da = differentiate(a, v, depth);
    Tree db = differentiate(b, v, depth);
    return choose(HOLD(Expression::make_node(relation, &a, &b)), std::move(da), std::move(db));
}

}  // namespace

namespace derivative_rules {

RULE minimum(const Expression &t, const Variable &v, int32_t depth) {
    return extremum(t, OP_LESS_EQUAL, v, depth);
}

RULE maximum(const Expression &t, const Variable &v, int32_t depth) {
    return extremum(t, OP_GREATER_EQUAL, v, depth);
}

RULE conditional(const Expression &t, const Variable &v, int32_t depth) {
    const std::vector<const Expression *> items = items_of(t, 3);
    if (items.empty()) return error_node();
    Tree da = differentiate(*items[1], v, depth);
    Tree db = differentiate(*items[2], v, depth);
    return choose(copy(*items[0]), std::move(da), std::move(db));
}

RULE comparison(const Expression &, const Variable &, int32_t) { return number(0); }

}  // namespace derivative_rules

namespace {

// combine with one of the handing-over builders: the terms nested to the
// right, t1 o (t2 o (... o tn)); an error node for no terms.
Tree combine_terms(std::vector<Tree> &terms, Tree (*builder)(Tree, Tree)) {
    if (terms.empty()) return error_node();
    Tree result = std::move(terms.back());
    for (size_t i = terms.size() - 1; i-- > 0;) result = builder(std::move(terms[i]), std::move(result));
    return result;
}

// A vector-valued function: one derivative per component function, listed.
HELPER vector_call_rule(const Expression &t, int32_t m, const Variable &v, int32_t depth) {
    std::vector<Tree> parts;
    parts.reserve(m);
    for (int32_t i = 1; i <= m; ++i) {
        Tree component = HOLD(t.component(i));
        parts.push_back(differentiate(*component, v, depth));
    }
    return combine_terms(parts, make_list);
}

// The body's arguments: each parameter replaced, in order, by the matching
// component of the call's argument w.
Tree at_arguments(Tree body_part, const UserFunction &f, const Expression &w) {
    for (int32_t j = 0; j < f.param_count; ++j)
        body_part = HOLD(body_part->substitute(*f.params[j], w.component(j + 1)));
    return body_part;
}

// The chain rule: the partial derivative of the body with respect to each
// parameter, at the arguments, times the derivative of that argument.
HELPER scalar_call_rule(const Expression &t, const Variable &v, int32_t depth) {
    const UserFunction &f = *t.function;
    const Expression &w = *t.right;
    std::vector<Tree> terms;
    terms.reserve(f.param_count);
    for (int32_t i = 0; i < f.param_count; ++i) {
        Tree partial = at_arguments(differentiate(f.body, *f.params[i], depth), f, w);
        Tree argument = HOLD(w.component(i + 1));
        terms.push_back(multiply(differentiate(*argument, v, depth), std::move(partial)));
    }
    return combine_terms(terms, add);
}

// What the body contributes through v itself when it names v besides its
// parameters (zero, and so dropped by the sum, when it does not).
HELPER direct_term(const Expression &t, const Variable &v, int32_t depth) {
    const UserFunction &f = *t.function;
    if (is_parameter(f, v)) return number(0);
    return at_arguments(differentiate(f.body, v, depth), f, *t.right);
}

bool has_all_params(const UserFunction &f) {
    if (f.param_count > 0 && !f.params) return false;
    for (int32_t i = 0; i < f.param_count; ++i)
        if (!f.params[i]) return false;
    return true;
}

}  // namespace

RULE derivative_rules::call(const Expression &t, const Variable &v, int32_t depth) {
    const UserFunction *f = t.function;
    if (!f || f->kind != FUNC_EXPRESSION || !t.right) return error_node();
    if (f->param_count == 0 && !depends(f->body, v)) return number(0);
    // A function defined in terms of itself has no finite chain rule: the
    // descent into its body would never end.
    if (f->body.depends_on_function(*f) || !has_all_params(*f)) return error_node();
    if (f->param_count == 0) return direct_term(t, v, depth);
    int32_t m = f->body.item_count();
    if (m > 1) return vector_call_rule(t, m, v, depth);
    return add(scalar_call_rule(t, v, depth), direct_term(t, v, depth));
}

namespace {

// The rule of the node's kind, once the operands its form needs are there.
Tree by_kind(const Expression &t, const Variable &v, int32_t depth) {
    const Builtin *row = builtin(t.kind);
    if (!row) return error_node();
    switch (row->form) {
    case Form::LIST:
    case Form::INFIX:
    case Form::RELATION:
        if (!has_both(t)) return error_node();
        break;
    case Form::SIGN:
    case Form::NAMED:
        if (!t.right) return error_node();
        break;
    case Form::CALL:
        break;
    case Form::LEAF:
        return error_node();
    }
    const DerivativeRule &rule = row->derivative;
    if (rule.whole) return rule.whole(t, v, depth);
    if (rule.chain) return rule.chain(t, *t.right, differentiate(*t.right, v, depth));
    return error_node();
}

// The number of nodes below and including the root: each node adds one
// entry to the compiled code.
size_t node_count(const Expression &e) {
    size_t n = 0;
    while (e.code && e.code[n]) ++n;
    return n;
}

Tree differentiate(const Expression &t, const Variable &v, int32_t depth) {
    if (!depends(t, v)) return number(0);
    if (t.kind == OP_VARIABLE) return number(1);
    if (++depth > MAX_DESCENT) return error_node();
    Tree result = by_kind(t, v, depth);
    if (node_count(*result) > MAX_NODES) return error_node();
    return result;
}

#undef HOLD
#undef RULE
#undef HELPER

}  // namespace

// Everything below builds in place; the finished tree is moved out.
Expression Expression::derivative(const Variable &v) const {
    return std::move(*differentiate(*this, v, 0));
}

}  // namespace mensurex
