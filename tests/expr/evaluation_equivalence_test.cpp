// The run loop takes every shortcut it can (operations applied in the loop,
// pushes folded into the operation after them, checks skipped where a
// constant operand settles them at build time). Here thousands of generated
// trees, over every kind of node and operands that crowd the limits, are
// evaluated by it and by a plain walk over the tree that applies the rules
// as written, and the two must agree bit for bit (any NaN matching any NaN).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "expr/expression.h"
#include "plain_rules.h"

namespace mensurex {
namespace {

const double NaN = std::numeric_limits<double>::quiet_NaN();
const double INF = std::numeric_limits<double>::infinity();
const double E = ERROR_VALUE;

using testing::NONE;
using testing::outcome;
using testing::rule_atan2;
using testing::rule_one;
using testing::rule_two;

// --- the reference: a walk over the tree ------------------------------------------
//
// Each node leaves values on a stack of its own, exactly as its code would:
// a list leaves both items' values, an operation works on the topmost ones.

using Values = std::vector<double>;

Values walk(const Expression *e);

double call_function(UserFunction &f, const double *args);

Values walk(const Expression *e) {
    if (!e) return {NONE};  // a missing operand pushes no value
    switch (e->kind) {
        case OP_ERROR: return {NONE};
        case OP_NUMBER: return {e->value};
        case OP_VARIABLE: return {e->variable_value ? *e->variable_value : NONE};
        default: break;
    }
    bool two_operands = e->kind == OP_LIST || e->kind == OP_ADD || e->kind == OP_SUB ||
                        e->kind == OP_MUL || e->kind == OP_DIV || e->kind == OP_POW ||
                        e->kind == OP_ROOT || e->kind == OP_TENPOW || testing::is_comparison(e->kind);
    Values s = two_operands ? walk(e->left.get()) : Values{};
    Values r = walk(e->right.get());
    s.insert(s.end(), r.begin(), r.end());
    if (e->kind == OP_LIST) return s;
    if (two_operands) {
        double right = s.back();
        s.pop_back();
        s.back() = rule_two(e->kind, s.back(), right);
        return s;
    }
    if (e->kind == OP_ATAN && e->right && e->right->item_count() > 1) {
        if (r.size() < 2) {
            s.back() = NONE;
            return s;
        }
        double x = s.back();
        s.pop_back();
        s.back() = rule_atan2(s.back(), x);
        return s;
    }
    if (e->kind == OP_MIN || e->kind == OP_MAX || e->kind == OP_IF) {
        // Exactly their items, or no value.
        const size_t items = e->kind == OP_IF ? 3 : 2;
        if (!e->right || r.size() != items) {
            s.back() = NONE;
            return s;
        }
        const size_t first = s.size() - items;
        const double result = e->kind == OP_IF ? testing::rule_if(s[first], s[first + 1], s[first + 2])
                                               : testing::rule_compare(e->kind, s[first], s[first + 1]);
        s.resize(first);
        s.push_back(result);
        return s;
    }
    if (e->kind == OP_CALL) {
        if (!e->function) {
            s.back() = NONE;
            return s;
        }
        // The call takes its parameters' worth of values, or all of its
        // argument's when they are too few (and then yields no value).
        int32_t params = e->function->param_count;
        int32_t supplied = static_cast<int32_t>(r.size());
        int32_t takes = params >= 1 && params <= supplied ? params : supplied;
        double result = params == takes || params == 0
                            ? call_function(*e->function, s.data() + s.size() - takes)
                            : NONE;
        s.resize(s.size() - takes);
        s.push_back(result);
        return s;
    }
    s.back() = rule_one(e->kind, s.back());
    return s;
}

double call_function(UserFunction &f, const double *args) {
    if (f.kind == FUNC_NATIVE) return f.native(args[0]);
    if (f.kind != FUNC_EXPRESSION) return NONE;
    std::vector<double> saved;
    for (int32_t i = 0; i < f.param_count; ++i) {
        saved.push_back(*f.params[i]->value);
        *f.params[i]->value = args[i];
    }
    double result = walk(&f.body).back();
    for (int32_t i = f.param_count - 1; i >= 0; --i) *f.params[i]->value = saved[i];
    return result;
}

// --- generated trees ------------------------------------------------------------

// Operands that sit on, just inside and just outside every limit the
// routines test, besides ordinary values.
std::vector<double> interesting_values() {
    double below_underflow = std::nextafter(UNDERFLOW_LIMIT, 0.0);
    double above_overflow = std::nextafter(OVERFLOW_LIMIT, INF);
    return {0.0,   -0.0,  1.0,   2.0,   -2.0,  0.5,   3.0,   -3.0,  10.0,  0.1,
            1e-3,  7.25,  -7.25, 308,   309,   -308,  1024,  1025,  -1021, 1000,
            UNDERFLOW_LIMIT, below_underflow, -UNDERFLOW_LIMIT, 1e-300, 5e-324,
            OVERFLOW_LIMIT, above_overflow, -OVERFLOW_LIMIT, 1e200, -1e200,
            TRIG_LIMIT, std::nextafter(TRIG_LIMIT, INF), 4.6e14, INF, -INF, NaN, E,
            1.0 / 3, 2.0 / 3, 709.78, 710, -745.2};
}

// Deterministic on every platform: the generator's raw output only, no
// library distributions.
class TreeMaker {
public:
    TreeMaker(std::vector<Variable *> variables, std::vector<UserFunction *> functions)
        : variables_(std::move(variables)), functions_(std::move(functions)) {}

    Expression tree(int depth) {
        if (depth == 0 || pick(4) == 0) return leaf();
        int32_t kind = KINDS[pick(sizeof KINDS / sizeof KINDS[0])];
        if (kind == OP_CALL) return call(depth);
        if (kind == OP_MIN || kind == OP_MAX || kind == OP_IF) return choice(kind, depth);
        // Now and then an operand is missing, or the kind is one no routine
        // serves: both compile to pushes or steps of no value.
        if (pick(60) == 0) kind = 99;
        Expression right = tree(depth - 1);
        const Expression *right_ptr = pick(40) == 0 ? nullptr : &right;
        if (!takes_two(kind)) return Expression::make_node(kind, nullptr, right_ptr);
        Expression left = tree(depth - 1);
        const Expression *left_ptr = pick(40) == 0 ? nullptr : &left;
        return Expression::make_node(kind, left_ptr, right_ptr);
    }

private:
    static constexpr int32_t KINDS[] = {
        OP_ADD, OP_ADD, OP_SUB, OP_SUB, OP_MUL, OP_MUL, OP_DIV, OP_DIV, OP_POW, OP_POW,
        OP_ROOT, OP_TENPOW, OP_LIST, OP_NEG, OP_SQRT, OP_ABS, OP_SIN, OP_COS, OP_TAN,
        OP_LOG, OP_EXP, OP_ACOS, OP_ASIN, OP_ATAN, OP_ATAN, OP_CALL, OP_LOG10, OP_FLOOR,
        OP_CEIL, OP_ROUND, OP_SIGN, OP_MIN, OP_MAX, OP_IF, OP_IF, OP_LESS, OP_LESS_EQUAL,
        OP_GREATER, OP_GREATER_EQUAL, OP_EQUAL, OP_NOT_EQUAL};

    static bool takes_two(int32_t kind) {
        return kind == OP_ADD || kind == OP_SUB || kind == OP_MUL || kind == OP_DIV ||
               kind == OP_POW || kind == OP_ROOT || kind == OP_TENPOW || kind == OP_LIST ||
               testing::is_comparison(kind);
    }

    // min, max and if over a list of their items, now and then of another
    // size (which has no value).
    Expression choice(int32_t kind, int depth) {
        const int items = pick(10) == 0 ? 1 + static_cast<int>(pick(4)) : kind == OP_IF ? 3 : 2;
        Expression list = tree(depth - 1);
        for (int i = 1; i < items; ++i) {
            Expression item = tree(depth - 1);
            list = Expression::make_node(OP_LIST, &list, &item);
        }
        return Expression::make_node(kind, nullptr, &list);
    }

    uint32_t pick(uint32_t n) { return static_cast<uint32_t>(random_() % n); }

    Expression leaf() {
        switch (pick(8)) {
            case 0:
            case 1:
            case 2: return Expression(variables_[pick(static_cast<uint32_t>(variables_.size()))]);
            case 3: return Expression(static_cast<double>(pick(12)));
            case 4: return Expression(static_cast<double>(pick(2000)) / 16);
            case 5: {
                const std::vector<double> &v = values_;
                return Expression(v[pick(static_cast<uint32_t>(v.size()))]);
            }
            case 6: return Expression(std::ldexp(1.0 + pick(1000) / 1000.0, int(pick(2100)) - 1050));
            default: return pick(20) == 0 ? Expression() : Expression(0.0);
        }
    }

    Expression call(int depth) {
        UserFunction *f = functions_[pick(static_cast<uint32_t>(functions_.size()))];
        Expression argument = tree(depth - 1);
        return f->apply(argument);
    }

    std::mt19937_64 random_{20261222};
    std::vector<Variable *> variables_;
    std::vector<UserFunction *> functions_;
    std::vector<double> values_ = interesting_values();
};

constexpr int32_t TreeMaker::KINDS[];

bool same_bits(double a, double b) {
    if (a != a && b != b) return true;
    uint64_t ua, ub;
    std::memcpy(&ua, &a, sizeof a);
    std::memcpy(&ub, &b, sizeof b);
    return ua == ub;
}

std::string show(double x) {
    char text[64];
    std::snprintf(text, sizeof text, "%.17g", x);
    return text;
}

double cube(double x) { return x * x * x; }

// Variables and functions the generated trees use: x and y, a native
// function, functions of one and of two parameters, one whose body is a
// list (a vector-valued function), and one never defined.
struct Workspace {
    double x = 0, y = 0, t = 0, u = 0;
    Variable vx{"x", &x}, vy{"y", &y}, vt{"t", &t}, vu{"u", &u};
    UserFunction native{cube};
    UserFunction square_plus;
    UserFunction two_params;
    UserFunction pair;
    UserFunction undefined;

    Workspace() {
        Expression t_node(&vt), u_node(&vu), x_node(&vx);
        Expression body1 = Expression::make_node(
            OP_ADD, &t_node, &x_node);  // names x besides its parameter
        square_plus = UserFunction(Expression::make_node(OP_MUL, &t_node, &body1), &vt);
        Variable *params[2] = {&vt, &vu};
        Expression two = Expression(2.0);
        Expression power = Expression::make_node(OP_POW, &u_node, &two);
        two_params = UserFunction(Expression::make_node(OP_SUB, &t_node, &power), 2, params);
        Expression sine = Expression::make_node(OP_SIN, nullptr, &t_node);
        pair = UserFunction(Expression::make_node(OP_LIST, &sine, &t_node), &vt);
    }
};

TEST(EvaluationEquivalence, GeneratedTreesMatchTheRulesBitForBit) {
    Workspace w;
    TreeMaker maker({&w.vx, &w.vx, &w.vy},
                    {&w.native, &w.square_plus, &w.two_params, &w.pair, &w.undefined});
    std::vector<double> values = interesting_values();
    std::mt19937_64 random(7);
    for (int i = 0; i < 40; ++i) values.push_back(std::ldexp(double(random() % 100000) / 1e4, int(random() % 40) - 20));
    for (int i = 0; i < 20; ++i) values.push_back(-double(random() % 100000) / 1e3);

    int mismatches = 0;
    long evaluations = 0;
    for (int n = 0; n < 4000 && mismatches < 10; ++n) {
        Expression e = maker.tree(1 + n % 6);
        for (std::size_t i = 0; i < values.size() && mismatches < 10; ++i) {
            w.x = values[i];
            w.y = values[(i * 7 + n) % values.size()];
            double expected = outcome(walk(&e).back());
            double got = e.evaluate();
            ++evaluations;
            if (!same_bits(expected, got)) {
                ++mismatches;
                ADD_FAILURE() << "tree " << n << " (" << e.to_text() << ") at x=" << show(w.x)
                              << " y=" << show(w.y) << ": evaluate gives " << show(got)
                              << ", the rules give " << show(expected);
            }
        }
    }
    EXPECT_EQ(mismatches, 0) << "after " << evaluations << " evaluations";
}

// Trees built by moving keep code that points into what they own: the moved
// tree and its new owner's copy evaluate alike, and the source is left an
// error leaf that evaluates to ERROR_VALUE.
TEST(EvaluationEquivalence, MovedTreesEvaluateAsTheirSource) {
    Workspace w;
    TreeMaker maker({&w.vx, &w.vy}, {&w.native, &w.square_plus, &w.pair});
    for (int n = 0; n < 300; ++n) {
        Expression e = maker.tree(5);
        Expression copy(e);
        Expression moved(std::move(e));
        EXPECT_EQ(e.kind, OP_ERROR);
        EXPECT_EQ(e.evaluate(), E);
        Expression assigned(1.0);
        assigned = std::move(moved);
        EXPECT_EQ(moved.kind, OP_ERROR);
        EXPECT_EQ(moved.evaluate(), E);
        for (double v : {0.5, -2.0, 3.0, 1e-200}) {
            w.x = v;
            w.y = 1 - v;
            ASSERT_TRUE(same_bits(assigned.evaluate(), copy.evaluate())) << copy.to_text();
            ASSERT_TRUE(same_bits(assigned.evaluate(), outcome(walk(&copy).back()))) << copy.to_text();
        }
    }
}

// A tree may take over one of its own parts.
TEST(EvaluationEquivalence, MoveAssigningAPartOfTheSameTree) {
    Workspace w;
    Expression x(&w.vx), three(3.0);
    Expression sum = Expression::make_node(OP_ADD, &x, &three);
    Expression e = Expression::make_node(OP_MUL, &sum, &x);
    e = std::move(*e.left);
    w.x = 2;
    EXPECT_EQ(e.kind, OP_ADD);
    EXPECT_EQ(e.evaluate(), 5.0);
    EXPECT_EQ(e.height, 2);
}

// A device keeps its expressions only to evaluate them, and frees the code of
// their parts (drop_inner_code): the root must evaluate exactly as before,
// its steps still reaching the constants, folded values and variables of the
// parts (the sanitizer build catches a step left pointing into a freed
// array), and a copy of such a tree is whole again.
TEST(EvaluationEquivalence, TreesWithoutTheirInnerCodeEvaluateAsBefore) {
    Workspace w;
    TreeMaker maker({&w.vx, &w.vx, &w.vy}, {&w.native, &w.square_plus, &w.two_params, &w.pair, &w.undefined});
    std::vector<double> values = interesting_values();
    int mismatches = 0;
    for (int n = 0; n < 2000 && mismatches < 10; ++n) {
        const Expression whole = maker.tree(1 + n % 6);
        Expression kept(whole);
        kept.drop_inner_code();
        Expression copied(kept);
        for (std::size_t i = 0; i < values.size() && mismatches < 10; ++i) {
            w.x = values[i];
            w.y = values[(i * 5 + n) % values.size()];
            const double expected = Expression(whole).evaluate_raw();
            const bool same = same_bits(kept.evaluate_raw(), expected) && same_bits(copied.evaluate_raw(), expected);
            const bool part_same = !copied.left || same_bits(Expression(*copied.left).evaluate_raw(),
                                                             Expression(*whole.left).evaluate_raw());
            if (!same || !part_same) {
                ++mismatches;
                ADD_FAILURE() << "tree " << n << " (" << whole.to_text() << ") at x=" << show(w.x) << " y=" << show(w.y)
                              << ": " << show(kept.evaluate_raw()) << " without its inner code, " << show(expected)
                              << " whole";
            }
        }
        EXPECT_EQ(kept.has_error(), whole.has_error()) << whole.to_text();
        if (kept.left) {
            EXPECT_EQ(kept.left->code, nullptr);
            EXPECT_EQ(kept.left->steps, nullptr);
        }
        EXPECT_NE(copied.left ? copied.left->steps : copied.steps, nullptr) << "a copy is compiled afresh";
    }
    EXPECT_EQ(mismatches, 0);
}

// A folded part (3*4) is pushed by the root as the value folded for it.
TEST(EvaluationEquivalence, AFoldedPartOutlivesItsCode) {
    Workspace w;
    Variable *vars[] = {&w.vx};
    Expression e("3*4+x*2", 1, vars, 0, nullptr);
    e.drop_inner_code();
    w.x = 0.5;
    EXPECT_EQ(e.evaluate(), 13.0);
    w.x = -6;
    EXPECT_EQ(e.evaluate(), 0.0);
}

}  // namespace
}  // namespace mensurex
