// The run loop: evaluation of a node's steps (see build_code for how they
// are derived from the compiled code).
//
// The loop dispatches every step through one indirect jump. Where the short
// block that ends in that jump crossed a 64-byte boundary, an AMD Zen 3
// spent several cycles more on every step: the same code ran up to 1.5
// times slower at one link address in four. The loop and the function are
// therefore aligned (see src/expr/CMakeLists.txt), so that the block never
// crosses one and the loop's layout is the same at every address.
#include "expr/expression.h"
#include "expr/routines.h"
#include "expr/run_steps.h"

namespace mensurex {

namespace {

// The checks of the arithmetic, less those that a constant operand passes
// for certain (see passes_checks): the rules that remain keep their order.
inline double add_sure_right(double l, double r) { return arithmetic::unusable(l) ? NO_VALUE : l + r; }
inline double sub_sure_right(double l, double r) { return arithmetic::unusable(l) ? NO_VALUE : l - r; }
inline double mul_sure_right(double l, double r) {
    if (arithmetic::tiny(l)) return 0;
    return arithmetic::unusable(l) ? NO_VALUE : l * r;
}
inline double div_sure_right(double l, double r) {
    if (arithmetic::tiny(l)) return 0 / r;
    return arithmetic::unusable(l) ? NO_VALUE : l / r;
}

inline double add_sure_left(double l, double r) { return arithmetic::unusable(r) ? NO_VALUE : l + r; }
inline double sub_sure_left(double l, double r) { return arithmetic::unusable(r) ? NO_VALUE : l - r; }
inline double mul_sure_left(double l, double r) {
    if (arithmetic::tiny(r)) return 0;
    return arithmetic::unusable(r) ? NO_VALUE : l * r;
}
inline double div_sure_left(double l, double r) {
    return arithmetic::tiny(r) || arithmetic::unusable(r) ? NO_VALUE : l / r;
}

}  // namespace

template <bool RAW>
[[gnu::always_inline]] inline double Expression::run_steps() {
    using namespace arithmetic;
    const RunStep *step = steps.get();
    UserFunction *const *call = call_list.get();
    const int32_t *takes = call_arg_counts.get();
    // sp designates the slot of the topmost value, as the routines expect,
    // but the loop keeps that value itself in a register, top, and writes
    // it to its slot only when another value goes above it or a routine or
    // a function is called. Every code begins with a push, done here.
    double *sp = stack.get();
    double top = *step->operand;
    for (;;) {
        ++step;
        switch (step->op) {
            case STEP_END:
                if (RAW) return top;
                // Every path may leave an infinity as well as a NaN (a
                // reading, exp(800), 10^400): both are no value.
                return has_value(top) ? top : ERROR_VALUE;
            case STEP_PUSH:
                *sp++ = top;
                top = *step->operand;
                break;
            case STEP_NEG: top = neg(top); break;
            case STEP_ABS: top = absolute(top); break;
            case STEP_SQRT: top = square_root(top); break;
            case STEP_SIN: top = sine(top); break;
            case STEP_COS: top = cosine(top); break;
            case STEP_TAN: top = tangent(top); break;
            case STEP_LOG: top = logarithm(top); break;
            case STEP_EXP: top = exponential(top); break;
            case STEP_ASIN: top = arc_sine(top); break;
            case STEP_ACOS: top = arc_cosine(top); break;
            case STEP_ATAN: top = arc_tangent(top); break;
            case STEP_ADD: top = add(*--sp, top); break;
            case STEP_SUB: top = sub(*--sp, top); break;
            case STEP_MUL: top = mul(*--sp, top); break;
            case STEP_DIV: top = div(*--sp, top); break;
            case STEP_POW: top = power(*--sp, top); break;
            case STEP_ROOT: top = root(*--sp, top); break;
            case STEP_TENPOW: top = tenpow(*--sp, top); break;
            case STEP_ATAN2: top = atan2_of(*--sp, top); break;
            case STEP_PUSH_ADD: top = add(top, *step->operand); break;
            case STEP_PUSH_SUB: top = sub(top, *step->operand); break;
            case STEP_PUSH_MUL: top = mul(top, *step->operand); break;
            case STEP_PUSH_DIV: top = div(top, *step->operand); break;
            case STEP_PUSH_POW: top = power(top, *step->operand); break;
            case STEP_PUSH_ROOT: top = root(top, *step->operand); break;
            case STEP_PUSH_TENPOW: top = tenpow(top, *step->operand); break;
            case STEP_PUSH_ATAN2: top = atan2_of(top, *step->operand); break;
            case STEP_PUSH_ADD_SURE_RIGHT: top = add_sure_right(top, *step->operand); break;
            case STEP_PUSH_SUB_SURE_RIGHT: top = sub_sure_right(top, *step->operand); break;
            case STEP_PUSH_MUL_SURE_RIGHT: top = mul_sure_right(top, *step->operand); break;
            case STEP_PUSH_DIV_SURE_RIGHT: top = div_sure_right(top, *step->operand); break;
            case STEP_PUSH_ADD_SURE_LEFT: top = add_sure_left(top, *step->operand); break;
            case STEP_PUSH_SUB_SURE_LEFT: top = sub_sure_left(top, *step->operand); break;
            case STEP_PUSH_MUL_SURE_LEFT: top = mul_sure_left(top, *step->operand); break;
            case STEP_PUSH_DIV_SURE_LEFT: top = div_sure_left(top, *step->operand); break;
            case STEP_CALL: {
                *sp = top;
                UserFunction *f = *call++;
                int32_t count = *takes++;
                sp -= count - 1;
                int32_t params = f->param_count;
                // The function may have been reassigned since the code was built.
                top = (params == count || params == 0) ? f->result_with(sp) : NO_VALUE;
                break;
            }
            case STEP_ROUTINE:
                // A built-in without a step of its own: its routine works on
                // the stack, which then holds the top too.
                *sp = top;
                step->routine(&sp);
                top = *sp;
                break;
            default: top = NO_VALUE;  // STEP_ERROR
        }
    }
}

double Expression::evaluate_raw() { return run_steps<true>(); }

double Expression::evaluate() { return run_steps<false>(); }

}  // namespace mensurex
