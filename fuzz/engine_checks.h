// What the fuzzer does with every input, and the promises of the engine it
// checks on the way. The regression test of the fuzzer's findings replays
// each finding through the same routine, so a finding cannot pass there
// while it would still be reported here.
//
// Sanitizers catch memory faults, leaks and undefined behaviour; the checks
// catch the engine breaking its own promises (trees taller than MAX_HEIGHT,
// copies or assignments that differ from their source, two evaluations of
// one tree that differ, calls that do not restore their parameters, a
// result that is a NaN or an infinity, a result that depends on which NaN or
// infinity a variable holds).
#pragma once

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "expr/builders.h"
#include "expr/expression.h"
#include "expr/warnings.h"

namespace mensurex::fuzzing {

constexpr double DBL_MAX_VALUE = std::numeric_limits<double>::max();
constexpr double INFINITY_VALUE = std::numeric_limits<double>::infinity();

// Differentiation copies its operands at every level, and every node carries
// the compiled code of its whole subtree, so on long products its cost grows
// with the cube of their length or worse: the derivative of 'x' written 64
// times takes 0.1 s, 128 times 1 s, 256 times 13 s (optimised, unsanitised).
// That is the cost of the engine's design, not a fault, and the engine leaves
// it to the caller; the fuzzer differentiates only trees whose node count
// times height stays below this bound, which keeps every run far from its
// 1 s limit and still covers every rule.
constexpr long DIFFERENTIATION_BUDGET = 2048;
// The piecewise kinds are checked node by node, each node evaluated on its
// own, which costs the node count times the height.
constexpr long PIECEWISE_BUDGET = 1024;

inline long node_count(const Expression &e) {
    long count = 1;
    if (e.left) count += node_count(*e.left);
    if (e.right) count += node_count(*e.right);
    return count;
}

inline bool cheap_to_differentiate(const Expression &e) {
    return node_count(e) * e.height <= DIFFERENTIATION_BUDGET;
}

inline bool same_result(double a, double b) {
    return (std::isnan(a) && std::isnan(b)) || std::memcmp(&a, &b, sizeof a) == 0;
}

// Two variables, x and y, and one two-parameter function f(a, b) whose body
// is itself parsed, so that calls, lists as arguments and the chain rule
// through a user function are all reachable from text.
struct Engine {
    double x = 0.5, y = -3.0, a = 0.0, b = 0.0;
    Variable vx{"x", &x};
    Variable vy{"y", &y};
    Variable va{"a", &a};
    Variable vb{"b", &b};
    Variable *variables[2] = {&vx, &vy};
    Variable *params[2] = {&va, &vb};
    UserFunction f;
    UserFunction *functions[1] = {&f};

    Engine() {
        Expression body("sqrt(a^2+b^2)", 2, params, 0, nullptr);
        f = UserFunction(body, 2, params);
        f.set_name("f");
    }
    Engine(const Engine &) = delete;
    Engine &operator=(const Engine &) = delete;

    Expression parse(const std::string &text) {
        return Expression(text.c_str(), 2, variables, 1, functions);
    }
};

// Told which promise broke and for which input: the fuzzer ends the run with
// a report, a test records a failure.
using Report = void (*)(const char *what, const std::string &input);

class InputCheck {
public:
    InputCheck(Engine &engine, const std::string &input, Report report)
        : eng_(engine), input_(input), report_(report) {}

    // Parses the input and drives the tree through every operation that
    // takes a tree built from untrusted text.
    void run() {
        // The parser reads zero-terminated text: an embedded zero ends it.
        const std::string text(input_.c_str());

        Expression e = eng_.parse(text);
        exercise(e);

        // The warnings query runs on every text a device is given; it only
        // looks, and points into the text.
        eng_.x = 0.5;
        eng_.y = -3.0;
        for (const ExpressionWarning &w : expression_warnings(text, 2, eng_.variables, 1, eng_.functions)) {
            require(w.column >= 0 && w.column <= static_cast<long>(text.size()), "a warning's column is outside the text");
            require(!warning_line(w).empty(), "a warning without a line");
        }
        require(eng_.x == 0.5 && eng_.y == -3.0, "the warnings query changed a variable");

        eng_.x = 1.25;
        eng_.y = 2.0;
        if (node_count(e) <= PIECEWISE_BUDGET) check_piecewise(e);
        const double value = e.evaluate();
        Expression copy(e);
        require(expressions_equal(e, copy), "a copy differs from its source");
        require(same_result(value, copy.evaluate()), "a copy evaluates differently");

        const std::string printed = e.to_text();
        Expression reparsed = eng_.parse(printed);
        exercise(reparsed);

        Expression dx = cheap_to_differentiate(e) ? e.derivative(eng_.vx) : Expression(&eng_.vx);
        exercise(dx);
        Expression dy =
            cheap_to_differentiate(reparsed) ? reparsed.derivative(eng_.vy) : Expression(&eng_.vy);
        exercise(dy);

        (void)e.contains_variable(eng_.vx);
        (void)e.contains_function(eng_.f);
        (void)e.depends_on_function(eng_.f);
        Expression first = e.component(1);
        exercise(first);
        Expression second = e.component(2);
        exercise(second);
        (void)expressions_differ(e, reparsed);
        // Substitution copies the replacement at every occurrence: bounded
        // like differentiation.
        if (node_count(e) * node_count(dx) <= DIFFERENTIATION_BUDGET) {
            Expression substituted = e.substitute(eng_.vx, dx);
            exercise(substituted);
        }

        Expression built[] = {
            add(e, reparsed),
            subtract(dx, e),
            multiply(e, dx),
            divide(dx, e),
            pow(e, Expression(2.0)),
            negate(e),
            sin(e),
            log(dx),
            make_list(e, dy),
            eng_.f.apply(make_list(e, dx)),
        };
        for (Expression &tree : built) exercise(tree);

        Expression assigned;
        assigned = built[0];
        const Expression &same = assigned;
        assigned = same;
        require(expressions_equal(assigned, built[0]), "assignment changed the tree");
    }

private:
    void require(bool condition, const char *what) const {
        if (!condition) report_(what, input_);
    }

    // The node's items when it has them as the parser builds them: a , b for
    // min and max, (c , a) , b for if.
    static bool items_of(const Expression &e, Expression *items[3]) {
        Expression *list = e.right.get();
        if (!list || list->kind != OP_LIST || !list->left || !list->right) return false;
        if (e.kind != OP_IF) {
            items[0] = list->left.get();
            items[1] = list->right.get();
            return list->left->result_slots == 1 && list->right->result_slots == 1;
        }
        Expression *first = list->left.get();
        if (first->kind != OP_LIST || !first->left || !first->right) return false;
        items[0] = first->left.get();
        items[1] = first->right.get();
        items[2] = list->right.get();
        return items[0]->result_slots == 1 && items[1]->result_slots == 1 && items[2]->result_slots == 1;
    }

    // The promises of the piecewise kinds, at every node (each node is
    // compiled on its own): a comparison holds (1), fails (0) or has no
    // value; floor, ceil, round and sign give whole numbers; min and max
    // give one of their items, and no value when either has none; if gives
    // the branch its condition takes, and no value without a condition.
    void check_piecewise(Expression &e) {
        if (e.left) check_piecewise(*e.left);
        if (e.right) check_piecewise(*e.right);
        const double value = e.evaluate_raw();
        if (e.kind >= OP_LESS && e.kind <= OP_NOT_EQUAL)
            require(value == 0 || value == 1 || !has_value(value), "a comparison gave neither 0 nor 1");
        if (e.kind >= OP_FLOOR && e.kind <= OP_SIGN)
            require(!has_value(value) || value == std::floor(value),
                    "floor, ceil, round or sign gave a fraction");
        Expression *items[3] = {};
        if ((e.kind != OP_MIN && e.kind != OP_MAX && e.kind != OP_IF) || !items_of(e, items)) return;
        const double first = items[0]->evaluate_raw(), second = items[1]->evaluate_raw();
        if (e.kind == OP_IF) {
            const double taken = !has_value(first) ? NO_VALUE : first != 0 ? second : items[2]->evaluate_raw();
            require(same_result(value, taken) || (!has_value(value) && !has_value(taken)),
                    "if gave another value than the branch its condition takes");
            return;
        }
        if (!has_value(first) || !has_value(second))
            require(!has_value(value), "min or max of an item without a value has one");
        else
            require(same_result(value, first) || same_result(value, second), "min or max gave none of its items");
    }

    // Everything a caller may do with a finished tree.
    void exercise(Expression &e) {
        require(e.height >= 1 && e.height <= MAX_HEIGHT, "tree height outside 1..MAX_HEIGHT");
        (void)e.has_error(nullptr);
        (void)e.item_count();
        eng_.a = 7.0;
        eng_.b = -7.0;
        for (double v : {0.5, 0.0, -1e300, 1e-320, DBL_MAX_VALUE, std::nan(""), INFINITY_VALUE}) {
            eng_.x = v;
            eng_.y = -v;
            const double first = e.evaluate();
            // Nothing of one run may leak into the next through the stack.
            require(same_result(first, e.evaluate()), "two evaluations differ");
            // No value is ERROR_VALUE outside the engine, and the same as
            // what evaluate_raw leaves, which tells it apart from a number.
            require(has_value(first), "evaluate gave a NaN or an infinity");
            const double raw = e.evaluate_raw();
            require(has_value(raw) ? same_result(raw, first) : first == ERROR_VALUE,
                    "evaluate and evaluate_raw disagree");
        }
        // A variable that holds no number is no value, whichever NaN or
        // infinity it is: the result, a value only where a zero wins (x*0),
        // cannot tell them apart.
        for (double *held : {&eng_.x, &eng_.y}) {
            eng_.x = 0.5;
            eng_.y = 2.0;
            *held = std::nan("");
            const double from_nan = e.evaluate();
            *held = INFINITY_VALUE;
            const double from_infinity = e.evaluate();
            *held = -INFINITY_VALUE;
            const double from_minus_infinity = e.evaluate();
            require(same_result(from_nan, from_infinity) && same_result(from_nan, from_minus_infinity),
                    "a result depends on which NaN or infinity a variable holds");
        }
        require(eng_.a == 7.0 && eng_.b == -7.0, "a call did not restore its parameters");
        (void)e.to_text();
    }

    Engine &eng_;
    const std::string &input_;
    Report report_;
};

}  // namespace mensurex::fuzzing
