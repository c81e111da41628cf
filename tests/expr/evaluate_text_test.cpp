// Values of parsed texts: the range rules as a user meets them, with the
// variable x.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "expr/expression.h"
#include "exact_double.h"

namespace mensurex {
namespace {

using testing::same_double;

// Parses short texts into trees and compares their values with expected doubles, covering operator
// binding and notation together with the range rules. Each table row gives a text, a value for x
// and a result, and one parameterised test builds the tree and evaluates it. Two further tests
// keep one tree while x changes, and call user functions by name from a text.
const double E = ERROR_VALUE;
const double INF = std::numeric_limits<double>::infinity();
const double PI = 3.141592653589793;

struct TextCase {
    const char *text;
    double x;
    double expected;
};

class TextValue : public ::testing::TestWithParam<TextCase> {};

TEST_P(TextValue, EvaluatesAsTheRangeRulesSay) {
    const TextCase &c = GetParam();
    double xv = c.x;
    Variable x("x", &xv);
    Variable *variables[] = {&x};
    // The parser is given the variables and functions a text may name, each as a count and an
    // array; here x is the only name and there are no functions.
    Expression e(c.text, 1, variables, 0, nullptr);
    double got = e.evaluate();
    EXPECT_TRUE(same_double(got, c.expected))
        << c.text << " with x = " << c.x << ": got " << got << ", expected " << c.expected;
    EXPECT_TRUE(same_double(xv, c.x));  // evaluation only reads x
}

// A divisor as small as 1e-155 counts as zero although 1e155 would fit in a double. The divisor is
// also checked before the numerator, so 0 / 1e-200 is an error and not 0.
INSTANTIATE_TEST_SUITE_P(
    Quotients, TextValue,
    ::testing::Values(TextCase{"1/0", 0, E}, TextCase{"x/1e-200", 0, E}, TextCase{"1/x", 1e-155, E},
                      TextCase{"0/5", 0, 0}, TextCase{"0/(-5)", 0, -0.0}, TextCase{"x/4", 6, 1.5}));

// Error*0 and 0*Error differ because the right factor is checked first. Multiplication may be left
// unwritten: with x = 3, 2x+1 is 7 and (x+1)(x-1) is 4 * 2.
INSTANTIATE_TEST_SUITE_P(
    Products, TextValue,
    ::testing::Values(TextCase{"Error*0", 0, 0}, TextCase{"0*Error", 0, E}, TextCase{"2x+1", 3, 7},
                      TextCase{"(x+1)(x-1)", 3, 8}));

INSTANTIATE_TEST_SUITE_P(
    Powers, TextValue,
    ::testing::Values(TextCase{"0^0", 0, 0}, TextCase{"0^(-1)", 0, 0}, TextCase{"(-8)^(1/3)", 0, E},
                      TextCase{"(-2)^3", 0, -8}, TextCase{"10^300", 0, 1e300}, TextCase{"10^400", 0, E},
                      TextCase{"10^500", 0, E}, TextCase{"2^3^2", 0, 64}, TextCase{"-x^2", 3, -9}));

// The degree stands before the sign and the radicand after it. Without a degree the square root is
// taken, so #x with x = 16 is 4.
INSTANTIATE_TEST_SUITE_P(
    Roots, TextValue,
    ::testing::Values(TextCase{"3#8", 0, 2}, TextCase{"3#(-8)", 0, -2}, TextCase{"2#(-4)", 0, E},
                      TextCase{"0#5", 0, E}, TextCase{"3#(-1000)", 0, E}, TextCase{"#x", 16, 4}));

// A minus sign may follow the E, but a plus sign may not: 1E-5 has a value and 1E+5 is an error.
INSTANTIATE_TEST_SUITE_P(
    TenPowers, TextValue,
    ::testing::Values(TextCase{"1.5E3", 0, 1500}, TextCase{"5E0", 0, 5}, TextCase{"1E309", 0, E},
                      TextCase{"1E400", 0, E}, TextCase{"0E5", 0, 0}, TextCase{"1E-5", 0, std::pow(10.0, -5)},
                      TextCase{"1E+5", 0, E}));

INSTANTIATE_TEST_SUITE_P(
    Functions, TextValue,
    ::testing::Values(TextCase{"sqrt(-1)", 0, E}, TextCase{"sqrt(0)", 0, 0}, TextCase{"log(0)", 0, E},
                      TextCase{"log(-1)", 0, E}, TextCase{"ln x", 1, 0}, TextCase{"asin(1.5)", 0, E},
                      TextCase{"acos(-2)", 0, E}, TextCase{"sin(x)", 4.6e14, E},
                      TextCase{"cos(x)", 4.6e14, E}, TextCase{"tan(x)", -4.6e14, E},
                      TextCase{"sin(x)", 4.5e14, std::sin(4.5e14)}, TextCase{"tan x", 4.5e14, std::tan(4.5e14)},
                      TextCase{"exp(1024)", 0, E}, TextCase{"exp(1025)", 0, E},
                      TextCase{"exp(-1000)", 0, 0}, TextCase{"atan(1, 1)", 0, PI / 4},
                      TextCase{"atan(0, -1)", 0, PI}, TextCase{"atan(0, 0)", 0, E},
                      TextCase{"atan(1)", 0, PI / 4}, TextCase{"sin(x)^2+cos(x)^2", 0.7, 1}));

// A two-segment table, a clamp and a rounding, as sites write them.
INSTANTIATE_TEST_SUITE_P(
    PiecewiseAndRounded, TextValue,
    ::testing::Values(TextCase{"if(x < 10, 2*x, 3*x - 10)", 4, 8}, TextCase{"if(x < 10, 2*x, 3*x - 10)", 10, 20},
                      TextCase{"if(x < 10, 2*x, 3*x - 10)", 12, 26}, TextCase{"min(max(x, 0), 100)", -5, 0},
                      TextCase{"min(max(x, 0), 100)", 50.5, 50.5}, TextCase{"min(max(x, 0), 100)", 1e6, 100},
                      TextCase{"round(x*6400)", 11.245 - 12.5, std::round((11.245 - 12.5) * 6400)},
                      TextCase{"floor(x/2)*2", 7, 6}, TextCase{"ceil(x)-floor(x)", 2.5, 1},
                      TextCase{"sign(x)*sqrt(abs(x))", -9, -3}, TextCase{"log10(x)+5", 100, 7},
                      TextCase{"log100", 0, std::log(100.0)}, TextCase{"(x > 1) + (x > 2)", 1.5, 1},
                      TextCase{"x < 1 == 1", 0.5, 1}, TextCase{"1 + x >= 3", 2, 1}, TextCase{"-x < 1", -2, 0},
                      // A branch without a value matters only when taken.
                      TextCase{"if(x > 0, log(x), 0)", -1, 0}, TextCase{"if(x > 0, log(x), 0)", 1, 0},
                      TextCase{"if(x >= 0, log(x), 0)", 0, E}, TextCase{"if(x/0, 1, 2)", 1, E},
                      TextCase{"min(x, 1/0)", 1, E}, TextCase{"x < sqrt(-1)", 1, E},
                      // What "#" did before comparisons existed, it still does.
                      TextCase{"x<#4", 7, 2}, TextCase{"x=#9", 7, 3}));

INSTANTIATE_TEST_SUITE_P(
    ListsAndVariables, TextValue,
    ::testing::Values(TextCase{"1 , 2", 0, 2}, TextCase{"x", E, E},
                      TextCase{"x", std::numeric_limits<double>::quiet_NaN(), E}, TextCase{"x", INF, E},
                      TextCase{"x", -INF, E}, TextCase{"-x", E, -E}, TextCase{"abs(x)", -E, E},
                      TextCase{"x + 0", std::numeric_limits<double>::quiet_NaN(), E},
                      TextCase{"x", -0.0, -0.0}, TextCase{"Error", 0, E}, TextCase{"", 0, E}));

TEST(TextValue, TheSameTreeFollowsTheVariable) {
    double xv = 0;
    Variable x("x", &xv);
    Variable *variables[] = {&x};
    Expression e("sqrt(x) * 2 + 1", 1, variables, 0, nullptr);
    // Errors alternate with good values to show that a failed run leaves nothing behind: after -1
    // fails, 0 gives sqrt(0) * 2 + 1 = 1, and 9 gives 7.
    const struct {
        double x, expected;
    } runs[] = {{4, 5}, {-1, E}, {0, 1}, {E, E}, {9, 7}};
    for (const auto &r : runs) {
        xv = r.x;
        EXPECT_EQ(e.evaluate(), r.expected) << r.x;
    }
}

double triple(double v) { return 3 * v; }

TEST(TextValue, CallsOfUserFunctions) {
    double xv = 2, pv = 0, qv = 0;
    Variable x("x", &xv), p("p", &pv), q("q", &qv);
    Variable *variables[] = {&x};
    Variable *params[] = {&p, &q};
    // This array lists the names the parser accepts in the body, while params lists the variables
    // a call binds, in argument order. Here both hold p and q.
    Variable *body_variables[] = {&p, &q};
    UserFunction f(Expression("p^2 - q", 2, body_variables, 0, nullptr), 2, params);
    f.set_name("f");
    UserFunction g(triple);
    g.set_name("g");
    UserFunction *functions[] = {&f, &g};
    Expression e("f(x, g(x)) + 1", 1, variables, 2, functions);
    EXPECT_FALSE(e.has_error());
    // g(2) is 6, so f(2, 6) is 4 - 6 = -2, and adding 1 gives -1.
    EXPECT_EQ(e.evaluate(), 4 - 6 + 1);
    EXPECT_EQ(pv, 0);
    EXPECT_EQ(qv, 0);
    // f takes two parameters, so a call with one argument already gives a tree with an error when
    // the text is parsed.
    Expression wrong_count("f(x)", 1, variables, 2, functions);
    EXPECT_TRUE(wrong_count.has_error());
    EXPECT_EQ(wrong_count.evaluate(), E);
}

}  // namespace
}  // namespace mensurex
