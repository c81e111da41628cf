// Symbolic differentiation, node by node, with every result built by the
// simplifying operations so that zero terms and unit factors vanish at once.
// The operand order of every rule is part of its result (the simplification
// rules depend on it).
#include <unordered_set>
#include <vector>

#include "expr/builders.h"
#include "expr/expression.h"

namespace mensurex {

namespace {

// Trees are never higher than MAX_HEIGHT, but the chain rule also descends
// into the bodies of called functions, whose own calls descend further.
// Beyond this many nested steps the derivative is an error node, so that no
// chain of functions can exhaust the machine stack.
constexpr int32_t MAX_DESCENT = 4 * MAX_HEIGHT;

// The rules are kept in separate functions that are never inlined into the
// recursive dispatcher: only the frame of the rule being applied lives on
// the stack while its operands are differentiated.
#define RULE static __attribute__((noinline)) Expression

Expression differentiate(const Expression &t, const Variable &v, int32_t depth);

Expression error_node() { return Expression(ERROR_VALUE); }
Expression number(double x) { return Expression(x); }

bool has_both(const Expression &t) { return t.left && t.right; }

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

RULE list_rule(const Expression &t, const Variable &v, int32_t depth) {
    Expression da = differentiate(*t.left, v, depth);
    Expression db = differentiate(*t.right, v, depth);
    return make_list(da, db);
}

RULE add_rule(const Expression &t, const Variable &v, int32_t depth) {
    Expression da = differentiate(*t.left, v, depth);
    Expression db = differentiate(*t.right, v, depth);
    return da + db;
}

RULE sub_rule(const Expression &t, const Variable &v, int32_t depth) {
    Expression da = differentiate(*t.left, v, depth);
    Expression db = differentiate(*t.right, v, depth);
    return da - db;
}

RULE mul_rule(const Expression &t, const Variable &v, int32_t depth) {
    const Expression &a = *t.left, &b = *t.right;
    Expression da = differentiate(a, v, depth);
    Expression db = differentiate(b, v, depth);
    return a * db + b * da;
}

RULE div_rule(const Expression &t, const Variable &v, int32_t depth) {
    const Expression &a = *t.left, &b = *t.right;
    Expression da = differentiate(a, v, depth);
    if (!depends(b, v)) return da / b;
    Expression db = differentiate(b, v, depth);
    return (b * da - a * db) / pow(b, number(2));
}

RULE pow_rule(const Expression &t, const Variable &v, int32_t depth) {
    const Expression &a = *t.left, &b = *t.right;
    Expression da = differentiate(a, v, depth);
    if (!depends(b, v)) return (b * da) * pow(a, b - number(1));
    Expression db = differentiate(b, v, depth);
    return t * (log(a) * db + (b * da) / a);
}

RULE root_rule(const Expression &t, const Variable &v, int32_t depth) {
    const Expression &degree = *t.left, &radicand = *t.right;
    return differentiate(pow(radicand, number(1) / degree), v, depth);
}

RULE tenpow_rule(const Expression &t, const Variable &v, int32_t depth) {
    return differentiate(*t.left * pow(number(10), *t.right), v, depth);
}

// The one-operand rules: du is the derivative of the operand u = t.right.
RULE sqrt_rule(const Expression &u, const Expression &du) { return du / (number(2) * sqrt(u)); }
RULE abs_rule(const Expression &t, const Expression &u, const Expression &du) { return (du * u) / t; }
RULE sin_rule(const Expression &u, const Expression &du) { return du * cos(u); }
RULE cos_rule(const Expression &u, const Expression &du) { return (-du) * sin(u); }
RULE tan_rule(const Expression &t, const Expression &du) { return du * (number(1) + pow(t, number(2))); }
RULE log_rule(const Expression &u, const Expression &du) { return du / u; }
RULE exp_rule(const Expression &t, const Expression &du) { return du * t; }
RULE acos_rule(const Expression &u, const Expression &du) {
    return (-du) / sqrt(number(1) - pow(u, number(2)));
}
RULE asin_rule(const Expression &u, const Expression &du) {
    return du / sqrt(number(1) - pow(u, number(2)));
}
RULE atan_rule(const Expression &u, const Expression &du) {
    return du / (number(1) + pow(u, number(2)));
}

// The arc tangent of a list (y , x) is the two-argument arc tangent.
RULE atan2_rule(const Expression &u, const Variable &v, int32_t depth) {
    Expression y = u.component(1);
    Expression x = u.component(2);
    Expression dy = differentiate(y, v, depth);
    Expression dx = differentiate(x, v, depth);
    return (dy * x - dx * y) / (pow(y, number(2)) + pow(x, number(2)));
}

RULE one_operand_rule(const Expression &t, const Variable &v, int32_t depth) {
    const Expression &u = *t.right;
    if (t.kind == OP_ATAN && u.kind == OP_LIST) return atan2_rule(u, v, depth);
    Expression du = differentiate(u, v, depth);
    switch (t.kind) {
    case OP_NEG: return -du;
    case OP_SQRT: return sqrt_rule(u, du);
    case OP_ABS: return abs_rule(t, u, du);
    case OP_SIN: return sin_rule(u, du);
    case OP_COS: return cos_rule(u, du);
    case OP_TAN: return tan_rule(t, du);
    case OP_LOG: return log_rule(u, du);
    case OP_EXP: return exp_rule(t, du);
    case OP_ACOS: return acos_rule(u, du);
    case OP_ASIN: return asin_rule(u, du);
    case OP_ATAN: return atan_rule(u, du);
    default: return error_node();
    }
}

Expression combine_terms(const std::vector<Expression> &terms, Builder builder) {
    std::vector<const Expression *> items;
    items.reserve(terms.size());
    for (const Expression &term : terms) items.push_back(&term);
    return combine(int32_t(items.size()), items.data(), builder);
}

// A vector-valued function: one derivative per component function, listed.
RULE vector_call_rule(const Expression &t, int32_t m, const Variable &v, int32_t depth) {
    std::vector<Expression> parts;
    parts.reserve(m);
    for (int32_t i = 1; i <= m; ++i) parts.push_back(differentiate(t.component(i), v, depth));
    return combine_terms(parts, make_list);
}

// The body's arguments: each parameter replaced, in order, by the matching
// component of the call's argument w.
Expression at_arguments(Expression body_part, const UserFunction &f, const Expression &w) {
    for (int32_t j = 0; j < f.param_count; ++j)
        body_part = body_part.substitute(*f.params[j], w.component(j + 1));
    return body_part;
}

// The chain rule: the partial derivative of the body with respect to each
// parameter, at the arguments, times the derivative of that argument.
RULE scalar_call_rule(const Expression &t, const Variable &v, int32_t depth) {
    const UserFunction &f = *t.function;
    const Expression &w = *t.right;
    std::vector<Expression> terms;
    terms.reserve(f.param_count);
    for (int32_t i = 0; i < f.param_count; ++i) {
        Expression partial = at_arguments(differentiate(f.body, *f.params[i], depth), f, w);
        Expression argument_derivative = differentiate(w.component(i + 1), v, depth);
        terms.push_back(argument_derivative * partial);
    }
    return combine_terms(terms, add);
}

// What the body contributes through v itself when it names v besides its
// parameters (zero, and so dropped by the sum, when it does not).
RULE direct_term(const Expression &t, const Variable &v, int32_t depth) {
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

RULE call_rule(const Expression &t, const Variable &v, int32_t depth) {
    const UserFunction *f = t.function;
    if (!f || f->kind != FUNC_EXPRESSION || !t.right) return error_node();
    if (f->param_count == 0 && !depends(f->body, v)) return number(0);
    // A function defined in terms of itself has no finite chain rule: the
    // descent into its body would never end.
    if (f->body.depends_on_function(*f) || !has_all_params(*f)) return error_node();
    if (f->param_count == 0) return direct_term(t, v, depth);
    int32_t m = f->body.item_count();
    if (m > 1) return vector_call_rule(t, m, v, depth);
    return scalar_call_rule(t, v, depth) + direct_term(t, v, depth);
}

Expression differentiate(const Expression &t, const Variable &v, int32_t depth) {
    if (!depends(t, v)) return number(0);
    if (t.kind == OP_VARIABLE) return number(1);
    if (++depth > MAX_DESCENT) return error_node();
    switch (t.kind) {
    case OP_LIST:
    case OP_ADD:
    case OP_SUB:
    case OP_MUL:
    case OP_DIV:
    case OP_POW:
    case OP_ROOT:
    case OP_TENPOW:
        if (!has_both(t)) return error_node();
        break;
    case OP_NEG:
    case OP_SQRT:
    case OP_ABS:
    case OP_SIN:
    case OP_COS:
    case OP_TAN:
    case OP_LOG:
    case OP_EXP:
    case OP_ACOS:
    case OP_ASIN:
    case OP_ATAN:
        if (!t.right) return error_node();
        return one_operand_rule(t, v, depth);
    case OP_CALL:
        return call_rule(t, v, depth);
    default:
        return error_node();
    }
    switch (t.kind) {
    case OP_LIST: return list_rule(t, v, depth);
    case OP_ADD: return add_rule(t, v, depth);
    case OP_SUB: return sub_rule(t, v, depth);
    case OP_MUL: return mul_rule(t, v, depth);
    case OP_DIV: return div_rule(t, v, depth);
    case OP_POW: return pow_rule(t, v, depth);
    case OP_ROOT: return root_rule(t, v, depth);
    default: return tenpow_rule(t, v, depth);
    }
}

#undef RULE

}  // namespace

Expression Expression::derivative(const Variable &v) const { return differentiate(*this, v, 0); }

}  // namespace mensurex
