// The run loop applies the arithmetic routines itself, folds a push into the
// operation that follows it, and the power, root and "E" routines skip their
// logarithm or pow call when a cheap test already settles the outcome. None
// of this may change a result: every case below is checked, bit for bit,
// against the rules written out plainly, over a grid of operands that crowds
// the limits where a shortcut could go wrong.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "expr/expression.h"
#include "exact_double.h"
#include "plain_rules.h"

namespace mensurex {
namespace {

using testing::same_double;
using testing::show;

const double NaN = std::numeric_limits<double>::quiet_NaN();
const double INF = std::numeric_limits<double>::infinity();
const double E = ERROR_VALUE;

using testing::outcome;
using testing::rule_add;
using testing::rule_div;
using testing::rule_mul;
using testing::rule_one;
using testing::rule_pow;
using testing::rule_root;
using testing::rule_sub;
using testing::rule_tenpow;

double sine(double x) { return rule_one(OP_SIN, x); }

// --- operands -------------------------------------------------------------------

std::vector<double> grid() {
    std::vector<double> v = {0.0, -0.0, 1.0, -1.0, 0.5, -0.5, 2.0, -2.0, 3.0, -3.0, -8.0, 10.0, 1.0 / 3,
                             7.0, 0.1, 2.5, -2.5, 1e-5, 123456.789, 65536.0, 1e6, 1e-300, 5e-324, 1e300,
                             -1e300, INF, -INF, NaN, E, -E, UNDERFLOW_LIMIT, OVERFLOW_LIMIT,
                             std::nextafter(UNDERFLOW_LIMIT, 0.0), std::nextafter(OVERFLOW_LIMIT, INF),
                             // around the "E" limit and its integral exponents
                             308, -308, 308.5, 309, -309, 22, -22, 0.25,
                             // e·ln|b| and x·ln|n| near 1000, 1021 and 1024
                             444.0, 444.7, 445.0, 1000, 1021, 1024, 1442.0, 1477.0, 1478.0, 1500.0, -1500.0,
                             22026.465794806718, 102.3, 102.4, 102.5, 46.5, 46.6, -46.6,
                             // binary-exponent edges of the cheap logarithm bound
                             std::ldexp(1.0, 20), std::nextafter(std::ldexp(1.0, 20), 0.0), std::ldexp(1.0, -20),
                             std::ldexp(1.0, 1000), std::ldexp(1.0, -1000), std::ldexp(1.0, -1022),
                             std::ldexp(1.0, 1023), 1.0000000001, 0.9999999999, 1.5, 1.48, -1.5};
    return v;
}

struct Case {
    const char *text;  // over the variables l and r
    std::function<double(double, double)> rule;
};

TEST(EvaluationShortcuts, EveryResultIsTheOneThePlainRulesGive) {
    const std::vector<Case> cases = {
        // a push folded into the operation that follows it
        {"l+r", rule_add},
        {"l-r", rule_sub},
        {"l*r", rule_mul},
        {"l/r", rule_div},
        // operations whose right operand was computed, taken from the stack
        {"l*(r-l)", [](double l, double r) { return rule_mul(l, rule_sub(r, l)); }},
        {"l/(r+l)", [](double l, double r) { return rule_div(l, rule_add(r, l)); }},
        {"(l+r)*(l-r)", [](double l, double r) { return rule_mul(rule_add(l, r), rule_sub(l, r)); }},
        {"l-(r*l)", [](double l, double r) { return rule_sub(l, rule_mul(r, l)); }},
        {"l+(r/l)", [](double l, double r) { return rule_add(l, rule_div(r, l)); }},
        // a called routine between pushes and arithmetic
        {"sin(l)*r", [](double l, double r) { return rule_mul(sine(l), r); }},
        {"r-sin(l)", [](double l, double r) { return rule_sub(r, sine(l)); }},
        // the routines with shortcuts of their own
        {"l^r", rule_pow},
        {"l#r", rule_root},
        {"lEr", rule_tenpow},
        {"(l*r)^(r-l)", [](double l, double r) { return rule_pow(rule_mul(l, r), rule_sub(r, l)); }},
        {"(l+r)E(l)", [](double l, double r) { return rule_tenpow(rule_add(l, r), l); }},
        // a constant operand known to pass its checks, on either side: the
        // checks left out must not let a NaN or an infinity through
        {"l*200", [](double l, double) { return rule_mul(l, 200); }},
        {"200*r", [](double, double r) { return rule_mul(200, r); }},
        {"l/200", [](double l, double) { return rule_div(l, 200); }},
        {"2/r", [](double, double r) { return rule_div(2, r); }},
        {"l+1", [](double l, double) { return rule_add(l, 1); }},
        {"1-r", [](double, double r) { return rule_sub(1, r); }},
        {"2*l+1", [](double l, double) { return rule_add(rule_mul(2, l), 1); }},
        {"l^2", [](double l, double) { return rule_pow(l, 2); }},
        {"2^r", [](double, double r) { return rule_pow(2, r); }},
        {"3#l", [](double l, double) { return rule_root(3, l); }},
        {"lE2", [](double l, double) { return rule_tenpow(l, 2); }},
        // constants that fail a check, so no shortcut is taken: a zero
        // factor still wins on the right, never on the left
        {"l*0", [](double l, double) { return rule_mul(l, 0); }},
        {"0*r", [](double, double r) { return rule_mul(0, r); }},
        {"l/0", [](double l, double) { return rule_div(l, 0); }},
        {"l*1E200", [](double l, double) { return rule_mul(l, rule_tenpow(1, 200)); }},
        // no routine at all, and one-operand routines
        {"l", [](double l, double) { return l; }},
        {"log(l)", [](double l, double) { return rule_one(OP_LOG, l); }},
        {"exp(r)", [](double, double r) { return rule_one(OP_EXP, r); }},
        {"-l", [](double l, double) { return rule_one(OP_NEG, l); }},
    };
    double l = 0, r = 0;
    Variable vl("l", &l), vr("r", &r);
    Variable *variables[2] = {&vl, &vr};
    const std::vector<double> values = grid();
    for (const Case &c : cases) {
        Expression e(c.text, 2, variables, 0, nullptr);
        ASSERT_FALSE(e.has_error()) << c.text;
        int mismatches = 0;
        for (double a : values)
            for (double b : values) {
                l = a;
                r = b;
                double got = e.evaluate();
                double want = outcome(c.rule(a, b));
                if (!same_double(got, want) && ++mismatches <= 5)
                    ADD_FAILURE() << c.text << " with l=" << show(a) << ", r=" << show(b) << ": got "
                                  << show(got) << ", the rules give " << show(want);
            }
        EXPECT_EQ(mismatches, 0) << c.text;
    }
}

// pow(10, k) is looked up for integral k: each entry must be the very double
// pow gives, across the whole accepted range, fractional exponents beside.
TEST(EvaluationShortcuts, TenToAnIntegralPowerIsPowItself) {
    double a = 0, b = 0;
    Variable va("a", &a), vb("b", &b);
    Variable *variables[2] = {&va, &vb};
    Expression e("aEb", 2, variables, 0, nullptr);
    for (double mantissa : {1.0, -1.0, 1.5, 0.3, 7.25}) {
        for (int k = -308; k <= 308; ++k) {
            for (double exponent : {static_cast<double>(k), k + 0.5}) {
                a = mantissa;
                b = exponent;
                ASSERT_TRUE(same_double(e.evaluate(), outcome(rule_tenpow(mantissa, exponent))))
                    << show(mantissa) << "E" << show(exponent);
            }
        }
    }
}

}  // namespace
}  // namespace mensurex
