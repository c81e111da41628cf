// Symbolic differentiation: the tree each rule builds after simplification,
// the chain rule through user functions, and the bounds that keep it finite.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

#include "expr/builders.h"
#include "expr/expression.h"
#include "tree_shape.h"

namespace mensurex {
namespace {

using testing::shape;

double twice(double x) { return 2 * x; }

class DerivativeTest : public ::testing::Test {
protected:
    double xv = 0.7, yv = 1.9, pv = 0, qv = 0;
    Variable xr{"x", &xv}, yr{"y", &yv}, pr{"p", &pv}, qr{"q", &qv};
    Expression x{&xr}, y{&yr}, p{&pr}, q{&qr};
    static Expression n(double value) { return Expression(value); }
    static Expression node(int32_t kind, const Expression &a, const Expression &b) {
        return Expression::make_node(kind, &a, &b);
    }
    static Expression unary(int32_t kind, const Expression &a) { return Expression::make_node(kind, nullptr, &a); }
};

TEST_F(DerivativeTest, TableRules) {
    double other = 0.7;
    Variable shadow("x", &other);  // same name, other storage: another variable
    struct Case {
        const char *name;
        Expression input;
        const char *expected;
    };
    const Case cases[] = {
        {"constant", n(5), "0"},
        {"the variable", x, "1"},
        {"another variable", y, "0"},
        {"same name, other storage", Expression(&shadow), "0"},
        {"error leaf depends on nothing", Expression(), "0"},
        {"x^2", pow(x, n(2)), "MUL(2, x)"},
        {"x^3", pow(x, n(3)), "MUL(3, POW(x, 2))"},
        {"sin", sin(x), "COS(x)"},
        {"cos", cos(x), "NEG(SIN(x))"},
        {"exp", exp(x), "EXP(x)"},
        {"log", log(x), "DIV(1, x)"},
        {"product", x * y, "y"},
        {"reciprocal", n(1) / x, "NEG(DIV(1, POW(x, 2)))"},
        {"sqrt", sqrt(x), "DIV(1, MUL(2, SQRT(x)))"},
        {"abs", abs(x), "DIV(x, ABS(x))"},
        {"tan", tan(x), "ADD(1, POW(TAN(x), 2))"},
        {"acos", acos(x), "NEG(DIV(1, SQRT(SUB(1, POW(x, 2)))))"},
        {"asin", asin(x), "DIV(1, SQRT(SUB(1, POW(x, 2))))"},
        {"atan", atan(x), "DIV(1, ADD(1, POW(x, 2)))"},
        {"atan of a pair", atan(make_list(y, x)),
         "NEG(DIV(y, ADD(POW(y, 2), POW(x, 2))))"},
        {"negation", -(x * y), "NEG(y)"},
        {"difference", x - y, "1"},
        {"x/0 divides by zero", node(OP_DIV, x, n(0)), "ERROR"},
        {"quotient with constant divisor", x / y, "DIV(1, y)"},
        {"variable exponent", pow(y, x), "MUL(POW(y, x), LOG(y))"},
        {"root as a power", node(OP_ROOT, n(2), x), "MUL(0.5, POW(x, NEG(0.5)))"},
        {"E as a product", node(OP_TENPOW, x, n(2)), "POW(10, 2)"},
        {"list", make_list(x, pow(x, n(2))), "LIST(1, MUL(2, x))"},
        {"unknown kind", Expression::make_node(99, nullptr, &x), "ERROR"},
        // Piecewise: the derivative of the branch taken, under the same
        // condition; steps and comparisons are flat.
        {"log10", unary(OP_LOG10, x), "DIV(1, MUL(x, LOG(10)))"},
        {"floor", unary(OP_FLOOR, x * y), "0"},
        {"ceil", unary(OP_CEIL, x), "0"},
        {"round", unary(OP_ROUND, x), "0"},
        {"sign", unary(OP_SIGN, x), "0"},
        {"comparison", node(OP_LESS, x, y), "0"},
        {"minimum", unary(OP_MIN, make_list(pow(x, n(2)), y)),
         "IF(LIST(LIST(LESS_EQUAL(POW(x, 2), y), MUL(2, x)), 0))"},
        {"maximum", unary(OP_MAX, make_list(y, x)), "IF(LIST(LIST(GREATER_EQUAL(y, x), 0), 1))"},
        {"clamp", unary(OP_MIN, make_list(unary(OP_MAX, make_list(x, n(0))), n(5))),
         "IF(LIST(LIST(LESS_EQUAL(MAX(LIST(x, 0)), 5), IF(LIST(LIST(GREATER_EQUAL(x, 0), 1), 0))), 0))"},
        {"conditional", unary(OP_IF, make_list(make_list(node(OP_LESS, x, n(1)), n(2) * x), x * x)),
         "IF(LIST(LIST(LESS(x, 1), 2), ADD(x, x)))"},
        {"branches alike", unary(OP_IF, make_list(make_list(node(OP_LESS, x, n(1)), x + y), x)), "1"},
        {"constant condition", unary(OP_IF, make_list(make_list(n(0), x * y), pow(x, n(2)))), "MUL(2, x)"},
        {"min of one item", unary(OP_MIN, x), "ERROR"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(shape(c.input.derivative(xr)), c.expected) << c.name;
    }
}

// The rules' trees must also be right as functions: compare each derivative
// with a central difference at a point where everything is defined.
TEST_F(DerivativeTest, DerivativesAgreeWithDifferenceQuotients) {
    const std::vector<Expression> inputs = {
        sin(x * x) / (n(1) + x),
        pow(x, y) * exp(-x),
        atan(make_list(x * y, n(1) - x)),
        node(OP_ROOT, n(3), x + n(2)) - node(OP_TENPOW, x, x),
        acos(x / n(2)) + asin(x * x) + tan(x) * abs(x - n(3)),
        log(sqrt(x) + n(1)) * pow(n(2), x),
        // A two-segment table on both sides of the point, and a clamp.
        unary(OP_IF, make_list(make_list(node(OP_LESS, x, n(0.5)), n(3) * x), pow(x, n(3)) + n(1))),
        unary(OP_IF, make_list(make_list(node(OP_LESS, x, n(1)), sin(x) * x), n(0))),
        unary(OP_MIN, make_list(unary(OP_MAX, make_list(exp(x), n(0))), n(100))) + unary(OP_LOG10, x),
    };
    for (const Expression &input : inputs) {
        Expression f(input);
        Expression d = input.derivative(xr);
        const double h = 1e-6, at = 0.7;
        xv = at + h;
        double above = f.evaluate();
        xv = at - h;
        double below = f.evaluate();
        xv = at;
        EXPECT_NEAR(d.evaluate(), (above - below) / (2 * h), 1e-6) << shape(input);
    }
}

TEST_F(DerivativeTest, ChainRuleThroughUserFunctions) {
    // A function whose parameter is the variable of differentiation itself.
    UserFunction square(pow(x, n(2)), &xr);
    square.set_name("f");
    EXPECT_EQ(shape(square.apply(x).derivative(xr)), "MUL(2, x)");
    EXPECT_EQ(shape(square.apply(n(3) * x).derivative(xr)), "MUL(3, MUL(2, MUL(3, x)))");

    Variable *pq[] = {&pr, &qr};
    UserFunction product(p * q, 2, pq);
    product.set_name("g");
    Expression on_pair = product.apply(make_list(x, y));
    EXPECT_EQ(shape(on_pair.derivative(xr)), "y");
    EXPECT_EQ(shape(on_pair.derivative(yr)), "x");
    UserFunction mixed(sin(p) * pow(q, n(2)), 2, pq);
    mixed.set_name("h");
    EXPECT_EQ(shape(mixed.apply(make_list(x * y, x)).derivative(xr)),
              "ADD(MUL(y, MUL(POW(x, 2), COS(MUL(x, y)))), MUL(SIN(MUL(x, y)), MUL(2, x)))");

    // A vector-valued function: one derivative per component function.
    UserFunction pair(make_list(p, pow(p, n(2))), &pr);
    pair.set_name("v");
    Expression through_components = pair.apply(x).derivative(xr);
    EXPECT_EQ(shape(through_components), "LIST(1, MUL(2, x))");
    UserFunction triple(make_list(p, make_list(pow(p, n(2)), sin(p))), &pr);
    triple.set_name("w");
    EXPECT_EQ(shape(triple.apply(n(3) * x).derivative(xr)),
              "LIST(3, LIST(MUL(3, MUL(2, MUL(3, x))), MUL(3, COS(MUL(3, x)))))");
    // Its components feed the arguments of a two-parameter function.
    Expression nested = product.apply(pair.apply(x)).derivative(xr);
    EXPECT_EQ(shape(nested), "ADD(CALL (v_2)(x), MUL(MUL(2, x), CALL (v_1)(x)))");
    xv = 1.5;
    EXPECT_DOUBLE_EQ(nested.evaluate(), 3 * 1.5 * 1.5);
}

// A body may name variables besides its parameters; a call then depends on
// them too, also when its argument does not.
TEST_F(DerivativeTest, BodiesThatNameOtherVariables) {
    UserFunction scaled(p * x, &pr);  // p*x, with x not a parameter
    scaled.set_name("s");
    EXPECT_EQ(shape(scaled.apply(y).derivative(xr)), "y");
    EXPECT_EQ(shape(scaled.apply(x).derivative(xr)), "ADD(x, x)");
    EXPECT_EQ(shape(scaled.apply(x).derivative(yr)), "0");
    UserFunction outer(scaled.apply(p) + p, &pr);  // reaches x through s
    outer.set_name("o");
    Expression d = outer.apply(pow(x, n(2))).derivative(xr);
    xv = 1.5;
    EXPECT_DOUBLE_EQ(d.evaluate(), 3 * 1.5 * 1.5 + 2 * 1.5);
    UserFunction constant(x * x, 0, nullptr);  // no parameters at all
    constant.set_name("c");
    EXPECT_EQ(shape(constant.apply(y).derivative(xr)), "ADD(x, x)");
    // When the parameter is the variable itself, the body names no other.
    UserFunction square(x * x, &xr);
    square.set_name("q");
    EXPECT_EQ(shape(square.apply(y).derivative(xr)), "0");
}

TEST_F(DerivativeTest, CallsWithoutABodyToDifferentiate) {
    UserFunction undefined, native(twice), constant(n(4), 0, nullptr);
    undefined.set_name("u");
    native.set_name("d");
    constant.set_name("c");
    EXPECT_EQ(shape(undefined.apply(x).derivative(xr)), "ERROR");
    EXPECT_EQ(shape(native.apply(x * y).derivative(xr)), "ERROR");
    EXPECT_EQ(shape(native.apply(y).derivative(xr)), "0");
    EXPECT_EQ(shape((x + native.apply(x)).derivative(xr)), "ADD(1, ERROR)");
    EXPECT_EQ(shape(constant.apply(x).derivative(xr)), "0");
}

TEST_F(DerivativeTest, FunctionsDefinedInTermsOfThemselvesEnd) {
    UserFunction self, ping, pong;
    self = UserFunction(p * self.apply(p), &pr);
    self.set_name("self");
    ping = UserFunction(pong.apply(p) + p, &pr);
    ping.set_name("ping");
    pong = UserFunction(sin(ping.apply(p)), &pr);
    pong.set_name("pong");
    UserFunction caller(n(2) * pong.apply(p), &pr);  // outside the cycle, calls into it
    caller.set_name("caller");

    EXPECT_EQ(shape(self.apply(x).derivative(xr)), "ERROR");
    EXPECT_EQ(shape((y + ping.apply(x)).derivative(xr)), "ERROR");
    EXPECT_EQ(shape(caller.apply(x).derivative(xr)), "MUL(2, ERROR)");
    EXPECT_TRUE(testing::all_flags_clear(caller.apply(x)));
}

// Every function calls the previous one at the bottom of a body as high as a
// tree may be. The descent through the bodies is bounded, so the result is a
// tree (an error where the bound is met) and the machine stack holds.
TEST_F(DerivativeTest, LongChainsOfFunctionsKeepTheStack) {
    double rv = 0;
    Variable rest("rest", &rv);
    Expression rest_node(&rest);
    std::vector<const Expression *> terms(MAX_HEIGHT - 3, &p);
    terms.back() = &rest_node;
    const Expression shape_of_body = combine(int32_t(terms.size()), terms.data(), add);

    std::vector<std::unique_ptr<UserFunction>> chain;
    for (int i = 0; i < 100; ++i) {
        Expression bottom = i == 0 ? sin(p) : chain.back()->apply(p);
        chain.push_back(
            std::make_unique<UserFunction>(shape_of_body.substitute(rest, bottom), &pr));
        chain.back()->set_name("f");
    }
    EXPECT_EQ(chain.back()->body.height, MAX_HEIGHT - 2);
    EXPECT_TRUE(chain.back()->apply(x).depends_on_function(*chain.front()));

    Expression d = chain.back()->apply(x).derivative(xr);
    EXPECT_LE(d.height, MAX_HEIGHT);
    EXPECT_TRUE(d.has_error());
    Expression shallow = chain.front()->apply(x).derivative(xr);
    EXPECT_FALSE(shallow.has_error());
    xv = 0.5;
    EXPECT_DOUBLE_EQ(shallow.evaluate(), (MAX_HEIGHT - 4) + std::cos(0.5));
}

// Along a chain of quotients every level copies its divisor twice, so the
// derivative grows quadratically with the chain; past a bound it is an error
// node rather than a tree that would take a gigabyte to hold.
TEST_F(DerivativeTest, HugeDerivativesBecomeErrorNodes) {
    Expression chain(&xr);
    for (int i = 0; i < 250; ++i) chain = node(OP_DIV, x, chain);
    Expression d = chain.derivative(xr);
    size_t nodes = 0;
    while (d.code[nodes]) ++nodes;
    EXPECT_LT(nodes, 40000u);
    EXPECT_TRUE(d.has_error());
    // A short chain is differentiated in full.
    Expression short_chain = node(OP_DIV, x, node(OP_DIV, x, n(1) + x));
    Expression exact = short_chain.derivative(xr);
    EXPECT_FALSE(exact.has_error());
    xv = 0.5;
    // x/(x/(1+x)) is 1+x.
    EXPECT_DOUBLE_EQ(exact.evaluate(), 1);
}

TEST_F(DerivativeTest, ResultSharesNothingWithItsInput) {
    auto input = std::make_unique<Expression>(x * sin(x) + y / x);
    Expression d = input->derivative(xr);
    input.reset();
    xv = 1.2;
    EXPECT_DOUBLE_EQ(d.evaluate(), std::sin(1.2) + 1.2 * std::cos(1.2) - 1.9 / (1.2 * 1.2));
}

}  // namespace
}  // namespace mensurex
