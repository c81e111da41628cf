// Construction, copying and destruction of trees, variables and functions,
// and the queries that look at a whole tree.
#include "expr/expression.h"

#include <algorithm>
#include <utility>

namespace mensurex {

// ---------------------------------------------------------------------------
// Expression: construction and lifetime

Expression::Expression() { build_code(); }

Expression::Expression(double x) {
    if (is_error_value(x)) {
        kind = OP_ERROR;
    } else if (!(x < 0)) {  // negative zero stays a number
        kind = OP_NUMBER;
        value = x;
    } else {
        // Numbers are never negative: a negative constant is a negation.
        kind = OP_NEG;
        right = std::make_unique<Expression>(-x);
    }
    build_code();
}

Expression::Expression(Variable *v)
    : kind(OP_VARIABLE), variable(v), variable_value(v ? v->value : nullptr) {
    build_code();
}

Expression::Expression(const Expression &other) { copy_from(other); }

Expression &Expression::operator=(const Expression &other) {
    if (this == &other) return *this;
    // Copy first: the source may be a part of this very tree.
    Expression copy(other);
    swap_contents(copy);
    return *this;
}

Expression::Expression(Expression &&other) : Expression() { swap_contents(other); }

Expression &Expression::operator=(Expression &&other) {
    if (this == &other) return *this;
    // Taken out first: the source may be a part of this very tree, which the
    // old contents, destroyed with taken, still own.
    Expression taken(std::move(other));
    swap_contents(taken);
    return *this;
}

Expression::~Expression() { release(); }

void Expression::copy_from(const Expression &other) {
    kind = other.kind;
    variable = other.variable;
    variable_value = other.variable_value;
    value = other.value;
    function = other.function;
    function_owner = other.function_owner;
    visiting = 0;
    left = other.left ? std::make_unique<Expression>(*other.left) : nullptr;
    right = other.right ? std::make_unique<Expression>(*other.right) : nullptr;
    build_code();
}

void Expression::release() {
    release_children();
    release_compiled();
    leaf_constant.reset();
}

void Expression::release_children() {
    // A node whose two slots hold the same child owns it once.
    if (left && left.get() == right.get()) right.release();
    left.reset();
    right.reset();
}

void Expression::release_compiled() {
    code.reset();
    operand_refs.reset();
    stack.reset();
    call_list.reset();
    call_arg_counts.reset();
    steps.reset();
    folded.reset();
}

void Expression::drop_inner_code() {
    for (Expression *child : {left.get(), right.get()}) {
        if (!child) continue;
        child->drop_inner_code();
        // Not folded nor leaf_constant: the steps above point to them.
        child->code.reset();
        child->operand_refs.reset();
        child->stack.reset();
        child->call_list.reset();
        child->call_arg_counts.reset();
        child->steps.reset();
        child->code_length = child->ref_length = child->call_length = child->step_length = 0;
    }
}

void Expression::become_error() {
    release_children();
    kind = OP_ERROR;
    value = ERROR_VALUE;
    variable = nullptr;
    variable_value = nullptr;
    function = nullptr;
    function_owner.reset();
}

void Expression::swap_contents(Expression &other) {
    using std::swap;
    swap(code, other.code);
    swap(operand_refs, other.operand_refs);
    swap(stack, other.stack);
    swap(call_list, other.call_list);
    swap(call_arg_counts, other.call_arg_counts);
    swap(steps, other.steps);
    swap(folded, other.folded);
    swap(code_length, other.code_length);
    swap(ref_length, other.ref_length);
    swap(call_length, other.call_length);
    swap(step_length, other.step_length);
    swap(kind, other.kind);
    swap(left, other.left);
    swap(right, other.right);
    swap(value, other.value);
    swap(variable, other.variable);
    swap(variable_value, other.variable_value);
    swap(function, other.function);
    swap(function_owner, other.function_owner);
    swap(leaf_constant, other.leaf_constant);
    swap(height, other.height);
    swap(result_slots, other.result_slots);
    visiting = 0;
    other.visiting = 0;
}

Expression Expression::make_node(int32_t kind, const Expression *left, const Expression *right) {
    Expression node;
    node.kind = kind;
    if (left) node.left = std::make_unique<Expression>(*left);
    if (right) node.right = std::make_unique<Expression>(*right);
    node.build_code();
    return node;
}

// ---------------------------------------------------------------------------
// Expression: queries

bool Expression::has_error(const Expression *root) const {
    if (kind == OP_ERROR) return true;
    const Expression &r = root ? *root : *this;
    if (kind == OP_CALL) {
        // A call without a function, or one whose argument supplies fewer
        // values than the function takes, can only give no value.
        if (!function) return true;
        int32_t supplied = right ? right->result_slots : 1;
        if (function->param_count > supplied) return true;
        if (function->kind == FUNC_EXPRESSION) {
            const Expression &body = function->body;
            if (expressions_equal(body, r)) return true;
            // A body met again while it is being checked calls itself: such
            // a tree cannot be evaluated, and descending again would never end.
            if (body.visiting) return true;
            body.visiting = 1;
            bool bad = body.has_error(&r);
            body.visiting = 0;
            if (bad) return true;
        }
    }
    if (left && left->has_error(&r)) return true;
    if (right && right->has_error(&r)) return true;
    if (kind == OP_CALL && function->kind == FUNC_UNDEFINED) return true;
    return false;
}

int32_t Expression::item_count() const {
    if (kind == OP_CALL) {
        if (!function) return 0;
        switch (function->kind) {
            case FUNC_NATIVE: return 1;
            case FUNC_EXPRESSION: {
                const Expression &body = function->body;
                // A body that yields a call of its own function has no count.
                if (body.visiting) return 0;
                body.visiting = 1;
                int32_t n = body.item_count();
                body.visiting = 0;
                return n;
            }
            default: return 0;
        }
    }
    if (kind == OP_LIST) return right ? 1 + right->item_count() : 0;
    return 1;
}

bool same_structure(const Expression &a, const Expression &b, VariableMatch match) {
    if (a.kind != b.kind) return false;
    switch (a.kind) {
        case OP_VARIABLE:
            if (a.variable == b.variable) return true;
            if (match == VariableMatch::SAME_RECORD || !a.variable || !b.variable) return false;
            return variables_equal(*a.variable, *b.variable);
        case OP_CALL: return a.function == b.function;  // the arguments are not compared
        case OP_NUMBER: return a.value == b.value;
        default: break;
    }
    if (!a.left != !b.left || !a.right != !b.right) return false;
    if (a.left && !same_structure(*a.left, *b.left, match)) return false;
    return !a.right || same_structure(*a.right, *b.right, match);
}

bool expressions_equal(const Expression &a, const Expression &b) {
    return same_structure(a, b, VariableMatch::NAME_AND_BINDING);
}

bool expressions_differ(const Expression &a, const Expression &b) {
    return !same_structure(a, b, VariableMatch::SAME_RECORD);
}

bool is_number_value(const Expression &e, double c) {
    if (e.kind != OP_NUMBER) return false;
    if (is_error_value(c)) return is_error_value(e.value);
    return e.value == c;
}

// ---------------------------------------------------------------------------
// Variable

Variable::Variable(const char *name, double *value) : name(name ? name : ""), value(value) {}

Variable &Variable::operator=(const Variable &other) {
    if (this == &other) return *this;
    value = other.value;
    name = other.name;
    return *this;
}

bool variables_equal(const Variable &a, const Variable &b) {
    return a.value == b.value && a.name == b.name;
}

// ---------------------------------------------------------------------------
// UserFunction

namespace {

// A new array of n entries copied from source (null entries where there is
// no source), or null for no parameters.
std::unique_ptr<Variable *[]> copy_params(int32_t n, Variable *const *source) {
    if (n <= 0) return nullptr;
    auto params = std::make_unique<Variable *[]>(n);
    if (source) std::copy(source, source + n, params.get());
    return params;
}

std::unique_ptr<double[]> new_buffer(int32_t n) {
    return n > 0 ? std::make_unique<double[]>(n) : nullptr;
}

}  // namespace

UserFunction::UserFunction() = default;

UserFunction::UserFunction(NativeRoutine routine) : kind(FUNC_NATIVE), native(routine), param_count(1) {}

UserFunction::UserFunction(const Expression &body, Variable *param)
    : UserFunction(body, 1, &param) {}

UserFunction::UserFunction(const Expression &body, int32_t n, Variable *const *params)
    : saved_values(new_buffer(n)),
      kind(FUNC_EXPRESSION),
      body(body),
      param_count(std::max(n, 0)),
      params(copy_params(n, params)) {}

UserFunction::UserFunction(const UserFunction &other)
    : kind(other.kind),
      native(other.native),
      body(other.body),
      param_count(other.param_count),
      name(other.name) {
    if (other.params && param_count > 0) {
        params = copy_params(param_count, other.params.get());
        saved_values = new_buffer(param_count);
    }
}

UserFunction &UserFunction::operator=(const UserFunction &other) {
    if (this == &other) return *this;
    kind = other.kind;
    native = other.native;
    param_count = other.param_count;
    body = other.body;
    name = other.name;
    params.reset();
    saved_values.reset();
    if (kind == FUNC_EXPRESSION && param_count != 0) {
        params = copy_params(param_count, other.params.get());
        saved_values = new_buffer(param_count);
    }
    return *this;
}

UserFunction::~UserFunction() {
    name.clear();
    params.reset();
    saved_values.reset();
    // body is destroyed last, as a member.
}

void UserFunction::set_name(const char *text) { name = text ? text : ""; }

double UserFunction::call_one(double x) {
    if (kind == FUNC_UNDEFINED || param_count != 1) return ERROR_VALUE;
    return call_with(&x);
}

double UserFunction::call_with(const double *args) {
    const double result = result_with(args);
    return has_value(result) ? result : ERROR_VALUE;
}

double UserFunction::result_with(const double *args) {
    switch (kind) {
        case FUNC_NATIVE: return (native && args) ? native(args[0]) : NO_VALUE;
        case FUNC_EXPRESSION: break;
        default: return NO_VALUE;
    }
    // A body that calls its own function, directly or through others, would
    // reuse its stack and saved values while they are in use.
    if (running) return NO_VALUE;
    if (param_count > 0) {
        if (!args || !params || !saved_values) return NO_VALUE;
        for (int32_t i = 0; i < param_count; ++i)
            if (!params[i] || !params[i]->value) return NO_VALUE;
    }
    for (int32_t i = 0; i < param_count; ++i) {
        saved_values[i] = *params[i]->value;
        *params[i]->value = args[i];
    }
    running = true;
    double result = body.evaluate_raw();
    running = false;
    // Last saved first: where two parameters share one double, it gets back
    // the value it had before the call.
    for (int32_t i = param_count - 1; i >= 0; --i) *params[i]->value = saved_values[i];
    return result;
}

}  // namespace mensurex
