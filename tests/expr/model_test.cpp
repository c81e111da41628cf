// Trees, variables and functions: construction, copying, destruction,
// equality, item count and the validity check.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <vector>

#include "expr/expression.h"
#include "exact_double.h"
#include "hand_built.h"

namespace mensurex {
namespace {

using testing::call;
using testing::node;
using testing::same_double;
using testing::unary;

const double NaN = std::numeric_limits<double>::quiet_NaN();
const double INF = std::numeric_limits<double>::infinity();

// Puts its operand in the right slot and leaves the left slot null, the same shape unary() gives.
// With a binary kind such as OP_ADD this is a sum that lacks its left operand, which the equality
// test compares with a complete sum.
Expression without_left(int32_t kind, const Expression &b) { return unary(kind, b); }

// Every node of a tree, and every double its leaves own.
void collect(const Expression &e, std::set<const void *> &out) {
    // The set holds addresses, not values, so two trees can be checked for shared storage by
    // looking up one's addresses in the other. A leaf's double is a separate allocation and gets
    // an entry of its own; the stack and code buffers are not gathered.
    out.insert(&e);
    if (e.leaf_constant) out.insert(e.leaf_constant.get());
    if (e.left) collect(*e.left, out);
    if (e.right) collect(*e.right, out);
}

// ---------------------------------------------------------------------------

struct NumberCase {
    // x is the constructor's argument and kind the node it must give. The OP_ERROR branch of the
    // test never reads number, so those rows just carry 0.
    double x;
    int32_t kind;
    double number;  // value of the OP_NUMBER node (the root, or the NEG's child)
};

class NumberConstruction : public ::testing::TestWithParam<NumberCase> {};

TEST_P(NumberConstruction, GivesTheNodeAndItsValue) {
    const NumberCase &c = GetParam();
    Expression e(c.x);
    // An infinity makes a number node, which evaluates to no value.
    const double evaluated = has_value(c.x) ? c.x : ERROR_VALUE;
    ASSERT_EQ(e.kind, c.kind);
    EXPECT_EQ(e.left, nullptr);
    EXPECT_EQ(e.variable, nullptr);
    EXPECT_EQ(e.function, nullptr);
    EXPECT_EQ(e.visiting, 0);
    switch (c.kind) {
        case OP_ERROR:
            EXPECT_EQ(e.right, nullptr);
            EXPECT_EQ(e.value, ERROR_VALUE);
            EXPECT_EQ(e.evaluate(), ERROR_VALUE);
            break;
        case OP_NUMBER:
            EXPECT_EQ(e.right, nullptr);
            EXPECT_TRUE(same_double(e.value, c.number));
            EXPECT_TRUE(same_double(e.evaluate(), evaluated));
            break;
        case OP_NEG:
            EXPECT_EQ(e.value, ERROR_VALUE);
            ASSERT_NE(e.right, nullptr);
            EXPECT_EQ(e.right->kind, OP_NUMBER);
            EXPECT_TRUE(same_double(e.right->value, c.number));
            EXPECT_TRUE(same_double(e.evaluate(), evaluated));
            break;
    }
}

// The rows sit on the borders between the three kinds. NaN of either sign and ERROR_VALUE itself
// become error nodes. -0.0 is not below zero, so it stays a number, while -INF goes the way of
// every negative number and becomes a negation of INF.
INSTANTIATE_TEST_SUITE_P(Values, NumberConstruction,
                         ::testing::Values(NumberCase{ERROR_VALUE, OP_ERROR, 0},
                                           NumberCase{NaN, OP_ERROR, 0},
                                           NumberCase{-NaN, OP_ERROR, 0},
                                           NumberCase{-2.5, OP_NEG, 2.5},
                                           NumberCase{-0.0, OP_NUMBER, -0.0},
                                           NumberCase{0.0, OP_NUMBER, 0.0},
                                           NumberCase{1e-320, OP_NUMBER, 1e-320},
                                           NumberCase{INF, OP_NUMBER, INF},
                                           NumberCase{-INF, OP_NEG, INF},
                                           // The largest double below ERROR_VALUE is a number.
                                           NumberCase{std::nextafter(ERROR_VALUE, 0.0), OP_NUMBER,
                                                      std::nextafter(ERROR_VALUE, 0.0)}));

// -ERROR_VALUE is negative, so it takes the negation route, and its positive counterpart is
// ERROR_VALUE, which can only be an error node. Evaluation must then give ERROR_VALUE and not its
// opposite: an error passes through a negation unchanged.
TEST(Construction, TheOppositeOfErrorValueIsANegatedError) {
    Expression e(-ERROR_VALUE);
    ASSERT_EQ(e.kind, OP_NEG);
    ASSERT_NE(e.right, nullptr);
    EXPECT_EQ(e.right->kind, OP_ERROR);
    EXPECT_EQ(e.evaluate(), ERROR_VALUE);
    EXPECT_TRUE(e.has_error());
}

TEST(Construction, DefaultAndVariableNodes) {
    Expression none;
    EXPECT_EQ(none.kind, OP_ERROR);
    EXPECT_EQ(none.value, ERROR_VALUE);
    EXPECT_TRUE(none.left == nullptr && none.right == nullptr);
    EXPECT_EQ(none.evaluate(), ERROR_VALUE);

    double xv = 4;
    Variable x("x", &xv);
    Expression v(&x);
    EXPECT_EQ(v.kind, OP_VARIABLE);
    EXPECT_EQ(v.variable, &x);
    // The node keeps the address of the variable's double next to the variable itself. Evaluation
    // reads through that address on each call, which is why the result goes from 4 to -7 below
    // without the tree being rebuilt.
    EXPECT_EQ(v.variable_value, &xv);
    EXPECT_EQ(v.value, ERROR_VALUE);
    EXPECT_EQ(v.evaluate(), 4);
    xv = -7;
    EXPECT_EQ(v.evaluate(), -7);
}

// Two ways to have no double: a variable whose pointer is null, and no variable at all. Both
// evaluate to ERROR_VALUE instead of reading through null. For equality they differ from each
// other, while two nodes without a variable are equal.
TEST(Construction, VariableNodeWithoutDoubleEvaluatesToError) {
    Variable unbound("u", nullptr);
    Expression a(&unbound);
    Expression b(static_cast<Variable *>(nullptr));
    EXPECT_EQ(a.evaluate(), ERROR_VALUE);
    EXPECT_EQ(b.evaluate(), ERROR_VALUE);
    EXPECT_FALSE(expressions_equal(a, b));
    EXPECT_TRUE(expressions_equal(b, Expression(static_cast<Variable *>(nullptr))));
}

// ---------------------------------------------------------------------------
// Copies, assignment and destruction

class TreeFixture : public ::testing::Test {
protected:
    double xv = 3, yv = 5;
    Variable x{"x", &xv}, y{"y", &yv};
    // (x + 1) * -(y ^ 2): a leaf of every kind, and a negative constant.
    Expression tree() {
        Expression sum = node(OP_ADD, Expression(&x), Expression(1.0));
        Expression power = node(OP_POW, Expression(&y), Expression(2.0));
        // With x = 3 and y = 5 this is (3 + 1) * -(5 ^ 2) = 4 * -25 = -100. With x set to 1 it is
        // 2 * -25 = -50. The tests below rely on both values.
        return node(OP_MUL, sum, unary(OP_NEG, power));
    }
};

TEST_F(TreeFixture, CopySharesNothingAndOutlivesItsSource) {
    auto source = std::make_unique<Expression>(tree());
    Expression copy(*source);
    Expression assigned;
    assigned = *source;
    EXPECT_EQ(copy.evaluate(), -100);
    EXPECT_EQ(assigned.evaluate(), -100);
    EXPECT_TRUE(expressions_equal(copy, *source));

    // Three address sets, one for each tree. No address of the copy may occur in the source, and
    // none of the assigned tree in either of the other two. The stack and code buffers are
    // compared apart, because collect() does not visit them.
    std::set<const void *> a, b, c;
    collect(*source, a);
    collect(copy, b);
    collect(assigned, c);
    for (const void *p : b) EXPECT_EQ(a.count(p), 0u);
    for (const void *p : c) EXPECT_EQ(a.count(p) + b.count(p), 0u);
    EXPECT_NE(copy.stack.get(), source->stack.get());
    EXPECT_NE(copy.code.get(), source->code.get());

    // The source goes away before the copies are evaluated again, so a copy that still pointed
    // into it would read freed memory. Changing xv at the same time shows that the copies, though
    // they own their nodes, go on reading the variable's double.
    source.reset();
    xv = 1;
    EXPECT_EQ(copy.evaluate(), -50);
    EXPECT_EQ(assigned.evaluate(), -50);
}

TEST_F(TreeFixture, AssigningAPartOfTheTreeToItsRoot) {
    Expression e = tree();
    // Releasing the old children first would destroy the source before it was read, so assignment
    // must have its copy complete by then. The steps give x + 1 = 4, then that sum's right
    // operand, 1.
    e = *e.left;  // the source lives inside the target
    EXPECT_EQ(e.kind, OP_ADD);
    EXPECT_EQ(e.evaluate(), 4);
    e = *e.right;
    EXPECT_EQ(e.kind, OP_NUMBER);
    EXPECT_EQ(e.evaluate(), 1);
}

TEST_F(TreeFixture, SelfAssignmentChangesNothing) {
    Expression e = tree();
    const Expression *left = e.left.get();
    const StackRoutine *code = e.code.get();
    Expression &self = e;
    e = self;
    // Comparing addresses is stricter than comparing values: a self-assignment that rebuilt an
    // equal tree would still give -100 but would fail here, as would one that released the
    // children before copying them.
    EXPECT_EQ(e.left.get(), left);
    EXPECT_EQ(e.code.get(), code);
    EXPECT_EQ(e.evaluate(), -100);
}

// Goes from a number to an operator tree, then to a variable and to an error node. Each assignment
// has to drop what the former kind owned; a left child surviving the last step would show in the
// final check.
TEST_F(TreeFixture, AssignmentReplacesAKindWithAnother) {
    Expression e(2.0);
    e = tree();
    EXPECT_EQ(e.evaluate(), -100);
    e = Expression(&x);
    EXPECT_EQ(e.evaluate(), 3);
    e = Expression();
    EXPECT_EQ(e.evaluate(), ERROR_VALUE);
    EXPECT_EQ(e.left, nullptr);
}

// Resetting right to left's pointer leaves two owning slots with one node, so the destructor and
// the assignment must notice the equal pointers. The copy duplicates the slot twice and gives 6 +
// 6 = 12. Exit code 2 means the copy shares its child, 3 a wrong value. The inner block closes
// before std::exit(0), because exit does not unwind the stack and the destructors under test would
// otherwise not run.
TEST(Destruction, BothSlotsHoldingOneChildDestroyItOnce) {
    // Run apart, so that a double release shows as a crash of that process
    // instead of corrupting this one.
    EXPECT_EXIT(
        {
            {
                double xv = 2;
                Variable x("x", &xv);
                auto e = std::make_unique<Expression>(
                    node(OP_ADD, node(OP_MUL, Expression(&x), Expression(3.0)), Expression(1.0)));
                e->right.reset(e->left.get());
                Expression copy(*e);  // copies each slot on its own
                if (copy.left.get() == copy.right.get()) std::exit(2);
                if (copy.evaluate() != 12) std::exit(3);
                e.reset();
                Expression assigned(1.0);
                assigned = copy;
                assigned.right.reset(assigned.left.get());
                assigned = Expression(5.0);  // releases the shared child once
            }
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

// ---------------------------------------------------------------------------
// Equality, item count, number test

TEST(Equality, FollowsKindAndStructure) {
    double xv = 1, other = 1;
    // Variable nodes are equal when name and address of the double agree, whichever Variable
    // object they refer to. x_again therefore equals x, while x_elsewhere does not, although both
    // doubles hold 1.
    Variable x("x", &xv), x_again("x", &xv), x_elsewhere("x", &other), X("X", &xv);
    // Both functions are undefined and have no content to tell them apart, so only their addresses
    // can make a call of f differ from a call of g. Arguments are not compared: f(x) equals f(7).
    UserFunction f, g;
    struct Case {
        const char *what;
        Expression a, b;
        bool equal;
    } cases[] = {
        {"two error nodes", Expression(), Expression(ERROR_VALUE), true},
        {"equal numbers", Expression(2.0), Expression(2.0), true},
        {"zero and negative zero", Expression(0.0), Expression(-0.0), true},
        {"different numbers", Expression(2.0), Expression(3.0), false},
        {"same name, same double", Expression(&x), Expression(&x_again), true},
        {"same name, other double", Expression(&x), Expression(&x_elsewhere), false},
        {"names differ in case", Expression(&x), Expression(&X), false},
        {"same function, other argument", call(f, Expression(&x)), call(f, Expression(7.0)), true},
        {"other function", call(f, Expression(&x)), call(g, Expression(&x)), false},
        {"different kinds", Expression(&x), Expression(1.0), false},
        {"same sums", node(OP_ADD, Expression(&x), Expression(1.0)),
         node(OP_ADD, Expression(&x_again), Expression(1.0)), true},
        {"sums differing on the right", node(OP_ADD, Expression(&x), Expression(1.0)),
         node(OP_ADD, Expression(&x), Expression(2.0)), false},
        {"sums differing on the left", node(OP_ADD, Expression(1.0), Expression(&x)),
         node(OP_ADD, Expression(2.0), Expression(&x)), false},
        {"a missing operand", without_left(OP_ADD, Expression(1.0)),
         node(OP_ADD, Expression(1.0), Expression(1.0)), false},
        {"negations of equal numbers", Expression(-4.0), unary(OP_NEG, Expression(4.0)), true},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(expressions_equal(c.a, c.b), c.equal) << c.what;
        // Equality must be symmetric. The swapped order matters most for the row with a missing
        // operand, where the null slot is first on one side and then on the other.
        EXPECT_EQ(expressions_equal(c.b, c.a), c.equal) << c.what << " (swapped)";
    }
}

double twice(double v) { return 2 * v; }

TEST(ItemCount, CountsListItemsAndFunctionResults) {
    double xv = 0, yv = 0, zv = 0;
    Variable x("x", &xv), y("y", &yv), z("z", &zv);
    Expression X(&x), Y(&y), Z(&z);
    UserFunction undefined, native(twice);
    double pv = 0;
    Variable p("p", &pv);
    // The body is a list of two items, p and sin p, so a call of this function counts 2 whatever
    // its argument is. The count comes from the body for expression functions, is 1 for a native
    // one and 0 for an undefined one.
    UserFunction vector(node(OP_LIST, Expression(&p), unary(OP_SIN, Expression(&p))), &p);
    UserFunction scalar(unary(OP_SIN, Expression(&p)), &p);
    struct Case {
        const char *what;
        Expression e;
        int32_t count;
    } cases[] = {
        {"a number", Expression(2.0), 1},
        {"an error", Expression(), 1},
        {"x , y", node(OP_LIST, X, Y), 2},
        {"(x , y) , z", node(OP_LIST, node(OP_LIST, X, Y), Z), 2},
        {"x , (y , z)", node(OP_LIST, X, node(OP_LIST, Y, Z)), 3},
        {"a list without right item", Expression::make_node(OP_LIST, &X, nullptr), 0},
        {"a call of an undefined function", call(undefined, X), 0},
        {"a call of a native function", call(native, node(OP_LIST, X, Y)), 1},
        {"a call of a vector-valued function", call(vector, X), 2},
        {"a call of a scalar function", call(scalar, X), 1},
        {"a sum of lists", node(OP_ADD, node(OP_LIST, X, Y), Z), 1},
    };
    // A list counts its left item as one and adds the count of its right item. So x , (y , z)
    // gives 1 + (1 + 1) = 3, but (x , y) , z gives 1 + 1 = 2, because the nested list on the left
    // is not entered.
    for (const Case &c : cases) EXPECT_EQ(c.e.item_count(), c.count) << c.what;
}

TEST(ItemCount, EndsOnAFunctionThatYieldsItself) {
    double pv = 0;
    Variable p("p", &pv);
    UserFunction f;
    // call() stores the address of f, and the assignment fills that same object, so the body ends
    // up calling the function it belongs to. Following bodies would never end; the visiting mark
    // on the body stops the walk with 0 and must be clear again afterwards.
    f = UserFunction(call(f, Expression(&p)), &p);  // f(p) = f(p)
    Expression e = call(f, Expression(1.0));
    EXPECT_EQ(e.item_count(), 0);
    EXPECT_EQ(f.body.visiting, 0);
}

TEST(NumberValue, MatchesOnlyNumberNodes) {
    double xv = 0;
    Variable x("x", &xv);
    EXPECT_TRUE(is_number_value(Expression(0.0), 0));
    EXPECT_TRUE(is_number_value(Expression(-0.0), 0));
    EXPECT_TRUE(is_number_value(Expression(2.5), 2.5));
    EXPECT_FALSE(is_number_value(Expression(2.5), 2));
    EXPECT_FALSE(is_number_value(Expression(-1.0), -1));  // a negation, not a number
    EXPECT_FALSE(is_number_value(Expression(&x), 0));
    // An error node's value field is ERROR_VALUE, so comparing values alone would match here. The
    // kind has to be tested as well.
    EXPECT_FALSE(is_number_value(Expression(), ERROR_VALUE));
}

// ---------------------------------------------------------------------------
// Validity

TEST(Validity, AnErrorAnywhereMakesTheTreeInvalid) {
    double xv = 0;
    Variable x("x", &xv);
    Expression X(&x);
    EXPECT_FALSE(node(OP_ADD, X, node(OP_MUL, Expression(2.0), X)).has_error());
    EXPECT_TRUE(node(OP_ADD, X, node(OP_MUL, Expression(2.0), Expression())).has_error());
    EXPECT_TRUE(node(OP_ADD, node(OP_MUL, Expression(), X), X).has_error());
    EXPECT_TRUE(unary(OP_SIN, unary(OP_NEG, Expression())).has_error());
    // The root is a negation whose own value field is ERROR_VALUE, yet the tree is valid: the
    // check goes by the kinds of the nodes and not by that field.
    EXPECT_FALSE(Expression(-3.0).has_error());
}

class FunctionValidity : public ::testing::Test {
protected:
    double xv = 2, pv = 0, qv = 0;
    // Members are initialised in the order of declaration. X, P and Q take the address of the
    // double out of their variable when they are built, so the variables must come first, and the
    // tests depend on that order staying.
    Variable x{"x", &xv}, p{"p", &pv}, q{"q", &qv};
    Expression X{&x}, P{&p}, Q{&q};
};

TEST_F(FunctionValidity, CallsOfDefinedAndUndefinedFunctions) {
    UserFunction undefined, native(twice);
    UserFunction square(node(OP_MUL, P, P), &p);
    Variable *pq[] = {&p, &q};
    UserFunction difference(node(OP_SUB, P, Q), 2, pq);
    UserFunction broken(node(OP_ADD, P, Expression()), &p);
    UserFunction uses_undefined(call(undefined, P), &p);
    EXPECT_FALSE(call(native, X).has_error());
    EXPECT_FALSE(call(square, X).has_error());
    // One function called inside its own argument is nesting, not recursion: the inner call is
    // finished before the outer body runs. The check must not take the repeated function for a
    // cycle.
    EXPECT_FALSE(unary(OP_SIN, call(square, call(square, X))).has_error());
    EXPECT_FALSE(call(difference, node(OP_LIST, X, Expression(1.0))).has_error());
    EXPECT_TRUE(call(undefined, X).has_error());
    EXPECT_TRUE(node(OP_ADD, X, call(undefined, X)).has_error());
    EXPECT_TRUE(call(broken, X).has_error());
    EXPECT_TRUE(call(uses_undefined, X).has_error());
    // Too few argument values for the parameters: never evaluable.
    EXPECT_TRUE(call(difference, X).has_error());
    Expression no_function = Expression::make_node(OP_CALL, nullptr, &X);
    EXPECT_TRUE(no_function.has_error());
    EXPECT_EQ(no_function.evaluate(), ERROR_VALUE);
}

TEST_F(FunctionValidity, ABodyEqualToTheRootIsRejected) {
    UserFunction f;
    f = UserFunction(call(f, P), &p);  // f's body is a call of f
    // Calls compare by function, so any call of f equals f's body.
    EXPECT_TRUE(call(f, X).has_error());
    // A mark left set would make the next walk over this body believe it was already inside it,
    // and stop at once.
    EXPECT_EQ(f.body.visiting, 0);
}

TEST_F(FunctionValidity, RecursiveBodiesEndTheCheckAndLeaveFlagsClear) {
    // f(p) = p + f(p) and, through each other, g(p) = h(p) * 2, h(p) = g(p) - 1.
    UserFunction f, g, h;
    // The bodies are built while some of the functions they call are still undefined. That works
    // because a call holds an address: g's body refers to h, and h gets its own body in place two
    // lines further on.
    f = UserFunction(node(OP_ADD, P, call(f, P)), &p);
    g = UserFunction(node(OP_MUL, call(h, P), Expression(2.0)), &p);
    h = UserFunction(node(OP_SUB, call(g, P), Expression(1.0)), &p);
    // Each root differs from the three bodies, so the shortcut for a body equal to the root does
    // not apply and the check has to follow the calls until it meets a body again. No tree or body
    // holds an error node; the recursion alone makes them invalid.
    Expression trees[] = {unary(OP_SIN, call(f, X)), node(OP_ADD, X, call(g, X)),
                          unary(OP_ABS, call(h, X))};
    for (Expression &e : trees) {
        EXPECT_TRUE(e.has_error());
        EXPECT_EQ(f.body.visiting + g.body.visiting + h.body.visiting, 0);
    }
}

// ---------------------------------------------------------------------------
// Height bound

TEST(HeightBound, ATreeTallerThanTheBoundBecomesAnErrorLeaf) {
    double xv = 0.5;
    Variable x("x", &xv);
    Expression e(&x);
    // A leaf has height 1 and the loop adds MAX_HEIGHT - 1 levels, which lands exactly on the
    // bound. Odd rounds add OP_ABS, so the last one does when MAX_HEIGHT is even; the kind and the
    // value 0.5 expected below depend on that, as an outer negation would give -0.5.
    for (int i = 1; i < MAX_HEIGHT; ++i) e = unary(i % 2 ? OP_ABS : OP_NEG, e);
    ASSERT_EQ(e.height, MAX_HEIGHT);
    EXPECT_EQ(e.kind, OP_ABS);
    EXPECT_EQ(e.evaluate(), 0.5);
    EXPECT_FALSE(e.has_error());

    Expression taller = node(OP_ADD, Expression(1.0), e);
    EXPECT_EQ(taller.kind, OP_ERROR);
    EXPECT_EQ(taller.height, 1);
    EXPECT_TRUE(taller.left == nullptr && taller.right == nullptr);
    EXPECT_EQ(taller.evaluate(), ERROR_VALUE);
    EXPECT_TRUE(taller.has_error());

    // Nesting goes on from the error leaf; no tree ever exceeds the bound.
    Expression chain(1.0);
    // The round that would reach MAX_HEIGHT + 1 gives an error leaf of height 1 instead. The eight
    // rounds left build on that leaf, so the chain ends at height 9 with the error at its bottom,
    // where has_error() must still find it.
    for (int i = 0; i < MAX_HEIGHT + 8; ++i) {
        chain = unary(OP_SQRT, chain);
        ASSERT_LE(chain.height, MAX_HEIGHT);
    }
    EXPECT_TRUE(chain.has_error());
}

// ---------------------------------------------------------------------------
// Variables

TEST(Variables, AssignmentAndEquality) {
    double a = 1, b = 2;
    Variable v("speed", &a), w("other", &b);
    EXPECT_FALSE(variables_equal(v, w));
    // Assignment takes over the name and the address of the double, not its content, so v and w
    // then refer to the same a. Equality likewise compares addresses, and names with regard to
    // case.
    w = v;
    EXPECT_EQ(w.name, "speed");
    EXPECT_EQ(w.value, &a);
    EXPECT_TRUE(variables_equal(v, w));
    Variable &self = v;
    v = self;
    EXPECT_EQ(v.name, "speed");
    EXPECT_FALSE(variables_equal(v, Variable("Speed", &a)));
    EXPECT_FALSE(variables_equal(v, Variable("speed", &b)));
    EXPECT_EQ(a, 1);  // variables never write their double
    // A null name is accepted and stored as the empty string.
    EXPECT_EQ(Variable(nullptr, &a).name, "");
}

// ---------------------------------------------------------------------------
// Functions

double add_one(double v) { return v + 1; }

TEST(Functions, ConstructorsSetKindParametersAndBuffers) {
    double pv = 0, qv = 0;
    Variable p("p", &pv), q("q", &qv);
    Variable *pq[] = {&p, &q};

    UserFunction undefined;
    EXPECT_EQ(undefined.kind, FUNC_UNDEFINED);
    EXPECT_EQ(undefined.param_count, 0);
    EXPECT_TRUE(undefined.params == nullptr && undefined.saved_values == nullptr);
    EXPECT_EQ(undefined.body.kind, OP_ERROR);
    EXPECT_EQ(undefined.name, "");

    UserFunction native(add_one);
    EXPECT_EQ(native.kind, FUNC_NATIVE);
    EXPECT_EQ(native.native, &add_one);
    EXPECT_EQ(native.param_count, 1);
    // A native function takes one argument yet owns no parameter array and no buffer for saved
    // values: both serve only functions with a body and at least one parameter, whose variables
    // are overwritten during a call.
    EXPECT_TRUE(native.params == nullptr && native.saved_values == nullptr);
    EXPECT_EQ(native.body.kind, OP_ERROR);

    Expression body = node(OP_SUB, Expression(&p), Expression(&q));
    UserFunction two(body, 2, pq);
    EXPECT_EQ(two.kind, FUNC_EXPRESSION);
    EXPECT_EQ(two.param_count, 2);
    ASSERT_NE(two.params, nullptr);
    EXPECT_EQ(two.params[0], &p);
    EXPECT_EQ(two.params[1], &q);
    EXPECT_NE(two.saved_values, nullptr);
    EXPECT_TRUE(expressions_equal(two.body, body));
    // The function keeps its own copy of the body, so the expression passed in may change or go
    // away afterwards.
    EXPECT_NE(two.body.left.get(), body.left.get());

    UserFunction none(Expression(5.0), 0, nullptr);
    EXPECT_EQ(none.kind, FUNC_EXPRESSION);
    EXPECT_TRUE(none.params == nullptr && none.saved_values == nullptr);

    UserFunction one(Expression(&p), &p);
    EXPECT_EQ(one.param_count, 1);
    EXPECT_EQ(one.params[0], &p);
}

TEST(Functions, CopiesAndAssignmentsOwnTheirOwnArrays) {
    double pv = 0, qv = 0;
    Variable p("p", &pv), q("q", &qv);
    Variable *pq[] = {&p, &q};
    UserFunction f(node(OP_SUB, Expression(&p), Expression(&q)), 2, pq);
    f.set_name("diff");

    UserFunction copy(f);
    EXPECT_EQ(copy.name, "diff");
    EXPECT_EQ(copy.kind, FUNC_EXPRESSION);
    EXPECT_EQ(copy.param_count, 2);
    EXPECT_NE(copy.params.get(), f.params.get());
    EXPECT_NE(copy.saved_values.get(), f.saved_values.get());
    // The array is copied but the Variable objects it points to are shared, so parameters have to
    // outlive each function that names them and all copies of it.
    EXPECT_EQ(copy.params[1], &q);
    EXPECT_NE(copy.body.left.get(), f.body.left.get());

    UserFunction assigned(add_one);
    assigned = f;
    EXPECT_EQ(assigned.name, "diff");
    EXPECT_EQ(assigned.kind, FUNC_EXPRESSION);
    EXPECT_NE(assigned.params.get(), f.params.get());
    double args[] = {10, 4};
    EXPECT_EQ(assigned.call_with(args), 6);

    // Going from an expression function to a native one must release both arrays and reset the
    // body to an error node. The name is assigned too, so "diff" becomes empty; a name has to be
    // set after an assignment, not before.
    assigned = UserFunction(add_one);
    EXPECT_EQ(assigned.kind, FUNC_NATIVE);
    EXPECT_EQ(assigned.param_count, 1);
    EXPECT_TRUE(assigned.params == nullptr && assigned.saved_values == nullptr);
    EXPECT_EQ(assigned.body.kind, OP_ERROR);
    EXPECT_EQ(assigned.name, "");
    EXPECT_EQ(assigned.call_one(1), 2);

    UserFunction &self = f;
    f = self;
    EXPECT_EQ(f.call_with(args), 6);
    f.set_name("other");
    EXPECT_EQ(f.name, "other");
    EXPECT_EQ(copy.name, "diff");
}

TEST(Functions, CallsRestoreTheParameterValues) {
    double pv = 100, qv = 200;
    Variable p("p", &pv), q("q", &qv);
    Variable *pq[] = {&p, &q};
    UserFunction diff(node(OP_SUB, Expression(&p), Expression(&q)), 2, pq);
    double args[] = {7, 2};
    // The call writes 7 and 2 into the doubles of p and q, evaluates the body to 5 and puts 100
    // and 200 back. A caller that uses the same variables elsewhere sees no change.
    EXPECT_EQ(diff.call_with(args), 5);
    EXPECT_EQ(pv, 100);
    EXPECT_EQ(qv, 200);
    EXPECT_EQ(diff.call_one(1), ERROR_VALUE);  // takes two
    EXPECT_EQ(pv, 100);

    UserFunction square(node(OP_MUL, Expression(&p), Expression(&p)), &p);
    EXPECT_EQ(square.call_one(3), 9);
    // A function of one parameter reads only the first element of the array: 7 * 7 = 49.
    EXPECT_EQ(square.call_with(args), 49);
    EXPECT_EQ(pv, 100);

    // Two parameters on one double: it still gets back its value.
    Variable *pp[] = {&p, &p};
    // Both arguments go into the same double, and the second one, 2, is what the body reads. A
    // value saved between the two writes would be 7, and restoring in forward order would then
    // leave 7 instead of 100.
    UserFunction shared(Expression(&p), 2, pp);
    EXPECT_EQ(shared.call_with(args), 2);
    EXPECT_EQ(pv, 100);
}

TEST(Functions, UndefinedAndNativeCalls) {
    double pv = 100;
    Variable p("p", &pv);
    UserFunction undefined;
    double args[] = {1, 2};
    EXPECT_EQ(undefined.call_with(args), ERROR_VALUE);
    EXPECT_EQ(undefined.call_one(1), ERROR_VALUE);
    EXPECT_EQ(pv, 100);

    UserFunction native(add_one);
    EXPECT_EQ(native.call_one(4), 5);
    // call_with() hands a native routine only the first argument: 1 + 1 = 2. The null routine
    // below must give ERROR_VALUE rather than be called.
    EXPECT_EQ(native.call_with(args), 2);
    UserFunction null_native(static_cast<NativeRoutine>(nullptr));
    EXPECT_EQ(null_native.call_one(4), ERROR_VALUE);
}

TEST(Functions, ABodyCallingItsOwnFunctionGetsErrorForTheInnerCall) {
    double pv = 100, xv = 3;
    Variable p("p", &pv), x("x", &xv);
    // f(p) = p + 0 * f(p): the inner call yields ERROR_VALUE, the zero
    // factor then absorbs it, so the outer call completes with p.
    UserFunction f;
    f = UserFunction(node(OP_ADD, Expression(&p),
                          node(OP_MUL, call(f, Expression(&p)), Expression(0.0))),
                     &p);
    EXPECT_EQ(f.call_one(3), 3);
    EXPECT_EQ(pv, 100);
    EXPECT_FALSE(f.running);
    EXPECT_EQ(call(f, Expression(&x)).evaluate(), 3);

    // Through another function: g(p) = h(p), h(p) = g(p) + 1.
    UserFunction g, h;
    g = UserFunction(call(h, Expression(&p)), &p);
    h = UserFunction(node(OP_ADD, call(g, Expression(&p)), Expression(1.0)), &p);
    // g calls h, which calls g again while it is running. That inner call gives ERROR_VALUE, and
    // h's + 1 does not turn it into an ordinary number. Both running flags must be clear
    // afterwards, or each later call would be refused as well.
    EXPECT_EQ(g.call_one(1), ERROR_VALUE);
    EXPECT_EQ(pv, 100);
    EXPECT_FALSE(g.running || h.running);
    EXPECT_EQ(g.call_one(1), ERROR_VALUE);  // the guard does not stick
}

}  // namespace
}  // namespace mensurex
