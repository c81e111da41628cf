// Structural queries and rewrites: difference, function equality, searches
// for variables and functions, list items and vector components, and
// substitution of a variable by a tree.
#include <memory>
#include <string>

#include "expr/expression.h"
#include "expr/text.h"

namespace mensurex {

bool expressions_differ(const Expression &a, const Expression &b) {
    if (a.kind != b.kind) return true;
    // Identity of the record decides for variables and functions; call
    // arguments are not compared.
    if (a.kind == OP_VARIABLE) return a.variable != b.variable;
    if (a.kind == OP_CALL) return a.function != b.function;
    if (a.kind == OP_NUMBER) return a.value != b.value;
    if (bool(a.left) != bool(b.left) || bool(a.right) != bool(b.right)) return true;
    if (a.left && expressions_differ(*a.left, *b.left)) return true;
    return a.right && expressions_differ(*a.right, *b.right);
}

bool functions_equal(const UserFunction &f, const UserFunction &g) {
    if (f.kind != g.kind) return false;
    switch (f.kind) {
    case FUNC_UNDEFINED:
        return true;
    case FUNC_NATIVE:
        return f.native == g.native && same_text(f.name, g.name);
    case FUNC_EXPRESSION:
        if (expressions_differ(f.body, g.body) || !same_text(f.name, g.name) ||
            f.param_count != g.param_count)
            return false;
        for (int32_t i = 0; i < f.param_count; ++i) {
            const Variable *p = f.params[i];
            const Variable *q = g.params[i];
            if (p != q && (!p || !q || !variables_equal(*p, *q))) return false;
        }
        return true;
    default:
        return false;
    }
}

bool Expression::contains_variable(const Variable &v) const {
    if (kind == OP_VARIABLE) return variable && variables_equal(*variable, v);
    return (left && left->contains_variable(v)) || (right && right->contains_variable(v));
}

bool Expression::contains_function(const UserFunction &f) const {
    if (kind == OP_CALL && function && functions_equal(*function, f)) return true;
    return (left && left->contains_function(f)) || (right && right->contains_function(f));
}

bool Expression::depends_on_function(const UserFunction &f) const {
    if (visiting) return false;
    if (kind == OP_CALL && function && functions_equal(*function, f)) return true;
    visiting = 1;
    bool found = (kind == OP_CALL && function && function->body.depends_on_function(f)) ||
                 (left && left->depends_on_function(f)) ||
                 (right && right->depends_on_function(f));
    visiting = 0;
    return found;
}

namespace {

std::string component_name(const std::string &function_name, int32_t n) {
    return "(" + function_name + "_" + std::to_string(n) + ")";
}

bool is_vector_call(const Expression &t) {
    return t.kind == OP_CALL && t.function && t.function->kind == FUNC_EXPRESSION &&
           t.function->body.item_count() > 1;
}

// The n-th component of a vector-valued function is a function of its own,
// over the same parameter records. The call owns it, so it lives exactly as
// long as some tree calls it.
Expression vector_component(const Expression &t, int32_t n) {
    const UserFunction &f = *t.function;
    auto part = std::make_shared<UserFunction>(f.body.component(n), f.param_count, f.params.get());
    part->set_name(component_name(f.name, n).c_str());
    Expression call = t.right ? part->apply(*t.right) : part->apply(Expression());
    call.function_owner = std::move(part);
    return call;
}

}  // namespace

Expression Expression::component(int32_t n) const {
    if (is_vector_call(*this)) return vector_component(*this, n);
    if (n == 1) {
        if (kind != OP_LIST) return *this;
        return left ? *left : Expression(ERROR_VALUE);
    }
    if (kind == OP_LIST && n > 1 && right) return right->component(n - 1);
    return Expression(ERROR_VALUE);
}

Expression Expression::substitute(const Variable &v, const Expression &e) const {
    if (!contains_variable(v)) return *this;
    if (kind == OP_VARIABLE) return e;
    Expression rewritten;
    rewritten.kind = kind;
    rewritten.value = value;
    rewritten.variable = variable;
    rewritten.variable_value = variable_value;
    rewritten.function = function;
    rewritten.function_owner = function_owner;
    if (left) rewritten.left.reset(new Expression(left->substitute(v, e)));
    if (right) rewritten.right.reset(new Expression(right->substitute(v, e)));
    rewritten.build_code();
    return rewritten;
}

}  // namespace mensurex
