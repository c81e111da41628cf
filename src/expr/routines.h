// The stack operations that compiled code calls, one per node kind.
//
// Each receives the address of the stack pointer, which designates the
// topmost occupied slot. A two-operand routine reads the slot below the top
// (left operand) and the top (right operand), stores its result in the lower
// one and moves the pointer down; a one-operand routine replaces the top.
// Operands out of range give ERROR_VALUE, never a trap or an exception.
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
// Stands for any kind the engine does not know: the top becomes ERROR_VALUE.
void op_error(double **sp);

// The rules of the four arithmetic routines, inline so that the run loop can
// apply them without a call (it recognises those routines by identity), and
// of the power, which it calls directly.
namespace arithmetic {

// Absent (ERROR_VALUE or a NaN) or large (|x| > OVERFLOW_LIMIT), in one
// comparison: ERROR_VALUE lies above the limit and a NaN fails every
// comparison.
inline bool unusable(double x) { return !(std::fabs(x) <= OVERFLOW_LIMIT); }
// Zero and a NaN are tiny.
inline bool tiny(double x) { return !(std::fabs(x) >= UNDERFLOW_LIMIT); }

inline double add(double l, double r) {
    if (unusable(r)) return ERROR_VALUE;
    if (unusable(l)) return ERROR_VALUE;
    return l + r;
}

inline double sub(double l, double r) {
    if (unusable(r)) return ERROR_VALUE;
    if (unusable(l)) return ERROR_VALUE;
    return l - r;
}

inline double mul(double l, double r) {
    if (tiny(r)) return 0;
    if (unusable(r)) return ERROR_VALUE;
    if (tiny(l)) return 0;
    if (unusable(l)) return ERROR_VALUE;
    return l * r;
}

inline double div(double l, double r) {
    if (tiny(r) || unusable(r)) return ERROR_VALUE;
    if (tiny(l)) return 0 / r;  // keeps the sign of the divisor
    if (unusable(l)) return ERROR_VALUE;
    return l / r;
}

// The power routine's rules (base b, exponent e); out of line, since it
// calls the mathematical library anyway.
double power(double b, double e);

}  // namespace arithmetic

}  // namespace mensurex
