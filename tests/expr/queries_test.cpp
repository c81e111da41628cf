// Structural queries and rewrites: difference, function equality, searches,
// components of lists and vector-valued calls, substitution.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "expr/builders.h"
#include "expr/expression.h"
#include "tree_shape.h"

namespace mensurex {
namespace {

using testing::all_flags_clear;
using testing::shape;

// Trees are built with operators and builders instead of parsed text, then checked by their
// shape() text, by the function record a call points at, or by value. The fixture owns the
// variables and the doubles behind them, so a tree evaluates with whatever xv, yv, tv and uv hold
// at that moment. Functions belong to the test that makes them, and some are destroyed early to
// find out which trees can still be evaluated.
double twice(double x) { return 2 * x; }
double thrice(double x) { return 3 * x; }

class QueriesTest : public ::testing::Test {
protected:
    // Declaration order matters: each variable takes the address of a double above it and each
    // leaf the address of a variable, so the targets exist first and are destroyed last. With x =
    // 2 and y = 3, x * y evaluates to 6 in the tests below.
    double xv = 2, yv = 3, tv = 0, uv = 0;
    Variable xr{"x", &xv}, yr{"y", &yv}, tr{"t", &tv}, ur{"u", &uv};
    Expression x{&xr}, y{&yr}, t{&tr}, u{&ur};
    static Expression n(double value) { return Expression(value); }

    // A function of t with the given body, named.
    std::unique_ptr<UserFunction> function_of_t(const Expression &body, const char *name) {
        auto f = std::make_unique<UserFunction>(body, &tr);
        f->set_name(name);
        return f;
    }
};

// Variables are compared by record and calls by function alone: f(x) and f(y) do not differ
// although their values can. A false result is therefore no proof that two trees are the same.
TEST_F(QueriesTest, ExpressionsDiffer) {
    UserFunction f(t, &tr);
    Variable twin("x", &xv);  // another record, same name and storage
    Expression twin_node(&twin);
    struct Case {
        const char *name;
        Expression a, b;
        bool differ;
    };
    const Case cases[] = {
        {"equal numbers", n(1), n(1), false},
        {"different numbers", n(1), n(2), true},
        {"number and variable", n(1), x, true},
        {"calls of one function with other arguments", f.apply(x), f.apply(y), false},
        {"same variable record", x, Expression(&xr), false},
        {"twin variable records", x, twin_node, true},
        {"error nodes", Expression(), Expression(), false},
        {"same sums", x + y, x + y, false},
        {"sums differing on the right", x + y, x + n(4), true},
        {"negation and plain", -x, x, true},
        {"list shapes", make_list(x, make_list(y, x)), make_list(make_list(x, y), x), true},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(expressions_differ(c.a, c.b), c.differ) << c.name;
        EXPECT_EQ(expressions_differ(c.b, c.a), c.differ) << c.name << " (swapped)";
    }
    // The twin is a different record, yet it is the same variable for a search.
    EXPECT_TRUE(twin_node.contains_variable(xr));
    // expressions_equal accepts the twin that expressions_differ rejects, so neither function can
    // be replaced by the negation of the other.
    EXPECT_TRUE(expressions_equal(x, twin_node));
}

TEST_F(QueriesTest, FunctionsEqual) {
    UserFunction undefined_a, undefined_b;
    undefined_a.set_name("a");
    undefined_b.set_name("b");
    UserFunction native(twice), same_native(twice), other_native(thrice), renamed_native(twice);
    native.set_name("d");
    same_native.set_name("d");
    other_native.set_name("d");
    renamed_native.set_name("e");
    auto square = function_of_t(t * t, "sq");
    auto same_square = function_of_t(t * t, "sq");
    auto other_body = function_of_t(t + t, "sq");
    auto other_name = function_of_t(t * t, "sq2");
    // Here t is no parameter but an outside variable, so t * t means something else than in sq
    // despite the same body and name.
    UserFunction other_param(t * t, &ur);
    other_param.set_name("sq");
    Variable *two[] = {&tr, &ur};
    UserFunction two_params(t * t, 2, two);
    two_params.set_name("sq");

    EXPECT_TRUE(functions_equal(undefined_a, undefined_b));
    EXPECT_TRUE(functions_equal(native, same_native));
    EXPECT_FALSE(functions_equal(native, other_native));
    EXPECT_FALSE(functions_equal(native, renamed_native));
    EXPECT_FALSE(functions_equal(native, *square));
    EXPECT_FALSE(functions_equal(undefined_a, native));
    EXPECT_TRUE(functions_equal(*square, *same_square));
    EXPECT_FALSE(functions_equal(*square, *other_body));
    EXPECT_FALSE(functions_equal(*square, *other_name));
    EXPECT_FALSE(functions_equal(*square, other_param));
    EXPECT_FALSE(functions_equal(*square, two_params));
}

TEST_F(QueriesTest, SearchesForVariablesAndFunctions) {
    auto f = function_of_t(t * x, "f");  // its body mentions x
    auto g = function_of_t(t + n(1), "g");
    auto h = function_of_t(g->apply(t), "h");  // calls g in its body
    double other_storage = 2;
    // Same name but other storage, unlike the twin in ExpressionsDiffer, so the search for xr must
    // not accept it.
    Variable shadow("x", &other_storage);

    EXPECT_TRUE((n(2) * sin(y - x)).contains_variable(xr));
    EXPECT_FALSE(Expression(&shadow).contains_variable(xr));
    EXPECT_FALSE(f->apply(y).contains_variable(xr)) << "bodies are not searched";
    EXPECT_TRUE(f->apply(x * y).contains_variable(xr));

    EXPECT_TRUE(f->apply(g->apply(x)).contains_function(*g));
    EXPECT_TRUE(sin(g->apply(x)).contains_function(*g));
    EXPECT_FALSE(f->apply(x).contains_function(*g));
    // g occurs only in h's body: contains_function looks at the tree and its arguments,
    // depends_on_function also goes into the bodies of called functions.
    EXPECT_FALSE(h->apply(x).contains_function(*g));
    EXPECT_TRUE(h->apply(x).depends_on_function(*g));
    EXPECT_FALSE(f->apply(x).depends_on_function(*g));
    EXPECT_TRUE(all_flags_clear(h->apply(x)));
}

TEST_F(QueriesTest, DependencySearchEndsOnRecursiveDefinitions) {
    auto unrelated = function_of_t(t, "unrelated");
    UserFunction self, ping, pong;
    self.set_name("self");
    ping.set_name("ping");
    pong.set_name("pong");
    // The call is built while self is still undefined and keeps the address of self, so after the
    // assignment the body calls the very function it defines. The temporary was never named, hence
    // the second set_name.
    self = UserFunction(n(1) + self.apply(t), &tr);
    self.set_name("self");
    // ping and pong call each other.
    ping = UserFunction(pong.apply(t), &tr);
    ping.set_name("ping");
    pong = UserFunction(ping.apply(t) * n(2), &tr);
    pong.set_name("pong");

    Expression calls[] = {self.apply(x), ping.apply(x), x + pong.apply(ping.apply(x))};
    for (const Expression &call : calls) {
        // A target that is nowhere in the cycle forces the search to go round completely and stop
        // by itself; finding something early would prove nothing about termination.
        EXPECT_FALSE(call.depends_on_function(*unrelated));
        EXPECT_TRUE(all_flags_clear(call));
    }
    EXPECT_TRUE(calls[1].depends_on_function(pong));
    EXPECT_TRUE(all_flags_clear(calls[1]));
}

// component counts items from 1 down the right children: item 3 of LIST(1, LIST(2, 3)) is the 3 at
// the end. A list on the left is one item, which gives the left-nested form only two.
TEST_F(QueriesTest, ComponentsOfLists) {
    Expression a(1.0), b(2.0), c(3.0);
    Expression right_nested = make_list(a, make_list(b, c));
    Expression left_nested = make_list(make_list(a, b), c);  // as the parser nests a,b,c
    EXPECT_EQ(shape(right_nested.component(1)), "1");
    EXPECT_EQ(shape(right_nested.component(2)), "2");
    EXPECT_EQ(shape(right_nested.component(3)), "3");
    EXPECT_EQ(shape(right_nested.component(0)), "ERROR");
    EXPECT_EQ(shape(right_nested.component(4)), "ERROR");
    EXPECT_EQ(shape(right_nested.component(-1)), "ERROR");
    EXPECT_EQ(shape(left_nested.component(1)), "LIST(1, 2)");
    EXPECT_EQ(shape(left_nested.component(2)), "3");
    EXPECT_EQ(shape(left_nested.component(3)), "ERROR");
    EXPECT_EQ(shape(x.component(1)), "x");
    EXPECT_EQ(shape(x.component(2)), "ERROR");
}

TEST_F(QueriesTest, ComponentsOfAVectorValuedCallAreFunctionsOfTheirOwn) {
    auto f = function_of_t(make_list(t + n(1), t * u), "f");
    // The second component is t * u with t = x * y = 6, so 10 in uv gives the 60 expected further
    // down.
    uv = 10;
    Expression call = f->apply(x * y);
    Expression second = call.component(2);
    ASSERT_EQ(second.kind, OP_CALL);
    ASSERT_NE(second.function, f.get());
    EXPECT_EQ(second.function->name, "(f_2)");
    EXPECT_EQ(second.function->kind, FUNC_EXPRESSION);
    ASSERT_EQ(second.function->param_count, 1);
    EXPECT_EQ(second.function->params[0], &tr);
    EXPECT_EQ(shape(second.function->body), "MUL(t, u)");
    EXPECT_EQ(shape(second), "CALL (f_2)(MUL(x, y))");
    EXPECT_EQ(call.component(1).function->name, "(f_1)");

    // Outside the item count the new function's body is an error.
    Expression third = call.component(3);
    EXPECT_EQ(third.function->name, "(f_3)");
    EXPECT_TRUE(third.has_error());

    // The component function lives as long as some tree calls it, however
    // the calls are copied, and independently of the function it came from.
    auto copy = std::make_unique<Expression>(second);
    second = Expression();
    f.reset();
    call = Expression();
    EXPECT_DOUBLE_EQ(copy->evaluate(), 2 * 3 * 10);
    Expression sum = *copy + n(1);
    copy.reset();
    EXPECT_DOUBLE_EQ(sum.evaluate(), 61);
    // The body was evaluated with t = 6, and the variable's own double must hold its old 0
    // afterwards.
    EXPECT_EQ(tv, 0);
}

TEST_F(QueriesTest, Substitute) {
    auto f = function_of_t(t * x, "f");
    Expression two(2.0);

    Expression untouched = (y * n(3)).substitute(xr, two);
    EXPECT_TRUE(expressions_equal(untouched, y * n(3)));
    EXPECT_EQ(shape((x * x).substitute(xr, two)), "MUL(2, 2)");
    EXPECT_EQ(shape((x * y).substitute(xr, two)), "MUL(2, y)");
    EXPECT_EQ(shape((x + y).substitute(xr, n(0))), "ADD(0, y)");
    EXPECT_EQ(shape(sin(-x).substitute(xr, y + n(1))), "SIN(NEG(ADD(y, 1)))");
    EXPECT_EQ(shape((x + y).substitute(xr, Expression())), "ADD(ERROR, y)");

    // Only the argument of a call is rewritten, never the body.
    Expression call = f->apply(x + n(1)).substitute(xr, y);
    EXPECT_EQ(shape(call), "CALL f(ADD(y, 1))");
    EXPECT_EQ(call.function, f.get());
    EXPECT_EQ(shape(f->body), "MUL(t, x)");
    // The argument becomes y + 1 = 4 while the x in the body still reads 2, which gives 8.
    EXPECT_DOUBLE_EQ(call.evaluate(), (3 + 1) * 2);

    // A rewritten call of a component function keeps that function alive.
    auto pair = function_of_t(make_list(t, t * t), "pair");
    // On the heap so that the original call can be destroyed before the rewritten one is
    // evaluated; with y = 3 the function t * t then gives 9.
    auto component = std::make_unique<Expression>(pair->apply(x).component(2));
    Expression rewritten = component->substitute(xr, y);
    component.reset();
    pair.reset();
    EXPECT_DOUBLE_EQ(rewritten.evaluate(), 9);
}

}  // namespace
}  // namespace mensurex
