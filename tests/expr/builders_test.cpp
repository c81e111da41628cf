// The construction algebra: which node each rule builds, in which order the
// rules are tried, and that results are independent, ready-to-run trees.
#include "expr/builders.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

#include "tree_shape.h"

namespace mensurex {
namespace {

using testing::shape;

// The trees reach xv and yv through the variables, so a test changes what a built tree evaluates
// to by assigning to xv. The members must stay in this order, since each is initialized from the
// address of an earlier one.
class BuildersTest : public ::testing::Test {
protected:
    double xv = 2, yv = 5;
    Variable xr{"x", &xv}, yr{"y", &yv};
    Expression x{&xr}, y{&yr};
    // A negative value does not give a plain number node: n(-3) has the shape NEG(3), which is why
    // the negation rules also apply to negative constants.
    static Expression n(double value) { return Expression(value); }
};

// The builder is a std::function because one row captures an error expression. The expected text
// fixes the operand order too, so ADD(y, x) and ADD(x, y) are different results.
struct RuleCase {
    const char *name;
    std::function<Expression(const Expression &x, const Expression &y)> build;
    const char *expected;
};

// Several rows pin down which rule wins when two could apply. pow(0,0) gives 0, so the zero base
// goes before the zero exponent, and 0/0 is an error although 0/x is 0. For (-2)*3 the left
// operand is NEG(2): the negation moves outside and 2*3 folds, giving NEG(6).
TEST_F(BuildersTest, EachRuleBuildsItsNode) {
    // A default-constructed expression is the error leaf.
    const Expression error;
    const std::vector<RuleCase> cases = {
        {"fold 2+3", [](auto &, auto &) { return n(2) + n(3); }, "5"},
        {"fold 2-3 is a negation", [](auto &, auto &) { return n(2) - n(3); }, "NEG(1)"},
        {"x+0", [](auto &x, auto &) { return x + n(0); }, "x"},
        {"0+x", [](auto &x, auto &) { return n(0) + x; }, "x"},
        {"-0 counts as 0", [](auto &x, auto &) { return x + n(-0.0); }, "x"},
        {"0-x", [](auto &x, auto &) { return n(0) - x; }, "NEG(x)"},
        {"x-0", [](auto &x, auto &) { return x - n(0); }, "x"},
        {"(-x)+y", [](auto &x, auto &y) { return -x + y; }, "SUB(y, x)"},
        {"x+(-y)", [](auto &x, auto &y) { return x + -y; }, "SUB(x, y)"},
        {"(-x)-y", [](auto &x, auto &y) { return -x - y; }, "NEG(ADD(y, x))"},
        {"x-(-y)", [](auto &x, auto &y) { return x - -y; }, "ADD(x, y)"},
        {"x+(-3) folds nothing", [](auto &x, auto &) { return x + n(-3); }, "SUB(x, 3)"},
        {"plain sum", [](auto &x, auto &y) { return x + y; }, "ADD(x, y)"},
        {"plain difference", [](auto &x, auto &y) { return x - y; }, "SUB(x, y)"},
        {"--x", [](auto &x, auto &) { return -(-x); }, "x"},
        {"-3", [](auto &, auto &) { return -n(3); }, "NEG(3)"},
        {"-(-3)", [](auto &, auto &) { return -n(-3); }, "3"},
        {"-x", [](auto &x, auto &) { return -x; }, "NEG(x)"},
        {"x*0 with x not constant", [](auto &x, auto &) { return x * n(0); }, "0"},
        {"0*x", [](auto &x, auto &) { return n(0) * x; }, "0"},
        {"1*x", [](auto &x, auto &) { return n(1) * x; }, "x"},
        {"x*1", [](auto &x, auto &) { return x * n(1); }, "x"},
        {"(-x)*y", [](auto &x, auto &y) { return -x * y; }, "NEG(MUL(x, y))"},
        {"x*(-y)", [](auto &x, auto &y) { return x * -y; }, "NEG(MUL(x, y))"},
        {"(-x)*(-y)", [](auto &x, auto &y) { return -x * -y; }, "MUL(x, y)"},
        {"fold 2*3", [](auto &, auto &) { return n(2) * n(3); }, "6"},
        {"fold (-2)*3 keeps the negation outside", [](auto &, auto &) { return n(-2) * n(3); },
         "NEG(6)"},
        {"1/0", [](auto &, auto &) { return n(1) / n(0); }, "ERROR"},
        {"0/0", [](auto &, auto &) { return n(0) / n(0); }, "ERROR"},
        {"x/0", [](auto &x, auto &) { return x / n(0); }, "ERROR"},
        {"0/x", [](auto &x, auto &) { return n(0) / x; }, "0"},
        {"0/Error does not look at the divisor",
         [error](auto &, auto &) { return n(0) / error; }, "0"},
        {"x/1", [](auto &x, auto &) { return x / n(1); }, "x"},
        {"(-x)/y", [](auto &x, auto &y) { return -x / y; }, "NEG(DIV(x, y))"},
        {"x/(-y)", [](auto &x, auto &y) { return x / -y; }, "NEG(DIV(x, y))"},
        {"fold 6/4", [](auto &, auto &) { return n(6) / n(4); }, "1.5"},
        {"plain quotient", [](auto &x, auto &y) { return x / y; }, "DIV(x, y)"},
        {"pow(2,3) is not folded", [](auto &, auto &) { return pow(n(2), n(3)); }, "POW(2, 3)"},
        {"pow(0,0)", [](auto &, auto &) { return pow(n(0), n(0)); }, "0"},
        {"pow(0,x)", [](auto &x, auto &) { return pow(n(0), x); }, "0"},
        {"pow(x,0)", [](auto &x, auto &) { return pow(x, n(0)); }, "1"},
        {"pow(x,1)", [](auto &x, auto &) { return pow(x, n(1)); }, "x"},
        {"pow(-x,2) keeps the negation inside", [](auto &x, auto &) { return pow(-x, n(2)); },
         "POW(NEG(x), 2)"},
        {"list is not simplified", [](auto &, auto &) { return make_list(n(0), n(1) * n(2)); },
         "LIST(0, 2)"},
        {"sqrt(4) stays", [](auto &, auto &) { return sqrt(n(4)); }, "SQRT(4)"},
        {"abs(abs(x)) stays nested", [](auto &x, auto &) { return abs(abs(x)); },
         "ABS(ABS(x))"},
        {"unary plus", [](auto &x, auto &y) { return +(x * y); }, "MUL(x, y)"},
    };
    for (const RuleCase &c : cases) {
        Expression result = c.build(x, y);
        EXPECT_EQ(shape(result), c.expected) << c.name;
    }
}

TEST_F(BuildersTest, NamedFunctionsBuildTheirKind) {
    // The pointer type in the pair admits only the builders that take an Expression.
    const std::vector<std::pair<Expression (*)(const Expression &), int32_t>> builders = {
        {sqrt, OP_SQRT}, {abs, OP_ABS},   {sin, OP_SIN},   {cos, OP_COS},   {tan, OP_TAN},
        {log, OP_LOG},   {exp, OP_EXP},   {acos, OP_ACOS}, {asin, OP_ASIN}, {atan, OP_ATAN},
    };
    for (const auto &[builder, kind] : builders) {
        Expression e = builder(x);
        EXPECT_EQ(e.kind, kind);
        // A one-operand node keeps its operand on the right and leaves the left side empty.
        EXPECT_FALSE(e.left);
        ASSERT_TRUE(e.right);
        EXPECT_EQ(shape(*e.right), "x");
    }
}

// A folded result obeys the same conventions as a number built directly: a negative value is
// wrapped in NEG, and NaN or the error value becomes an error leaf. Infinity remains a number.
TEST_F(BuildersTest, FoldedNumbersFollowTheNumberConstructor) {
    Expression negative_zero = -n(0);
    ASSERT_EQ(negative_zero.kind, OP_NUMBER);
    // The sign bit is tested because -0.0 compares equal to 0.0, so comparing values would not
    // notice a lost sign.
    EXPECT_TRUE(std::signbit(negative_zero.value));

    const double inf = std::numeric_limits<double>::infinity();
    // The sum 2e308 is beyond the largest double, about 1.8e308, so it overflows to infinity.
    Expression overflow = n(1e308) + n(1e308);
    ASSERT_EQ(overflow.kind, OP_NUMBER);
    EXPECT_EQ(overflow.value, inf);
    EXPECT_EQ(shape(n(-1e308) - n(1e308)), "NEG(inf)");

    // A fold that lands exactly on the error value, or on a NaN, is an error.
    EXPECT_EQ(shape(n(ERROR_VALUE / 2) + n(ERROR_VALUE / 2)), "ERROR");
    // Infinity minus infinity is NaN.
    EXPECT_EQ(shape(n(inf) - n(inf)), "ERROR");
    EXPECT_EQ(shape(n(inf) * n(0)), "ERROR");  // both numbers: folded before 0 absorbs
}

// The last two items are joined first, and each join goes through the given builder, so its
// simplifications apply inside the chain as well.
TEST_F(BuildersTest, CombineNestsToTheRightThroughTheBuilder) {
    const Expression zero(0.0), z(3.0);
    const Expression *three[] = {&x, &y, &z};
    const Expression *one[] = {&x};
    const Expression *sparse[] = {&zero, &x, &zero};
    // With a count of zero the array may be null.
    EXPECT_EQ(shape(combine(0, nullptr, add)), "ERROR");
    EXPECT_EQ(shape(combine(-1, three, add)), "ERROR");
    EXPECT_EQ(shape(combine(1, one, add)), "x");
    EXPECT_EQ(shape(combine(2, three, multiply)), "MUL(x, y)");
    EXPECT_EQ(shape(combine(3, three, add)), "ADD(x, ADD(y, 3))");
    EXPECT_EQ(shape(combine(3, three, make_list)), "LIST(x, LIST(y, 3))");
    // 0+(x+0) collapses at both joins and leaves x alone.
    EXPECT_EQ(shape(combine(3, sparse, add)), "x");
}

// The operands live on the heap so that they can be destroyed while the quotient is still in use.
// A tree that pointed into them would then read freed memory.
TEST_F(BuildersTest, ResultsAreCompiledAndShareNothingWithTheirOperands) {
    auto sum = std::make_unique<Expression>(x + y);
    auto product = std::make_unique<Expression>(*sum * sin(*sum));
    Expression quotient = *product / (x - n(1));
    // These raw pointers are valid only until sum is reset, so the comparisons have to come first.
    const Expression *operand_nodes[] = {sum.get(), sum->left.get(), sum->right.get()};
    for (const Expression *node : operand_nodes) {
        EXPECT_NE(product->left.get(), node);
        EXPECT_NE(quotient.left.get(), node);
    }
    sum.reset();
    product.reset();
    // With x = 2 and y = 5 this is 7*sin(7)/1, and after xv becomes 3 it is 8*sin(8)/2. The second
    // check shows that the finished tree still reads the live variable rather than a value stored
    // when it was built.
    const double expected = (2 + 5) * std::sin(2 + 5) / (2 - 1);
    EXPECT_DOUBLE_EQ(quotient.evaluate(), expected);
    xv = 3;
    EXPECT_DOUBLE_EQ(quotient.evaluate(), (3 + 5) * std::sin(3 + 5) / (3 - 1));
}

TEST_F(BuildersTest, ApplyBuildsACallWhateverTheFunction) {
    double pv = 0;
    Variable p("p", &pv);
    UserFunction square(pow(Expression(&p), n(2)), &p);
    square.set_name("square");
    UserFunction undefined;

    Expression call = square.apply(x + n(1));
    EXPECT_EQ(shape(call), "CALL square(ADD(x, 1))");
    // The call node points at the function itself, not at a copy, so the function has to outlive
    // the tree.
    EXPECT_EQ(call.function, &square);
    EXPECT_FALSE(call.left);
    // The argument x+1 is 3, and squaring it gives 9.
    EXPECT_DOUBLE_EQ(call.evaluate(), 9);
    EXPECT_EQ(pv, 0);  // the parameter holds its own value again
    EXPECT_FALSE(call.has_error());

    // Applying a function without a body still builds a call node and keeps the link to the
    // function. The error shows in has_error and in the evaluated value, not in the node kind.
    Expression undefined_call = undefined.apply(x);
    EXPECT_EQ(undefined_call.kind, OP_CALL);
    EXPECT_EQ(undefined_call.function, &undefined);
    EXPECT_TRUE(undefined_call.has_error());
    EXPECT_EQ(undefined_call.evaluate(), ERROR_VALUE);
}

// A sum built term by term grows past the height bound, where it becomes an
// error leaf and starts again; copying, printing, differentiating and
// destroying it must keep the machine stack flat. Every stretch of MAX_HEIGHT
// terms repeats the same shapes, so a few stretches show the behaviour of any
// length (each term costs a copy of the partial sum, whose compiled arrays
// grow with its height times its size).
TEST_F(BuildersTest, LongSumsStayBoundedAndUsable) {
    // Two full stretches plus 100 terms, so the sum restarts twice and ends partway through a
    // third stretch.
    const int terms = 2 * MAX_HEIGHT + 100;
    Expression sum(&xr);
    int restarts = 0;
    for (int i = 1; i < terms; ++i) {
        sum = sum + x;
        // Only the step that produces the error leaf counts here, because adding x to that leaf
        // gives a sum node again.
        restarts += sum.kind == OP_ERROR;
        // An assertion, so that a broken bound stops the loop at once instead of failing on each
        // later term.
        ASSERT_LE(sum.height, MAX_HEIGHT);
    }
    EXPECT_EQ(restarts, 2);
    // A leaf has height 1 and each further term adds 1. The second restart leaves a leaf at i =
    // 2*MAX_HEIGHT, and the 99 terms after it bring the height to 100.
    EXPECT_EQ(sum.height, terms - 2 * MAX_HEIGHT);
    EXPECT_TRUE(sum.has_error());

    Expression copy(sum);
    EXPECT_EQ(copy.height, sum.height);
    // The sum nests to the left, so the error leaf of the last restart is the deepest node and is
    // printed first.
    EXPECT_EQ(copy.to_text().substr(0, 8), "Error+x+");
    Expression derivative = sum.derivative(xr);
    EXPECT_LE(derivative.height, MAX_HEIGHT);
    EXPECT_EQ(sum.evaluate(), ERROR_VALUE);

    // All entries point to the same x, which is enough because combine only reads its items.
    std::vector<const Expression *> items(terms, &x);
    Expression combined = combine(int32_t(items.size()), items.data(), add);
    EXPECT_LE(combined.height, MAX_HEIGHT);
    EXPECT_TRUE(combined.has_error());
    // This chain nests to the right, so an error leaf lies at the far end of the text and the
    // start is still plain terms.
    EXPECT_EQ(combined.to_text().substr(0, 8), "x+x+x+x+");
}

}  // namespace
}  // namespace mensurex
