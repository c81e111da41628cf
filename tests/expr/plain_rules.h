// Test helpers: the engine's evaluation rules written out plainly, one check
// after another as the rules state them, for the tests that hold the run
// loop and its shortcuts to the same results bit for bit.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

#include "expr/expression.h"

namespace mensurex::testing {

// No value, as the rules give it; a NaN and an infinity, wherever they come
// from, are no value as well. The largest double is a number.
const double NONE = std::numeric_limits<double>::quiet_NaN();

inline bool absent(double x) { return std::isnan(x) || std::isinf(x); }
inline bool large(double x) { return std::fabs(x) > OVERFLOW_LIMIT; }
// A NaN is not tiny.
inline bool tiny(double x) { return std::fabs(x) < UNDERFLOW_LIMIT; }
inline bool unusable(double x) { return absent(x) || large(x); }

// What evaluate returns for a result of the rules: ERROR_VALUE for none.
inline double outcome(double x) { return absent(x) ? ERROR_VALUE : x; }

inline double rule_add(double l, double r) { return unusable(r) || unusable(l) ? NONE : l + r; }
inline double rule_sub(double l, double r) { return unusable(r) || unusable(l) ? NONE : l - r; }

inline double rule_mul(double l, double r) {
    if (tiny(r)) return 0;
    if (unusable(r)) return NONE;
    if (tiny(l)) return 0;
    if (unusable(l)) return NONE;
    return l * r;
}

inline double rule_div(double l, double r) {
    if (tiny(r) || unusable(r)) return NONE;
    if (tiny(l)) return 0 / r;
    if (unusable(l)) return NONE;
    return l / r;
}

inline double rule_pow(double b, double e) {
    if (b == 0) return 0;
    if (absent(e) || absent(b)) return NONE;
    if (std::fabs(e * std::log(std::fabs(b))) > 1024) return NONE;
    if (b > 0) return std::pow(b, e);
    if (std::fmod(e, 1) == 0) return std::pow(b, e);
    return NONE;
}

inline double rule_root(double n, double x) {
    if (absent(n) || absent(x) || n == 0) return NONE;
    if (x * std::log(std::fabs(n)) < -1021) return NONE;
    if (!(x < 0)) return std::pow(x, 1 / n);
    if (std::fabs(std::fmod(n, 2)) == 1) return -std::pow(-x, 1 / n);
    return NONE;
}

inline double rule_tenpow(double a, double b) {
    if (absent(b) || std::fabs(b) > 308) return NONE;
    if (tiny(a)) return 0;
    if (unusable(a)) return NONE;
    return a * std::pow(10.0, b);
}

inline double rule_atan2(double y, double x) {
    if (absent(x) || std::fabs(x) > TRIG_LIMIT) return NONE;
    if (absent(y) || std::fabs(y) > TRIG_LIMIT) return NONE;
    if (y == 0 && x == 0) return NONE;
    return std::atan2(y, x);
}

inline double rule_one(int32_t kind, double x) {
    if (absent(x)) return NONE;
    bool outside_trig = std::fabs(x) > TRIG_LIMIT;
    switch (kind) {
        case OP_NEG: return -x;
        case OP_ABS: return std::fabs(x);
        case OP_SQRT: return x > OVERFLOW_LIMIT || x < 0 ? NONE : std::sqrt(x);
        case OP_SIN: return outside_trig ? NONE : std::sin(x);
        case OP_COS: return outside_trig ? NONE : std::cos(x);
        case OP_TAN: return outside_trig ? NONE : std::tan(x);
        case OP_LOG: return !(x > 0) ? NONE : std::log(x);
        case OP_EXP: return x > 1024 ? NONE : std::exp(x);
        case OP_ASIN: return std::fabs(x) > 1 ? NONE : std::asin(x);
        case OP_ACOS: return std::fabs(x) > 1 ? NONE : std::acos(x);
        case OP_ATAN: return std::atan(x);
        case OP_LOG10: return !(x > 0) ? NONE : std::log10(x);
        case OP_FLOOR: return std::floor(x);
        case OP_CEIL: return std::ceil(x);
        case OP_ROUND: return std::round(x);
        case OP_SIGN: return x > 0 ? 1.0 : x < 0 ? -1.0 : 0.0;
        default: return NONE;
    }
}

// Comparisons, min and max: both operands are needed.
inline double rule_compare(int32_t kind, double l, double r) {
    if (absent(l) || absent(r)) return NONE;
    switch (kind) {
        case OP_LESS: return l < r ? 1 : 0;
        case OP_LESS_EQUAL: return l <= r ? 1 : 0;
        case OP_GREATER: return l > r ? 1 : 0;
        case OP_GREATER_EQUAL: return l >= r ? 1 : 0;
        case OP_EQUAL: return l == r ? 1 : 0;
        case OP_NOT_EQUAL: return l != r ? 1 : 0;
        case OP_MIN: return l <= r ? l : r;  // the first of equals
        case OP_MAX: return l >= r ? l : r;
        default: return NONE;
    }
}

// if(c, a, b): the branch the condition takes.
inline double rule_if(double c, double a, double b) {
    if (absent(c)) return NONE;
    return c != 0 ? a : b;
}

inline bool is_comparison(int32_t kind) { return kind >= OP_LESS && kind <= OP_NOT_EQUAL; }

inline double rule_two(int32_t kind, double l, double r) {
    switch (kind) {
        case OP_ADD: return rule_add(l, r);
        case OP_SUB: return rule_sub(l, r);
        case OP_MUL: return rule_mul(l, r);
        case OP_DIV: return rule_div(l, r);
        case OP_POW: return rule_pow(l, r);
        case OP_ROOT: return rule_root(l, r);
        case OP_TENPOW: return rule_tenpow(l, r);
        case OP_LESS:
        case OP_LESS_EQUAL:
        case OP_GREATER:
        case OP_GREATER_EQUAL:
        case OP_EQUAL:
        case OP_NOT_EQUAL: return rule_compare(kind, l, r);
        default: return rule_atan2(l, r);
    }
}

}  // namespace mensurex::testing
