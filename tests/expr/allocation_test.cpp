// Evaluation runs on every read and write of a device attribute: it must not
// allocate, whatever the tree calls. Every operator new of this program is
// counted, so a stretch that leaves the count unchanged allocated nothing.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>

#include "expr/expression.h"
#include "hand_built.h"

namespace {
std::atomic<long> allocations{0};
}

// GCC sees the replacement operator new's malloc reach free in the
// replacement delete and takes the pair for a mismatch; it is the intended one.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void *operator new(std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void *p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void *operator new[](std::size_t size) { return operator new(size); }
void operator delete(void *p) noexcept { std::free(p); }
void operator delete[](void *p) noexcept { operator delete(p); }
void operator delete(void *p, std::size_t) noexcept { operator delete(p); }
void operator delete[](void *p, std::size_t) noexcept { operator delete(p); }
#pragma GCC diagnostic pop

namespace mensurex {
namespace {

using testing::call;
using testing::node;
using testing::unary;

double halve(double v) { return v / 2; }

TEST(Allocation, EvaluationAllocatesNothing) {
    double xv = 0.25, yv = 3, pv = 0, qv = 0;
    Variable x("x", &xv), y("y", &yv), p("p", &pv), q("q", &qv);
    Expression X(&x), Y(&y), P(&p), Q(&q);
    Variable *pq[] = {&p, &q};
    UserFunction native(halve), undefined;
    UserFunction hypot(unary(OP_SQRT, node(OP_ADD, node(OP_POW, P, Expression(2.0)),
                                           node(OP_POW, Q, Expression(2.0)))),
                       2, pq);
    UserFunction nested(node(OP_MUL, call(native, P), call(hypot, node(OP_LIST, P, P))), &p);
    Expression trees[] = {
        node(OP_ADD, node(OP_MUL, Expression(2.0), X), Expression(1.0)),
        node(OP_ADD, node(OP_POW, unary(OP_SIN, X), Expression(2.0)),
             node(OP_POW, unary(OP_COS, X), Expression(2.0))),
        unary(OP_ATAN, node(OP_LIST, Y, X)),
        node(OP_SUB, call(hypot, node(OP_LIST, X, Y)), call(nested, Y)),
        node(OP_ADD, X, call(undefined, node(OP_LIST, X, Y))),
        node(OP_TENPOW, node(OP_ROOT, Expression(3.0), Expression(-8.0)), unary(OP_LOG, Y)),
        // A two-segment table, a clamp and a rounding.
        unary(OP_IF, node(OP_LIST, node(OP_LIST, node(OP_LESS, X, Expression(0.5)), unary(OP_LOG10, Y)),
                          unary(OP_ROUND, node(OP_MUL, X, Expression(64.0))))),
        unary(OP_MIN, node(OP_LIST, unary(OP_MAX, node(OP_LIST, X, Expression(0.1))), unary(OP_FLOOR, Y))),
    };
    for (Expression &e : trees) {
        double first = e.evaluate();
        long before = allocations.load();
        for (int i = 0; i < 1000; ++i) {
            xv = i * 0.001;
            e.evaluate();
        }
        EXPECT_EQ(allocations.load(), before);
        xv = 0.25;
        EXPECT_EQ(e.evaluate(), first);
    }
}

}  // namespace
}  // namespace mensurex
