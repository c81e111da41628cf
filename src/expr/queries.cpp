// Structural queries and rewrites: function equality, searches
// for variables and functions, list items and vector components, and
// substitution of a variable by a tree.
#include <memory>
#include <string>
#include <vector>

#include "expr/expression.h"
#include "expr/text.h"

namespace mensurex {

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
            const Variable *p = f.params ? f.params[i] : nullptr;
            const Variable *q = g.params ? g.params[i] : nullptr;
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

// Searched with a stack of its own rather than by recursion: the search
// descends through the bodies of called functions, and a chain of functions
// each calling the next can be far deeper than any one tree.
bool Expression::depends_on_function(const UserFunction &f) const {
    // Stage 0: the called function's body is next, 1: the left child, 2: the
    // right child, 3: done with this node.
    struct Visit {
        const Expression *node;
        int stage;
    };
    std::vector<Visit> path;
    // Enters a node: false when it is already being searched further up,
    // true when it calls f, otherwise the node is marked and put on the path.
    auto enter = [&](const Expression &node, bool &found) {
        found = false;
        if (node.visiting) return;
        if (node.kind == OP_CALL && node.function && functions_equal(*node.function, f)) {
            found = true;
            return;
        }
        node.visiting = 1;
        path.push_back({&node, 0});
    };
    bool found = false;
    enter(*this, found);
    while (!path.empty() && !found) {
        Visit &top = path.back();
        const Expression *node = top.node;
        const Expression *next = nullptr;
        switch (top.stage++) {
        case 0:
            if (node->kind == OP_CALL && node->function) next = &node->function->body;
            break;
        case 1:
            next = node->left.get();
            break;
        case 2:
            next = node->right.get();
            break;
        default:
            node->visiting = 0;
            path.pop_back();
            continue;
        }
        if (next) enter(*next, found);
    }
    // Every node still on the path was entered and is cleared on the way out.
    for (const Visit &visit : path) visit.node->visiting = 0;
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

namespace {

// A node of t's kind over the substituted children. Kept apart so that the
// one local is returned in place: a copy here would copy every subtree once
// per level above it.
Expression rewritten_node(const Expression &t, const Variable &v, const Expression &e) {
    Expression rewritten;
    rewritten.kind = t.kind;
    rewritten.value = t.value;
    rewritten.variable = t.variable;
    rewritten.variable_value = t.variable_value;
    rewritten.function = t.function;
    rewritten.function_owner = t.function_owner;
    if (t.left) rewritten.left.reset(new Expression(t.left->substitute(v, e)));
    if (t.right) rewritten.right.reset(new Expression(t.right->substitute(v, e)));
    rewritten.build_code();
    return rewritten;
}

}  // namespace

Expression Expression::substitute(const Variable &v, const Expression &e) const {
    if (!contains_variable(v)) return *this;
    if (kind == OP_VARIABLE) return e;
    return rewritten_node(*this, v, e);
}

}  // namespace mensurex
