// Arithmetic of the compiled code. Each routine tries its rules in a fixed
// order and the first that applies decides; the order matters where a zero
// wins over a missing operand (a product with a tiny right factor is 0 even
// when the left one has no value, a power of a zero base is 0).
#include "expr/routines.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace mensurex {

// Sums, differences, products and quotients of operands within these limits
// stay finite.
const double OVERFLOW_LIMIT = std::sqrt(std::numeric_limits<double>::max());
const double UNDERFLOW_LIMIT = std::sqrt(std::numeric_limits<double>::min());

namespace {

using namespace arithmetic;

// The two operands of a two-operand routine, and where its result goes.
struct Pair {
    double l;
    double r;
    double *result;
};

inline Pair pop_pair(double **sp) {
    double *top = *sp;
    *sp = top - 1;
    return {top[-1], top[0], top - 1};
}

inline uint64_t bits_of(double x) {
    uint64_t u;
    std::memcpy(&u, &x, sizeof u);
    return u;
}

// An upper bound of |ln|x|| from the binary exponent alone: with
// 2^k <= |x| < 2^(k+1), |ln|x|| <= (|k| + 1) ln 2. Infinite for zero,
// subnormal, infinite and NaN x, for which no cheap bound is wanted.
inline double log_magnitude_bound(double x) {
    int biased = static_cast<int>((bits_of(x) >> 52) & 0x7ff);
    if (biased == 0 || biased == 0x7ff) return HUGE_VAL;
    int k = biased - 1023;
    return (k < 0 ? 1 - k : k + 1) * 0.6931471805599453;
}

// The power and the root compare a product with a logarithm against 1024 and
// -1021. The logarithm is computed only when the cheap bound of that product
// does not settle the comparison already; 1000 leaves ample room for the
// rounding of the bound and of the product, so the outcome never changes.
constexpr double SURELY_IN_RANGE = 1000;

// 10 raised to every integral exponent that "E" accepts, computed once by
// pow itself: a look-up gives exactly the double that pow gives.
struct TenPowers {
    double of[2 * 308 + 1];
    TenPowers() {
        for (int k = -308; k <= 308; ++k) of[k + 308] = std::pow(10.0, k);
    }
};

// b is a number with |b| <= 308.
inline double ten_to(double b) {
    static const TenPowers table;
    int k = static_cast<int>(b);
    return k == b ? table.of[k + 308] : std::pow(10.0, b);
}


}  // namespace

double arithmetic::power(double b, double e) {
    if (b == 0) return 0;
    if (absent(e)) return NO_VALUE;
    if (absent(b)) return NO_VALUE;
    if (!(std::fabs(e) * log_magnitude_bound(b) <= SURELY_IN_RANGE) &&
        std::fabs(e * std::log(std::fabs(b))) > EXP_LIMIT)
        return NO_VALUE;
    if (b > 0) return std::pow(b, e);
    if (std::fmod(e, 1) == 0) return std::pow(b, e);
    return NO_VALUE;  // negative base, fractional exponent
}

double arithmetic::root(double n, double x) {
    if (absent(n) || absent(x) || n == 0) return NO_VALUE;
    if (!(std::fabs(x) * log_magnitude_bound(n) <= SURELY_IN_RANGE) &&
        x * std::log(std::fabs(n)) < ROOT_LIMIT)
        return NO_VALUE;
    if (!(x < 0)) return std::pow(x, 1 / n);
    if (std::fabs(std::fmod(n, 2)) == 1) return -std::pow(-x, 1 / n);  // odd degree
    return NO_VALUE;
}

double arithmetic::tenpow(double a, double b) {
    if (absent(b) || std::fabs(b) > TENPOW_LIMIT) return NO_VALUE;
    if (tiny(a)) return 0;
    if (unusable(a)) return NO_VALUE;
    return a * ten_to(b);
}

double arithmetic::atan2_of(double y, double x) {
    if (absent(x) || std::fabs(x) > TRIG_LIMIT) return NO_VALUE;
    if (absent(y) || std::fabs(y) > TRIG_LIMIT) return NO_VALUE;
    if (y == 0 && x == 0) return NO_VALUE;
    return std::atan2(y, x);
}

double arithmetic::sine(double x) { return outside_trig_range(x) ? NO_VALUE : std::sin(x); }
double arithmetic::cosine(double x) { return outside_trig_range(x) ? NO_VALUE : std::cos(x); }
double arithmetic::tangent(double x) { return outside_trig_range(x) ? NO_VALUE : std::tan(x); }

void op_list(double **) {}

void op_add(double **sp) {
    Pair p = pop_pair(sp);
    *p.result = add(p.l, p.r);
}

void op_sub(double **sp) {
    Pair p = pop_pair(sp);
    *p.result = sub(p.l, p.r);
}

void op_mul(double **sp) {
    Pair p = pop_pair(sp);
    *p.result = mul(p.l, p.r);
}

void op_div(double **sp) {
    Pair p = pop_pair(sp);
    *p.result = div(p.l, p.r);
}

void op_pow(double **sp) {
    Pair p = pop_pair(sp);
    *p.result = arithmetic::power(p.l, p.r);
}

void op_root(double **sp) {
    Pair p = pop_pair(sp);
    *p.result = root(p.l, p.r);
}

void op_tenpow(double **sp) {
    Pair p = pop_pair(sp);
    *p.result = tenpow(p.l, p.r);
}

void op_atan2(double **sp) {
    Pair p = pop_pair(sp);
    *p.result = atan2_of(p.l, p.r);
}

void op_min(double **sp) {
    Pair p = pop_pair(sp);
    *p.result = minimum(p.l, p.r);
}

void op_max(double **sp) {
    Pair p = pop_pair(sp);
    *p.result = maximum(p.l, p.r);
}

void op_less(double **sp) {
    Pair p = pop_pair(sp);
    *p.result = less(p.l, p.r);
}

void op_less_equal(double **sp) {
    Pair p = pop_pair(sp);
    *p.result = less_equal(p.l, p.r);
}

void op_greater(double **sp) {
    Pair p = pop_pair(sp);
    *p.result = greater(p.l, p.r);
}

void op_greater_equal(double **sp) {
    Pair p = pop_pair(sp);
    *p.result = greater_equal(p.l, p.r);
}

void op_equal(double **sp) {
    Pair p = pop_pair(sp);
    *p.result = equal(p.l, p.r);
}

void op_not_equal(double **sp) {
    Pair p = pop_pair(sp);
    *p.result = not_equal(p.l, p.r);
}

void op_if(double **sp) {
    double *top = *sp;
    *sp = top - 2;
    top[-2] = choice(top[-2], top[-1], top[0]);
}

void op_neg(double **sp) { **sp = neg(**sp); }

void op_abs(double **sp) { **sp = absolute(**sp); }

void op_sqrt(double **sp) { **sp = square_root(**sp); }

void op_sin(double **sp) { **sp = sine(**sp); }

void op_cos(double **sp) { **sp = cosine(**sp); }

void op_tan(double **sp) { **sp = tangent(**sp); }

void op_log(double **sp) { **sp = logarithm(**sp); }

void op_exp(double **sp) { **sp = exponential(**sp); }

void op_asin(double **sp) { **sp = arc_sine(**sp); }

void op_acos(double **sp) { **sp = arc_cosine(**sp); }

void op_atan(double **sp) { **sp = arc_tangent(**sp); }

void op_log10(double **sp) { **sp = decimal_logarithm(**sp); }

void op_floor(double **sp) { **sp = floor_of(**sp); }

void op_ceil(double **sp) { **sp = ceiling_of(**sp); }

void op_round(double **sp) { **sp = rounded(**sp); }

void op_sign(double **sp) { **sp = sign_of(**sp); }

void op_error(double **sp) { **sp = NO_VALUE; }

}  // namespace mensurex
