// The stack operations that compiled code calls, one per node kind.
//
// Each receives the address of the stack pointer, which designates the
// topmost occupied slot. A two-operand routine reads the slot below the top
// (left operand) and the top (right operand), stores its result in the lower
// one and moves the pointer down; a one-operand routine replaces the top.
// Operands out of range, and operands without a value (any non-finite
// double, see has_value), give NO_VALUE, never a trap or an exception.
#pragma once

#include <cmath>

#include "expr/expression.h"

namespace mensurex {

// Two operands.
void op_list(double **sp);
void op_add(double **sp);
void op_sub(double **sp);
void op_mul(double **sp);
void op_div(double **sp);
void op_pow(double **sp);
void op_root(double **sp);
void op_tenpow(double **sp);
void op_atan2(double **sp);
void op_min(double **sp);
void op_max(double **sp);
// Comparisons: 1 when the relation holds, 0 when it does not.
void op_less(double **sp);
void op_less_equal(double **sp);
void op_greater(double **sp);
void op_greater_equal(double **sp);
void op_equal(double **sp);
void op_not_equal(double **sp);

// Three operands: condition, then the value when it is not 0, the value
// when it is 0 (the condition lowest on the stack).
void op_if(double **sp);

// One operand.
void op_neg(double **sp);
void op_abs(double **sp);
void op_sqrt(double **sp);
void op_sin(double **sp);
void op_cos(double **sp);
void op_tan(double **sp);
void op_log(double **sp);
void op_exp(double **sp);
void op_asin(double **sp);
void op_acos(double **sp);
void op_atan(double **sp);
void op_log10(double **sp);
void op_floor(double **sp);
void op_ceil(double **sp);
// To the nearest whole number, halves away from zero.
void op_round(double **sp);
// -1, 0 or 1.
void op_sign(double **sp);
// Stands for any kind the engine does not know: the top becomes NO_VALUE.
void op_error(double **sp);

// The rules of every routine over values, so that the run loop can apply
// them without a call through the routine (it knows the routines by
// identity); the routines themselves apply the same functions to the stack.
// The cheap ones are inline, those that call the mathematical library
// anyway are not.
namespace arithmetic {

constexpr double EXP_LIMIT = 1024;    // exponential, and logarithm of a power
constexpr double TENPOW_LIMIT = 308;  // exponent of "E"
constexpr double ROOT_LIMIT = -1021;

inline bool absent(double x) { return !has_value(x); }
// Absent (a NaN or an infinity) or large (|x| > OVERFLOW_LIMIT), in one
// comparison: an infinity lies above the limit and a NaN fails every
// comparison.
inline bool unusable(double x) { return !(std::fabs(x) <= OVERFLOW_LIMIT); }
// A number closer to 0 than UNDERFLOW_LIMIT, 0 included. A NaN is not tiny:
// the rules where a tiny operand wins (a product is 0) must not turn a
// missing value into 0.
inline bool tiny(double x) { return std::fabs(x) < UNDERFLOW_LIMIT; }
inline bool outside_trig_range(double x) { return absent(x) || std::fabs(x) > TRIG_LIMIT; }

inline double add(double l, double r) {
    if (unusable(r)) return NO_VALUE;
    if (unusable(l)) return NO_VALUE;
    return l + r;
}

inline double sub(double l, double r) {
    if (unusable(r)) return NO_VALUE;
    if (unusable(l)) return NO_VALUE;
    return l - r;
}

inline double mul(double l, double r) {
    if (tiny(r)) return 0;
    if (unusable(r)) return NO_VALUE;
    if (tiny(l)) return 0;
    if (unusable(l)) return NO_VALUE;
    return l * r;
}

inline double div(double l, double r) {
    if (tiny(r) || unusable(r)) return NO_VALUE;
    if (tiny(l)) return 0 / r;  // keeps the sign of the divisor
    if (unusable(l)) return NO_VALUE;
    return l / r;
}

// Base b, exponent e.
double power(double b, double e);
// Degree n, radicand x.
double root(double n, double x);
// Mantissa a, exponent b.
double tenpow(double a, double b);
double atan2_of(double y, double x);

inline double neg(double x) { return absent(x) ? NO_VALUE : -x; }
inline double absolute(double x) { return absent(x) ? NO_VALUE : std::fabs(x); }
inline double square_root(double x) {
    return (absent(x) || x > OVERFLOW_LIMIT || x < 0) ? NO_VALUE : std::sqrt(x);
}
double sine(double x);
double cosine(double x);
double tangent(double x);
inline double logarithm(double x) { return (absent(x) || !(x > 0)) ? NO_VALUE : std::log(x); }
inline double exponential(double x) { return (absent(x) || x > EXP_LIMIT) ? NO_VALUE : std::exp(x); }
inline double arc_sine(double x) { return (absent(x) || std::fabs(x) > 1) ? NO_VALUE : std::asin(x); }
inline double arc_cosine(double x) { return (absent(x) || std::fabs(x) > 1) ? NO_VALUE : std::acos(x); }
inline double arc_tangent(double x) { return absent(x) ? NO_VALUE : std::atan(x); }
inline double decimal_logarithm(double x) { return (absent(x) || !(x > 0)) ? NO_VALUE : std::log10(x); }
inline double floor_of(double x) { return absent(x) ? NO_VALUE : std::floor(x); }
inline double ceiling_of(double x) { return absent(x) ? NO_VALUE : std::ceil(x); }
inline double rounded(double x) { return absent(x) ? NO_VALUE : std::round(x); }
inline double sign_of(double x) {
    if (absent(x)) return NO_VALUE;
    return x > 0 ? 1.0 : (x < 0 ? -1.0 : 0.0);
}

// A comparison, a minimum or a maximum needs both operands.
inline double truth(bool holds) { return holds ? 1.0 : 0.0; }
inline double minimum(double l, double r) { return absent(l) || absent(r) ? NO_VALUE : (r < l ? r : l); }
inline double maximum(double l, double r) { return absent(l) || absent(r) ? NO_VALUE : (r > l ? r : l); }
inline double less(double l, double r) { return absent(l) || absent(r) ? NO_VALUE : truth(l < r); }
inline double less_equal(double l, double r) { return absent(l) || absent(r) ? NO_VALUE : truth(l <= r); }
inline double greater(double l, double r) { return absent(l) || absent(r) ? NO_VALUE : truth(l > r); }
inline double greater_equal(double l, double r) {
    return absent(l) || absent(r) ? NO_VALUE : truth(l >= r);
}
inline double equal(double l, double r) { return absent(l) || absent(r) ? NO_VALUE : truth(l == r); }
inline double not_equal(double l, double r) { return absent(l) || absent(r) ? NO_VALUE : truth(l != r); }

// The branch the condition takes, as it is: a condition without a value
// gives none, and so does the branch taken when it has none; the other
// branch does not matter (if(x > 0, log(x), 0) has a value at 0).
inline double choice(double condition, double when_true, double when_false) {
    if (absent(condition)) return NO_VALUE;
    return condition != 0 ? when_true : when_false;
}

}  // namespace arithmetic

}  // namespace mensurex
