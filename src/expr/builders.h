// Building trees from trees, with local simplification (constant folding,
// neutral and absorbing elements, negations moved outwards). Results are new
// trees that share no nodes with their operands.
#pragma once

#include "expression.h"

namespace mensurex {

Expression negate(const Expression &a);
Expression add(const Expression &a, const Expression &b);
Expression subtract(const Expression &a, const Expression &b);
Expression multiply(const Expression &a, const Expression &b);
Expression divide(const Expression &a, const Expression &b);
Expression pow(const Expression &a, const Expression &b);
Expression make_list(const Expression &a, const Expression &b);

Expression sqrt(const Expression &a);
Expression abs(const Expression &a);
Expression sin(const Expression &a);
Expression cos(const Expression &a);
Expression tan(const Expression &a);
Expression log(const Expression &a);
Expression exp(const Expression &a);
Expression acos(const Expression &a);
Expression asin(const Expression &a);
Expression atan(const Expression &a);

using Builder = Expression (*)(const Expression &, const Expression &);

// Joins n trees with one builder, nested to the right.
Expression combine(int32_t n, const Expression *const *items, Builder builder);

inline Expression operator+(const Expression &a) { return a; }
inline Expression operator-(const Expression &a) { return negate(a); }
inline Expression operator+(const Expression &a, const Expression &b) { return add(a, b); }
inline Expression operator-(const Expression &a, const Expression &b) { return subtract(a, b); }
inline Expression operator*(const Expression &a, const Expression &b) { return multiply(a, b); }
inline Expression operator/(const Expression &a, const Expression &b) { return divide(a, b); }

}  // namespace mensurex
