// The derivative checked against GiNaC on random expressions over x and y
// (sums, products, quotients, powers, roots, "E", the named functions, min,
// max, if over a comparison, and calls of user functions), and the printer
// checked against the parser:
// printing a tree and parsing the text again gives the same values.
//
// Expressions are generated twice over, as an engine tree and as a GiNaC
// expression of the same mathematics, from one fixed seed. Values are
// compared only at points where both sides are defined.
#include <ginac/ginac.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "expr/builders.h"
#include "expr/expression.h"

// CLN, GiNaC's number library, keeps a few bytes from its start-up that it
// never frees; only those are excused in the sanitizer build.
extern "C" const char *__lsan_default_suppressions() { return "leak:libcln.so\n"; }

namespace mensurex {
namespace {

constexpr double TOLERANCE = 1e-9;

struct Pair {
    Expression tree;
    GiNaC::ex math;
};

// The user functions the expressions call, each with its GiNaC counterpart.
struct Library {
    double pv = 0, qv = 0;
    Variable p{"p", &pv}, q{"q", &qv};
    std::vector<std::unique_ptr<UserFunction>> functions;
    // f(p) = p^2 + sin(p), g(p, q) = p*q + p/q, h(p) = exp(p)/(1 + p^2),
    // k(p) = p*x + cos(p) (x is not a parameter), v(p) = p , p^2.
    UserFunction *f, *g, *h, *k, *v;

    UserFunction *define(const char *name, const Expression &body, std::vector<Variable *> params) {
        functions.push_back(
            std::make_unique<UserFunction>(body, int32_t(params.size()), params.data()));
        functions.back()->set_name(name);
        return functions.back().get();
    }

    explicit Library(Variable *x) {
        Expression P(&p), Q(&q), X(x), one(1.0), two(2.0);
        f = define("f", pow(P, two) + sin(P), {&p});
        g = define("g", P * Q + P / Q, {&p, &q});
        h = define("h", exp(P) / (one + pow(P, two)), {&p});
        k = define("k", P * X + cos(P), {&p});
        v = define("v", make_list(P, pow(P, two)), {&p});
    }

    std::vector<UserFunction *> all() const { return {f, g, h, k, v}; }
};

class Generator {
public:
    Generator(Variable *x, Variable *y, const GiNaC::realsymbol &xs, const GiNaC::realsymbol &ys,
              const Library &library, unsigned seed)
        : x_(x), y_(y), xs_(xs), ys_(ys), lib_(library), random_(seed) {}

    // An expression that GiNaC can hold: its automatic evaluation throws on
    // a division by an expression that is zero, such as 1/(x-x); then the
    // generator draws again.
    Pair expression(int depth) {
        while (true) {
            try {
                return draw(depth);
            } catch (const std::exception &) {
            }
        }
    }

    Pair draw(int depth) {
        if (depth == 0 || pick(5) == 0) return leaf();
        switch (pick(23)) {
        case 0: case 1: return binary(OP_ADD, depth, [](auto a, auto b) { return a + b; });
        case 2: return binary(OP_SUB, depth, [](auto a, auto b) { return a - b; });
        case 3: case 4: return binary(OP_MUL, depth, [](auto a, auto b) { return a * b; });
        case 5: return binary(OP_DIV, depth, [](auto a, auto b) { return a / b; });
        case 6: return integer_power(depth);
        case 7: return binary(OP_POW, depth, [](auto a, auto b) { return GiNaC::pow(a, b); });
        case 8: return unary(OP_NEG, depth, [](auto a) { return -a; });
        case 9: return unary(OP_SIN, depth, [](auto a) { return GiNaC::sin(a); });
        case 10: return unary(OP_COS, depth, [](auto a) { return GiNaC::cos(a); });
        case 11: return unary(OP_TAN, depth, [](auto a) { return GiNaC::tan(a); });
        case 12: return unary(OP_EXP, depth, [](auto a) { return GiNaC::exp(a); });
        case 13: return unary(OP_LOG, depth, [](auto a) { return GiNaC::log(a); });
        case 14: return unary(OP_SQRT, depth, [](auto a) { return GiNaC::sqrt(a); });
        case 15: return unary(OP_ABS, depth, [](auto a) { return GiNaC::abs(a); });
        case 16: {
            switch (pick(4)) {
            case 0: return unary(OP_ASIN, depth, [](auto a) { return GiNaC::asin(a); });
            case 1: return unary(OP_ACOS, depth, [](auto a) { return GiNaC::acos(a); });
            case 2: return unary(OP_ATAN, depth, [](auto a) { return GiNaC::atan(a); });
            default: return two_argument_atan(depth);
            }
        }
        case 17: return root(depth);
        case 18: return tenpow(depth);
        case 19: return newer(depth);
        default: return call(depth);
        }
    }

    // Small integers and short decimals only, which print exactly.
    Pair leaf() {
        switch (pick(4)) {
        case 0: return {Expression(x_), xs_};
        case 1: return {Expression(y_), ys_};
        case 2: {
            int n = 1 + pick(5);
            return {Expression(double(n)), GiNaC::numeric(n)};
        }
        default: {
            int tenths = 1 + pick(30);
            return {Expression(tenths / 10.0), GiNaC::numeric(tenths, 10)};
        }
        }
    }

private:
    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }

    template <typename Math>
    Pair binary(int32_t kind, int depth, Math math) {
        Pair a = expression(depth - 1), b = expression(depth - 1);
        return {Expression::make_node(kind, &a.tree, &b.tree), math(a.math, b.math)};
    }

    template <typename Math>
    Pair unary(int32_t kind, int depth, Math math) {
        Pair a = expression(depth - 1);
        return {Expression::make_node(kind, nullptr, &a.tree), math(a.math)};
    }

    Pair integer_power(int depth) {
        Pair a = expression(depth - 1);
        int n = 2 + pick(3);
        const Expression exponent(static_cast<double>(n));
        return {Expression::make_node(OP_POW, &a.tree, &exponent), GiNaC::pow(a.math, n)};
    }

    Pair two_argument_atan(int depth) {
        Pair a = expression(depth - 1), b = expression(depth - 1);
        Expression list = make_list(a.tree, b.tree);
        return {Expression::make_node(OP_ATAN, nullptr, &list), GiNaC::atan2(a.math, b.math)};
    }

    Pair root(int depth) {  // n # u, the n-th root of u
        Pair u = expression(depth - 1);
        int n = 2 + pick(2);
        const Expression degree(static_cast<double>(n));
        return {Expression::make_node(OP_ROOT, &degree, &u.tree),
                GiNaC::pow(u.math, GiNaC::numeric(1, n))};
    }

    Pair tenpow(int depth) {  // a E b, a times 10 to the b
        Pair a = expression(depth - 1), b = expression(depth - 1);
        return {Expression::make_node(OP_TENPOW, &a.tree, &b.tree),
                a.math * GiNaC::pow(10, b.math)};
    }

    // |u|/u: GiNaC's own sign and step functions have derivatives that it
    // evaluates to numbers other than 0, while that of |u|/u is 0 wherever
    // u is not (and at 0 it has no value, so no point there is compared).
    static GiNaC::ex sign_of(const GiNaC::ex &u) { return GiNaC::abs(u) / u; }

    // The base-10 logarithm, the sign, min, max and the conditional. GiNaC
    // has no min and max, but (a+b-|a-b|)/2 is the minimum; a conditional
    // over a < b is a sum weighted by the step (1 + sign(b-a))/2.
    Pair newer(int depth) {
        switch (pick(5)) {
        case 0: return unary(OP_LOG10, depth, [](auto a) { return GiNaC::log(a) / GiNaC::log(10); });
        case 1: return unary(OP_SIGN, depth, [](auto a) { return sign_of(a); });
        case 2:
        case 3: {
            const bool minimum = pick(2) == 0;
            Pair a = expression(depth - 1), b = expression(depth - 1);
            Expression list = make_list(a.tree, b.tree);
            const GiNaC::ex spread = GiNaC::abs(a.math - b.math);
            return {Expression::make_node(minimum ? OP_MIN : OP_MAX, nullptr, &list),
                    (a.math + b.math + (minimum ? -spread : spread)) / 2};
        }
        default: {
            Pair a = expression(depth - 1), b = expression(depth - 1);
            Pair when_true = expression(depth - 1), when_false = expression(depth - 1);
            const Expression condition = Expression::make_node(OP_LESS, &a.tree, &b.tree);
            Expression list = make_list(make_list(condition, when_true.tree), when_false.tree);
            const GiNaC::ex taken = (1 + sign_of(b.math - a.math)) / 2;
            return {Expression::make_node(OP_IF, nullptr, &list),
                    taken * when_true.math + (1 - taken) * when_false.math};
        }
        }
    }

    Pair call(int depth) {
        Pair a = expression(depth - 1);
        switch (pick(6)) {
        case 0:
            return {lib_.f->apply(a.tree), GiNaC::pow(a.math, 2) + GiNaC::sin(a.math)};
        case 1: {
            Pair b = expression(depth - 1);
            return {lib_.g->apply(make_list(a.tree, b.tree)), a.math * b.math + a.math / b.math};
        }
        case 2:
            return {lib_.h->apply(a.tree), GiNaC::exp(a.math) / (1 + GiNaC::pow(a.math, 2))};
        case 3:
            return {lib_.k->apply(a.tree), a.math * xs_ + GiNaC::cos(a.math)};
        case 4:  // g over the two components of v: g(w, w^2)
            return {lib_.g->apply(lib_.v->apply(a.tree)),
                    a.math * GiNaC::pow(a.math, 2) + a.math / GiNaC::pow(a.math, 2)};
        default: {  // the components of v, through a scalar function
            Pair b = expression(depth - 1);
            return {lib_.f->apply(lib_.v->apply(a.tree).component(2)) + b.tree,
                    GiNaC::pow(GiNaC::pow(a.math, 2), 2) + GiNaC::sin(GiNaC::pow(a.math, 2)) +
                        b.math};
        }
        }
    }

    Variable *x_, *y_;
    const GiNaC::realsymbol &xs_, &ys_;
    const Library &lib_;
    std::mt19937 random_;
};

// The value of a GiNaC expression at a point, when it is a real number.
bool ginac_value(const GiNaC::ex &e, const GiNaC::realsymbol &xs, const GiNaC::realsymbol &ys,
                 double x, double y, double &value) {
    try {
        GiNaC::ex at = GiNaC::evalf(e.subs(GiNaC::lst{xs == x, ys == y}));
        if (!GiNaC::is_a<GiNaC::numeric>(at)) return false;
        const GiNaC::numeric n = GiNaC::ex_to<GiNaC::numeric>(at);
        if (!n.is_real()) return false;
        value = n.to_double();
        return std::isfinite(value);
    } catch (const std::exception &) {
        return false;  // a pole, or a division by zero
    }
}

// The reference at a point where the derivative is well conditioned: a
// relative nudge of the point far below the tolerance must not move it
// noticeably (otherwise the rounding of the double evaluation, not the
// derivative, would decide the comparison).
bool reference_value(const GiNaC::ex &e, const GiNaC::realsymbol &xs, const GiNaC::realsymbol &ys,
                     double x, double y, double &value) {
    constexpr double NUDGE = 1e-13;
    double nudged;
    return ginac_value(e, xs, ys, x, y, value) &&
           ginac_value(e, xs, ys, x * (1 + NUDGE), y * (1 - NUDGE), nudged) &&
           std::fabs(nudged - value) <= 0.01 * TOLERANCE * std::max(1.0, std::fabs(value));
}

bool engine_value(Expression &e, double &value) {
    value = e.evaluate();
    return !is_error_value(value) && std::isfinite(value);
}

bool agree(double ours, double reference) {
    return std::fabs(ours - reference) <= TOLERANCE * std::max(1.0, std::fabs(reference));
}

struct Point {
    double x, y;
};
const Point POINTS[] = {{0.7, 1.3}, {1.9, 0.45}, {-0.6, 2.2}, {0.35, -1.4}};

class DifferentialTest : public ::testing::Test {
protected:
    double xv = 0, yv = 0;
    Variable x{"x", &xv}, y{"y", &yv};
    GiNaC::realsymbol xs{"x"}, ys{"y"};
    Library library{&x};
};

TEST_F(DifferentialTest, DerivativeAgreesWithGinac) {
    Generator generator(&x, &y, xs, ys, library, 20261222);
    int compared = 0, expressions_compared = 0;
    for (int i = 0; i < 300; ++i) {
        Pair pair = generator.expression(1 + i % 4);
        bool any = false;
        for (const Variable *v : {&x, &y}) {
            Expression ours = pair.tree.derivative(*v);
            GiNaC::ex reference;
            try {
                reference = pair.math.diff(v == &x ? xs : ys);
            } catch (const std::exception &) {
                continue;  // GiNaC met a division by zero
            }
            for (const Point &point : POINTS) {
                xv = point.x;
                yv = point.y;
                double mine = 0, theirs = 0;
                if (!engine_value(ours, mine) ||
                    !reference_value(reference, xs, ys, point.x, point.y, theirs))
                    continue;
                ++compared;
                any = true;
                EXPECT_TRUE(agree(mine, theirs))
                    << "d/d" << v->name << " of " << pair.tree.to_text() << " at x=" << point.x
                    << ", y=" << point.y << ": " << mine << " here, " << theirs
                    << " by GiNaC; derivative " << ours.to_text();
            }
        }
        expressions_compared += any;
    }
    // The generator must reach defined values often enough for the
    // comparison to mean something.
    EXPECT_GT(expressions_compared, 200);
    EXPECT_GT(compared, 1000);
}

TEST_F(DifferentialTest, PrintedTextParsesBackToTheSameValues) {
    Generator generator(&x, &y, xs, ys, library, 4242);
    Variable *variables[] = {&x, &y};
    std::vector<UserFunction *> functions = library.all();
    int compared = 0;
    for (int i = 0; i < 300; ++i) {
        Pair pair = generator.expression(1 + i % 5);
        // The derivatives bring the shapes that the simplifying builders
        // make: negations moved outwards, folded numbers.
        Expression trees[] = {pair.tree, pair.tree.derivative(x)};
        for (Expression &tree : trees) {
            const std::string text = tree.to_text();
            if (text.find('_') != std::string::npos) continue;  // component functions have no text
            Expression reparsed(text.c_str(), 2, variables, int32_t(functions.size()),
                                functions.data());
            for (const Point &point : POINTS) {
                xv = point.x;
                yv = point.y;
                double original, again;
                bool defined = engine_value(tree, original);
                bool defined_again = engine_value(reparsed, again);
                EXPECT_EQ(defined, defined_again)
                    << text << " at x=" << point.x << ", y=" << point.y << ": " << original << " printed, " << again << " parsed back as " << reparsed.to_text();
                if (!defined || !defined_again) continue;
                ++compared;
                EXPECT_TRUE(agree(again, original))
                    << text << " at x=" << point.x << ", y=" << point.y << ": " << original
                    << " printed, " << again << " parsed back";
            }
        }
    }
    EXPECT_GT(compared, 500);
}

}  // namespace
}  // namespace mensurex
