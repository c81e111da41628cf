// The compiled code of a tree and the arithmetic of its evaluation.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "expr/builtins.h"
#include "expr/expression.h"
#include "expr/routines.h"
#include "exact_double.h"
#include "hand_built.h"
#include "tree_shape.h"

namespace mensurex {
namespace {

using testing::call;
using testing::node;
using testing::same_double;
using testing::show;
using testing::unary;

const double NaN = std::numeric_limits<double>::quiet_NaN();
const double INF = std::numeric_limits<double>::infinity();
// What evaluate gives for no value.
const double E = ERROR_VALUE;
// The same double as an operand is a number like any other: a reading may be
// the largest double.
const double MAX = std::numeric_limits<double>::max();
const double PI = 3.141592653589793;

// Operands come from variables, so that any double (NaN, infinities, the
// largest double) reaches the routine unchanged. A NaN or an infinity is no
// value, whatever the routine, but where a zero wins (a tiny right factor, a
// zero base).
class Operands : public ::testing::Test {
protected:
    double lv = 0, rv = 0;
    // Each leaf refers to a Variable and each Variable points at a double of the fixture, so
    // writing lv or rv changes the next evaluation without building a tree again.
    Variable l{"l", &lv}, r{"r", &rv};
    Expression L{&l}, R{&r};
};

// For roots, l is the degree and r the radicand, so 3, 8 gives 2. For ten-powers, l is the factor
// and r the exponent, so 1.5, 3 gives 1500.
struct BinaryCase {
    int32_t kind;
    double l, r, expected;
};

// Operands already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class BinaryRoutine : public Operands, public ::testing::WithParamInterface<BinaryCase> {};

TEST_P(BinaryRoutine, GivesTheResultOfItsFirstMatchingRule) {
    const BinaryCase &c = GetParam();
    lv = c.l;
    rv = c.r;
    Expression e = node(c.kind, L, R);
    double got = e.evaluate();
    // Plain equality cannot serve here: NaN is unequal even to itself, and 0 compares equal to
    // -0.0, while the tables expect both NaN and signed zeros.
    EXPECT_TRUE(same_double(got, c.expected))
        << "kind " << c.kind << " (" << show(c.l) << ", " << show(c.r) << "): got " << show(got)
        << ", expected " << show(c.expected);
}

// These are the doubles right next to the limits. Paired with rows that use the limit itself, they
// pin each comparison exactly: the limit is still accepted and its neighbour is not.
const double ABOVE_OVERFLOW = std::nextafter(OVERFLOW_LIMIT, INF);
const double BELOW_UNDERFLOW = std::nextafter(UNDERFLOW_LIMIT, 0.0);

INSTANTIATE_TEST_SUITE_P(
    Sums, BinaryRoutine,
    ::testing::Values(BinaryCase{OP_ADD, 1, 2, 3}, BinaryCase{OP_ADD, NaN, 0, E},
                      BinaryCase{OP_ADD, 0, NaN, E}, BinaryCase{OP_ADD, MAX, 1, E},
                      BinaryCase{OP_ADD, INF, 1, E}, BinaryCase{OP_ADD, 1, -INF, E},
                      BinaryCase{OP_ADD, OVERFLOW_LIMIT, OVERFLOW_LIMIT, 2 * OVERFLOW_LIMIT},
                      BinaryCase{OP_ADD, ABOVE_OVERFLOW, 0, E}, BinaryCase{OP_ADD, 0, -ABOVE_OVERFLOW, E},
                      BinaryCase{OP_SUB, 1, 3, -2}, BinaryCase{OP_SUB, NaN, 1, E},
                      BinaryCase{OP_SUB, 1, MAX, E}, BinaryCase{OP_SUB, -INF, 0, E}));

INSTANTIATE_TEST_SUITE_P(
    Products, BinaryRoutine,
    ::testing::Values(BinaryCase{OP_MUL, 3, 4, 12},
                      // The right factor is looked at first: a tiny one wins over anything.
                      BinaryCase{OP_MUL, MAX, 0, 0}, BinaryCase{OP_MUL, 0, MAX, E},
                      BinaryCase{OP_MUL, INF, 0, 0}, BinaryCase{OP_MUL, NaN, 0, 0},
                      // A NaN is not tiny: it never becomes a product of 0.
                      BinaryCase{OP_MUL, NaN, 3, E}, BinaryCase{OP_MUL, 3, NaN, E},
                      BinaryCase{OP_MUL, 0, NaN, E}, BinaryCase{OP_MUL, NaN, 200, E},
                      BinaryCase{OP_MUL, 2, INF, E}, BinaryCase{OP_MUL, -INF, 2, E},
                      BinaryCase{OP_MUL, -3, 0, 0}, BinaryCase{OP_MUL, 5, BELOW_UNDERFLOW, 0},
                      BinaryCase{OP_MUL, UNDERFLOW_LIMIT, 1, UNDERFLOW_LIMIT},
                      BinaryCase{OP_MUL, OVERFLOW_LIMIT, OVERFLOW_LIMIT, OVERFLOW_LIMIT * OVERFLOW_LIMIT},
                      BinaryCase{OP_MUL, ABOVE_OVERFLOW, 1, E}));

INSTANTIATE_TEST_SUITE_P(
    Quotients, BinaryRoutine,
    ::testing::Values(BinaryCase{OP_DIV, 6, 3, 2}, BinaryCase{OP_DIV, 1, 0, E},
                      BinaryCase{OP_DIV, 1, BELOW_UNDERFLOW, E}, BinaryCase{OP_DIV, 1, NaN, E},
                      BinaryCase{OP_DIV, 1, MAX, E}, BinaryCase{OP_DIV, 1, INF, E},
                      BinaryCase{OP_DIV, 0, 5, 0}, BinaryCase{OP_DIV, 0, -5, -0.0},
                      BinaryCase{OP_DIV, NaN, -5, E}, BinaryCase{OP_DIV, NaN, 200, E},
                      BinaryCase{OP_DIV, MAX, 2, E}, BinaryCase{OP_DIV, INF, 2, E},
                      BinaryCase{OP_DIV, -INF, 200, E},
                      BinaryCase{OP_DIV, UNDERFLOW_LIMIT, OVERFLOW_LIMIT, UNDERFLOW_LIMIT / OVERFLOW_LIMIT}));

INSTANTIATE_TEST_SUITE_P(
    Powers, BinaryRoutine,
    ::testing::Values(BinaryCase{OP_POW, 2, 10, 1024}, BinaryCase{OP_POW, 0, 0, 0},
                      BinaryCase{OP_POW, 0, -1, 0}, BinaryCase{OP_POW, 0, MAX, 0},
                      BinaryCase{OP_POW, 0, NaN, 0}, BinaryCase{OP_POW, NaN, 2, E},
                      BinaryCase{OP_POW, INF, 2, E}, BinaryCase{OP_POW, -INF, 2, E},
                      BinaryCase{OP_POW, 2, MAX, E}, BinaryCase{OP_POW, 2, NaN, E},
                      BinaryCase{OP_POW, MAX, 2, E}, BinaryCase{OP_POW, MAX, 1, MAX},
                      BinaryCase{OP_POW, -8, 1.0 / 3, E}, BinaryCase{OP_POW, -2, 3, -8},
                      BinaryCase{OP_POW, -2, -2, 0.25}, BinaryCase{OP_POW, 10, 300, 1e300},
                      // Within the exponent's limit but beyond the largest double.
                      BinaryCase{OP_POW, 10, 400, E}, BinaryCase{OP_POW, 10, 500, E},
                      BinaryCase{OP_POW, 10, -500, E}, BinaryCase{OP_POW, 2, 0.5, std::sqrt(2.0)},
                      BinaryCase{OP_POW, 1, INF, E}));

INSTANTIATE_TEST_SUITE_P(
    Roots, BinaryRoutine,
    ::testing::Values(BinaryCase{OP_ROOT, 3, 8, 2}, BinaryCase{OP_ROOT, 3, -8, -2},
                      BinaryCase{OP_ROOT, 2, 9, 3}, BinaryCase{OP_ROOT, 2, -4, E},
                      BinaryCase{OP_ROOT, 0, 5, E}, BinaryCase{OP_ROOT, MAX, 4, 1},
                      BinaryCase{OP_ROOT, INF, 4, E}, BinaryCase{OP_ROOT, 2, INF, E},
                      BinaryCase{OP_ROOT, 2, NaN, E}, BinaryCase{OP_ROOT, -3, -8, -0.5},
                      // -1000 * ln 3 is below -1021, although the cube root exists.
                      BinaryCase{OP_ROOT, 3, -1000, E}, BinaryCase{OP_ROOT, 2, 0, 0}));

INSTANTIATE_TEST_SUITE_P(
    TenPowers, BinaryRoutine,
    ::testing::Values(BinaryCase{OP_TENPOW, 1.5, 3, 1500}, BinaryCase{OP_TENPOW, 5, 0, 5},
                      BinaryCase{OP_TENPOW, 1, 308, 1e308}, BinaryCase{OP_TENPOW, 1, 309, E},
                      BinaryCase{OP_TENPOW, 1, 400, E}, BinaryCase{OP_TENPOW, 1, -309, E},
                      BinaryCase{OP_TENPOW, 0, 5, 0}, BinaryCase{OP_TENPOW, NaN, 5, E},
                      BinaryCase{OP_TENPOW, INF, 2, E}, BinaryCase{OP_TENPOW, 2, -INF, E},
                      BinaryCase{OP_TENPOW, MAX, 2, E}, BinaryCase{OP_TENPOW, 2, MAX, E},
                      BinaryCase{OP_TENPOW, 1, -5, std::pow(10.0, -5)},
                      BinaryCase{OP_TENPOW, 10, 308, E}));

// The two-argument arc tangent over a two-item list; the list alone leaves
// its last value.
INSTANTIATE_TEST_SUITE_P(
    Lists, BinaryRoutine,
    ::testing::Values(BinaryCase{OP_LIST, 1, 2, 2}, BinaryCase{OP_LIST, 1, NaN, E},
                      BinaryCase{OP_LIST, 1, INF, E}, BinaryCase{OP_LIST, NaN, 1, 1},
                      BinaryCase{OP_LIST, 1, MAX, MAX}));

struct UnaryCase {
    int32_t kind;
    double x, expected;
};

// The single operand goes through rv and R; lv plays no part in these cases.
class UnaryRoutine : public Operands, public ::testing::WithParamInterface<UnaryCase> {};

TEST_P(UnaryRoutine, GivesTheResultOfItsFirstMatchingRule) {
    const UnaryCase &c = GetParam();
    rv = c.x;
    double got = unary(c.kind, R).evaluate();
    EXPECT_TRUE(same_double(got, c.expected))
        << "kind " << c.kind << " (" << show(c.x) << "): got " << show(got) << ", expected "
        << show(c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    SignsAndRoots, UnaryRoutine,
    ::testing::Values(UnaryCase{OP_NEG, 2, -2}, UnaryCase{OP_NEG, 0, -0.0},
                      UnaryCase{OP_NEG, INF, E}, UnaryCase{OP_NEG, NaN, E},
                      UnaryCase{OP_NEG, MAX, -MAX}, UnaryCase{OP_ABS, -3, 3}, UnaryCase{OP_ABS, -INF, E},
                      UnaryCase{OP_ABS, -MAX, MAX},
                      UnaryCase{OP_ABS, NaN, E}, UnaryCase{OP_SQRT, 16, 4}, UnaryCase{OP_SQRT, 0, 0},
                      UnaryCase{OP_SQRT, -1, E}, UnaryCase{OP_SQRT, INF, E},
                      UnaryCase{OP_SQRT, OVERFLOW_LIMIT, std::sqrt(OVERFLOW_LIMIT)},
                      UnaryCase{OP_SQRT, ABOVE_OVERFLOW, E}, UnaryCase{OP_SQRT, NaN, E}));

INSTANTIATE_TEST_SUITE_P(
    Trigonometry, UnaryRoutine,
    ::testing::Values(UnaryCase{OP_SIN, 4.5e14, std::sin(4.5e14)}, UnaryCase{OP_SIN, 4.6e14, E},
                      UnaryCase{OP_COS, 4.5e14, std::cos(4.5e14)}, UnaryCase{OP_COS, -4.6e14, E},
                      UnaryCase{OP_TAN, 4.5e14, std::tan(4.5e14)}, UnaryCase{OP_TAN, 4.6e14, E},
                      UnaryCase{OP_SIN, TRIG_LIMIT, std::sin(TRIG_LIMIT)},
                      UnaryCase{OP_COS, std::nextafter(TRIG_LIMIT, INF), E}, UnaryCase{OP_SIN, NaN, E},
                      UnaryCase{OP_COS, 0, 1}, UnaryCase{OP_ASIN, 1, PI / 2}, UnaryCase{OP_ASIN, 1.5, E},
                      UnaryCase{OP_ACOS, -1, PI}, UnaryCase{OP_ACOS, -2, E}, UnaryCase{OP_ACOS, NaN, E},
                      UnaryCase{OP_ATAN, 1, PI / 4}, UnaryCase{OP_ATAN, INF, E},
                      UnaryCase{OP_ATAN, MAX, PI / 2}, UnaryCase{OP_ATAN, NaN, E}));

INSTANTIATE_TEST_SUITE_P(
    LogarithmsAndExponentials, UnaryRoutine,
    ::testing::Values(UnaryCase{OP_LOG, 1, 0}, UnaryCase{OP_LOG, 0, E}, UnaryCase{OP_LOG, -1, E},
                      UnaryCase{OP_LOG, INF, E}, UnaryCase{OP_LOG, NaN, E},
                      UnaryCase{OP_LOG, MAX, std::log(MAX)},
                      // Within the exponent's limit but beyond the largest double.
                      UnaryCase{OP_EXP, 0, 1}, UnaryCase{OP_EXP, 1024, E}, UnaryCase{OP_EXP, 710, E},
                      UnaryCase{OP_EXP, 1025, E},
                      UnaryCase{OP_EXP, -1000, 0}, UnaryCase{OP_EXP, 709, std::exp(709.0)},
                      UnaryCase{OP_EXP, -INF, E}, UnaryCase{OP_EXP, NaN, E}));

INSTANTIATE_TEST_SUITE_P(
    RoundingAndSign, UnaryRoutine,
    ::testing::Values(UnaryCase{OP_FLOOR, 2.7, 2}, UnaryCase{OP_FLOOR, -2.2, -3}, UnaryCase{OP_FLOOR, -0.0, -0.0},
                      UnaryCase{OP_FLOOR, 1e300, 1e300}, UnaryCase{OP_FLOOR, NaN, E}, UnaryCase{OP_FLOOR, INF, E},
                      UnaryCase{OP_CEIL, 2.2, 3}, UnaryCase{OP_CEIL, -2.7, -2}, UnaryCase{OP_CEIL, -0.5, -0.0},
                      UnaryCase{OP_CEIL, NaN, E},
                      // Halves away from zero, and the double just below a half
                      // down (adding 0.5 and truncating would give 1).
                      UnaryCase{OP_ROUND, 2.5, 3}, UnaryCase{OP_ROUND, -2.5, -3}, UnaryCase{OP_ROUND, 0.5, 1},
                      UnaryCase{OP_ROUND, 2.4999999999999996, 2}, UnaryCase{OP_ROUND, 0.49999999999999994, 0},
                      UnaryCase{OP_ROUND, -1.5, -2}, UnaryCase{OP_ROUND, 4503599627370497.0, 4503599627370497.0},
                      UnaryCase{OP_ROUND, INF, E}, UnaryCase{OP_SIGN, 3, 1}, UnaryCase{OP_SIGN, -1e-300, -1},
                      UnaryCase{OP_SIGN, 0, 0}, UnaryCase{OP_SIGN, -0.0, 0}, UnaryCase{OP_SIGN, NaN, E},
                      UnaryCase{OP_SIGN, INF, E}, UnaryCase{OP_SIGN, MAX, 1}, UnaryCase{OP_LOG10, 1000, 3}, UnaryCase{OP_LOG10, 1e-300, -300},
                      UnaryCase{OP_LOG10, 0, E}, UnaryCase{OP_LOG10, -1, E}, UnaryCase{OP_LOG10, NaN, E}));

INSTANTIATE_TEST_SUITE_P(
    Comparisons, BinaryRoutine,
    ::testing::Values(BinaryCase{OP_LESS, 1, 2, 1}, BinaryCase{OP_LESS, 2, 2, 0}, BinaryCase{OP_LESS, -0.0, 0, 0},
                      BinaryCase{OP_LESS_EQUAL, 2, 2, 1}, BinaryCase{OP_LESS_EQUAL, 3, 2, 0},
                      BinaryCase{OP_GREATER, 3, 2, 1}, BinaryCase{OP_GREATER, 2, 2, 0},
                      BinaryCase{OP_GREATER_EQUAL, 2, 2, 1}, BinaryCase{OP_GREATER_EQUAL, 1, 2, 0},
                      BinaryCase{OP_EQUAL, 0.1, 0.1, 1}, BinaryCase{OP_EQUAL, -0.0, 0, 1},
                      BinaryCase{OP_EQUAL, 1, std::nextafter(1.0, 2.0), 0}, BinaryCase{OP_NOT_EQUAL, 1, 2, 1},
                      BinaryCase{OP_NOT_EQUAL, 2, 2, 0},
                      // Either operand without a value: no value, never a truth.
                      BinaryCase{OP_LESS, INF, 1, E}, BinaryCase{OP_LESS, 1, NaN, E}, BinaryCase{OP_EQUAL, INF, INF, E},
                      BinaryCase{OP_NOT_EQUAL, NaN, 1, E}, BinaryCase{OP_GREATER_EQUAL, 1, -INF, E},
                      // The largest double is a number: it compares.
                      BinaryCase{OP_LESS, 1, MAX, 1}, BinaryCase{OP_EQUAL, MAX, MAX, 1}));

// min, max and if over the values of their list, taken from the stack in
// the order written.
struct ChoiceCase {
    int32_t kind;
    double a, b, c;  // c only for if
    double expected;
};

void PrintTo(const ChoiceCase &k, std::ostream *os) {
    *os << testing::kind_name(k.kind) << "(" << show(k.a) << ", " << show(k.b) << ", " << show(k.c) << ")";
}

class ChoiceRoutine : public Operands, public ::testing::WithParamInterface<ChoiceCase> {
protected:
    double cv = 0;
    Variable c{"c", &cv};
    Expression C{&c};
};

TEST_P(ChoiceRoutine, TakesItsItemsInTheOrderWritten) {
    const ChoiceCase &k = GetParam();
    lv = k.a;
    rv = k.b;
    cv = k.c;
    Expression e = k.kind == OP_IF ? unary(OP_IF, node(OP_LIST, node(OP_LIST, L, R), C))
                                   : unary(k.kind, node(OP_LIST, L, R));
    double got = e.evaluate();
    EXPECT_TRUE(same_double(got, k.expected)) << testing::shape(e) << " (" << show(k.a) << ", " << show(k.b)
                                              << ", " << show(k.c) << "): got " << show(got);
}

INSTANTIATE_TEST_SUITE_P(
    MinimaMaximaAndConditionals, ChoiceRoutine,
    ::testing::Values(ChoiceCase{OP_MIN, 1, 2, 0, 1}, ChoiceCase{OP_MIN, 2, 1, 0, 1}, ChoiceCase{OP_MIN, -5, -5, 0, -5},
                      ChoiceCase{OP_MIN, INF, 1, 0, E}, ChoiceCase{OP_MIN, 1, NaN, 0, E},
                      // The largest double is a number like any other.
                      ChoiceCase{OP_MIN, MAX, 1, 0, 1}, ChoiceCase{OP_MAX, -MAX, 1, 0, 1},
                      ChoiceCase{OP_MAX, 1, 2, 0, 2}, ChoiceCase{OP_MAX, 2, 1, 0, 2}, ChoiceCase{OP_MAX, NaN, 1, 0, E},
                      ChoiceCase{OP_MAX, 1, INF, 0, E},
                      // The condition is the first item: not 0 takes the second.
                      ChoiceCase{OP_IF, 1, 10, 20, 10}, ChoiceCase{OP_IF, MAX, 10, 20, 10},
                      ChoiceCase{OP_IF, 0, 10, 20, 20},
                      ChoiceCase{OP_IF, -0.0, 10, 20, 20}, ChoiceCase{OP_IF, -3, 10, 20, 10},
                      ChoiceCase{OP_IF, 1e-300, 10, 20, 10},
                      // No condition, no value; the branch not taken does not matter.
                      ChoiceCase{OP_IF, INF, 10, 20, E}, ChoiceCase{OP_IF, NaN, 10, 20, E},
                      ChoiceCase{OP_IF, 1, 10, INF, 10}, ChoiceCase{OP_IF, 0, NaN, 20, 20},
                      ChoiceCase{OP_IF, 1, INF, 20, E}, ChoiceCase{OP_IF, 0, 10, INF, E}));

// A kind the engine does not know evaluates to ERROR_VALUE.
INSTANTIATE_TEST_SUITE_P(UnknownKinds, UnaryRoutine,
                         ::testing::Values(UnaryCase{builtin_count(), 2, E}, UnaryCase{-1, 2, E},
                                           UnaryCase{1000, 0, E}));

TEST_F(Operands, ArcTangentOfTwoItems) {
    struct Case {
        double y, x, expected;
    } cases[] = {
        {1, 1, PI / 4}, {0, -1, PI}, {0, 0, E}, {-1, 0, -PI / 2},
        {1, NaN, E},    {MAX, 1, E}, {4.6e14, 1, E}, {1, -4.6e14, E},
        {INF, 1, E},    {1, -INF, E},
    };
    Expression e = unary(OP_ATAN, node(OP_LIST, L, R));
    for (const Case &c : cases) {
        lv = c.y;
        rv = c.x;
        EXPECT_TRUE(same_double(e.evaluate(), c.expected)) << c.y << ", " << c.x;
    }
    // With three items the last two are taken.
    Expression three = unary(OP_ATAN, node(OP_LIST, node(OP_LIST, Expression(7.0), L), R));
    lv = 0;
    rv = -1;
    EXPECT_EQ(three.evaluate(), PI);
}

// ---------------------------------------------------------------------------
// Code layout and the run loop

TEST(Code, ChildrenFirstThenTheNodesOwnStep) {
    double xv = 4;
    Variable x("x", &xv);
    Expression e = node(OP_MUL, node(OP_ADD, Expression(&x), Expression(1.0)), Expression(2.0));
    const StackRoutine expected[] = {PUSH_MARKER, PUSH_MARKER, op_add, PUSH_MARKER, op_mul, nullptr};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(e.code[i], expected[i]) << "entry " << i;
    EXPECT_EQ(e.operand_refs[0], &xv);
    EXPECT_EQ(*e.operand_refs[1], 1);
    EXPECT_EQ(*e.operand_refs[2], 2);
    EXPECT_EQ(e.operand_refs[3], nullptr);
    // The constants are the ones the leaves own.
    EXPECT_EQ(e.operand_refs[1], e.left->right->leaf_constant.get());
    for (int i = 0; i < 3; ++i) EXPECT_EQ(e.stack[i], 0);
    EXPECT_TRUE(std::isnan(e.stack[3]));
    EXPECT_EQ(e.call_list[0], nullptr);
    EXPECT_EQ(e.evaluate(), 10);
    EXPECT_TRUE(std::isnan(e.stack[3]));  // the terminator survives evaluation

    // Markers and the do-nothing list step must stay distinct routines.
    EXPECT_NE(PUSH_MARKER, CALL_MARKER);
    EXPECT_NE(&op_list, PUSH_MARKER);
    EXPECT_NE(&op_list, CALL_MARKER);
}

TEST(Code, ArcTangentChoosesItsRoutineByItemCount) {
    double xv = 0;
    Variable x("x", &xv);
    Expression X(&x);
    // Walks to the null entry and returns the one before it, which is the root's own step because
    // children come first. The code must hold at least one step.
    auto last_step = [](const Expression &e) {
        int n = 0;
        while (e.code[n]) ++n;
        return e.code[n - 1];
    };
    EXPECT_EQ(last_step(unary(OP_ATAN, X)), op_atan);
    EXPECT_EQ(last_step(unary(OP_ATAN, node(OP_LIST, X, X))), op_atan2);
    // A list node without a right child does not count as two items, so the one-argument routine
    // is chosen.
    EXPECT_EQ(last_step(unary(OP_ATAN, Expression::make_node(OP_LIST, &X, nullptr))), op_atan);
}

// A lone variable is the one path that no routine checks: a NaN or an
// infinity gets through it only to the end of the evaluation, which finds no
// value there, as any routine would.
TEST(Evaluate, ALoneVariableGivesItsDoubleUnchangedOrNoValue) {
    double xv = 0;
    Variable x("x", &xv);
    Expression e(&x);
    Expression sum = node(OP_ADD, Expression(&x), Expression(0.0));
    for (double v : {MAX, -MAX, -0.0, 1e-310}) {
        xv = v;
        EXPECT_TRUE(same_double(e.evaluate(), v)) << show(v);
        EXPECT_TRUE(same_double(e.evaluate_raw(), v)) << show(v);
        EXPECT_TRUE(has_value(e.evaluate_raw())) << show(v);
    }
    for (double v : {NaN, INF, -INF}) {
        xv = v;
        EXPECT_EQ(e.evaluate(), ERROR_VALUE) << show(v);
        EXPECT_FALSE(has_value(e.evaluate_raw())) << show(v);
        EXPECT_EQ(sum.evaluate(), ERROR_VALUE) << show(v);
    }
}

TEST(Evaluate, NothingSurvivesFromOneRunToTheNext) {
    double xv = 2, yv = 3;
    Variable x("x", &xv), y("y", &yv);
    // (x , y) * y + sqrt(x): lists leave values lower on the stack.
    Expression e = node(OP_ADD, node(OP_MUL, node(OP_LIST, Expression(&x), Expression(&y)), Expression(&y)),
                        unary(OP_SQRT, Expression(&x)));
    // With x = 2 and y = 3 the list leaves 2 and 3, the product takes 3 * 3 = 9 and the 2 stays
    // below. The sum then uses only the top two values.
    EXPECT_DOUBLE_EQ(e.evaluate(), 9 + std::sqrt(2.0));
    xv = -1;  // sqrt fails this time
    EXPECT_EQ(e.evaluate(), ERROR_VALUE);
    xv = 16;
    yv = 0.5;
    // 0.5 * 0.5 + 4 is 4.25, so neither the failed root nor the leftover list item of earlier runs
    // has an effect.
    EXPECT_EQ(e.evaluate(), 4.25);
}

TEST(Evaluate, MissingOperandsAreErrors) {
    double xv = 1;
    Variable x("x", &xv);
    Expression X(&x);
    EXPECT_EQ(Expression::make_node(OP_ADD, &X, nullptr).evaluate(), ERROR_VALUE);
    EXPECT_EQ(Expression::make_node(OP_SUB, nullptr, &X).evaluate(), ERROR_VALUE);
    EXPECT_EQ(Expression::make_node(OP_SIN, nullptr, nullptr).evaluate(), ERROR_VALUE);
    // The missing right factor acts as ERROR_VALUE, which is not tiny, so the product is an error
    // and not 0.
    EXPECT_EQ(Expression::make_node(OP_MUL, nullptr, nullptr).evaluate(), ERROR_VALUE);
    // A missing left factor is absorbed like an error one where a zero
    // right factor decides first.
    Expression zero(0.0);
    EXPECT_EQ(Expression::make_node(OP_MUL, nullptr, &zero).evaluate(), 0);
}

// ---------------------------------------------------------------------------
// Calls

double triple(double v) { return 3 * v; }

class Calls : public ::testing::Test {
protected:
    // The parameters start at -1 and -2, values that no argument has, so a call that failed to
    // restore them would show.
    double xv = 100, yv = 200, zv = 300, pv = -1, qv = -2;
    Variable x{"x", &xv}, y{"y", &yv}, z{"z", &zv}, p{"p", &pv}, q{"q", &qv};
    Expression X{&x}, Y{&y}, Z{&z}, P{&p}, Q{&q};
    Variable *pq[2] = {&p, &q};
    UserFunction native{triple};
    // The order of pq fixes the binding: the first argument goes to p and the second to q, and the
    // result is p - q.
    UserFunction diff{node(OP_SUB, P, Q), 2, pq};
    UserFunction undefined;

    // 3 + 0 * e: equals 3 only when e leaves exactly one value on the stack
    // (a value left over would be added instead of 3).
    Expression leaves_one_value(const Expression &e) {
        // If e leaves v, the stack runs 3, v, 0, then 3, 0, then 3. If it leaves u and v, the
        // product still takes v, and the sum becomes u + 0. This also works when v is ERROR_VALUE,
        // because a zero right factor wins.
        return node(OP_ADD, Expression(3.0), node(OP_MUL, e, Expression(0.0)));
    }
};

TEST_F(Calls, NativeAndExpressionFunctions) {
    EXPECT_EQ(call(native, X).evaluate(), 300);
    EXPECT_EQ(call(diff, node(OP_LIST, X, Y)).evaluate(), -100);
    EXPECT_EQ(node(OP_MUL, call(diff, node(OP_LIST, Y, X)), call(native, Expression(2.0))).evaluate(), 600);
    EXPECT_EQ(pv, -1);
    EXPECT_EQ(qv, -2);
    // A function called inside another function's body.
    Variable *pq_local[] = {&p, &q};
    // The inner call swaps the same two parameters that the outer call has bound. With 100 and 200
    // it gives 200 - 100 = 100, and p must be 100 again before it is added; if it kept the inner
    // 200, the result would be 300.
    UserFunction outer(node(OP_ADD, call(diff, node(OP_LIST, Q, P)), P), 2, pq_local);
    EXPECT_EQ(call(outer, node(OP_LIST, X, Y)).evaluate(), 200);
    EXPECT_EQ(pv, -1);
    EXPECT_EQ(qv, -2);
}

TEST_F(Calls, ATwoParameterFunctionTakesTheLastTwoOfThreeItems) {
    Expression three = node(OP_LIST, node(OP_LIST, X, Y), Z);
    EXPECT_EQ(call(diff, three).evaluate(), -100);  // y - z
    // x stays on the stack below the result, as the first item of any list
    // does, so an enclosing sum takes it as its left operand: x + |y - z|.
    EXPECT_EQ(node(OP_ADD, Expression(1.0), unary(OP_ABS, call(diff, three))).evaluate(), 200);
}

TEST_F(Calls, UndefinedFunctionReplacesItsArgumentValuesByOneError) {
    Expression cases[] = {call(undefined, X), call(undefined, node(OP_LIST, X, Y)),
                          call(undefined, node(OP_LIST, node(OP_LIST, X, Y), Z))};
    for (const Expression &c : cases) {
        Expression e = c;
        EXPECT_EQ(e.evaluate(), ERROR_VALUE);
        EXPECT_EQ(leaves_one_value(c).evaluate(), 3);
        // The 5 comes before the call's value in the list, so the error must be the last value on
        // the stack.
        EXPECT_EQ(node(OP_LIST, Expression(5.0), c).evaluate(), ERROR_VALUE);
    }
    EXPECT_EQ(xv, 100);
}

TEST_F(Calls, TooFewArgumentValuesGiveAnErrorInsideTheArgument) {
    // diff takes two values; a single one, or a vector-valued call (which
    // counts two items but leaves one value), cannot feed it.
    UserFunction vector(node(OP_LIST, P, unary(OP_NEG, P)), &p);
    Expression short_calls[] = {call(diff, X), call(diff, call(vector, X))};
    for (const Expression &c : short_calls) {
        Expression e = c;
        EXPECT_EQ(e.evaluate(), ERROR_VALUE);
        EXPECT_EQ(leaves_one_value(c).evaluate(), 3);
        // The mismatch is already visible in the tree, before any evaluation.
        EXPECT_TRUE(c.has_error());
    }
    Expression atan_of_vector = unary(OP_ATAN, call(vector, X));
    EXPECT_EQ(atan_of_vector.evaluate(), ERROR_VALUE);
    EXPECT_EQ(leaves_one_value(atan_of_vector).evaluate(), 3);
    EXPECT_EQ(pv, -1);
}

TEST_F(Calls, AFunctionTakingNoParametersReplacesItsArgumentByItsValue) {
    UserFunction constant(Expression(42.0), 0, nullptr);
    EXPECT_EQ(call(constant, X).evaluate(), 42);
    // Both argument values must go before 42 is left: 1 + 42 is 43. If they stayed, the sum would
    // take 200 as its left operand.
    EXPECT_EQ(node(OP_ADD, Expression(1.0), call(constant, node(OP_LIST, X, Y))).evaluate(), 43);
}

TEST_F(Calls, AFunctionChangedAfterTheTreeWasBuilt) {
    UserFunction f(native);
    Expression e = leaves_one_value(call(f, X));
    Expression bare = call(f, X);
    EXPECT_EQ(bare.evaluate(), 300);
    // The trees refer to f itself, so the assignment changes what they call, while their code
    // still supplies one argument value.
    f = diff;  // now takes two values, the code was built for one
    EXPECT_EQ(bare.evaluate(), ERROR_VALUE);
    // Even with the mismatch the call leaves exactly one value, so the surrounding expression
    // keeps its result.
    EXPECT_EQ(e.evaluate(), 3);
    f = UserFunction();
    EXPECT_EQ(bare.evaluate(), ERROR_VALUE);
    f = native;
    EXPECT_EQ(bare.evaluate(), 300);
}

TEST_F(Calls, ANestedRecursiveCallEnds) {
    // f(p) = 1 + 0 * f(p + 1): without the guard this recurses without end.
    UserFunction f;
    // f has to exist before its body can name it, so it is declared empty and assigned afterwards.
    // The inner call is multiplied by 0, which makes the outer result 1 + 0 whatever error the
    // inner one leaves.
    f = UserFunction(node(OP_ADD, Expression(1.0),
                          node(OP_MUL, call(f, node(OP_ADD, P, Expression(1.0))), Expression(0.0))),
                     &p);
    EXPECT_EQ(call(f, X).evaluate(), 1);
    EXPECT_EQ(pv, -1);
    // The flag must be down again once the outer call ends, or the function would still look
    // active to a later call.
    EXPECT_FALSE(f.running);
}

}  // namespace
}  // namespace mensurex
