// The operations of the run loop (Expression::evaluate), which runs a derived
// form of the compiled code: see build_code.
#pragma once

#include <cstdint>

namespace mensurex {

enum StepOp : int32_t {
    STEP_END,
    STEP_PUSH,
    STEP_CALL,
    STEP_ERROR,    // op_error: the top becomes NO_VALUE
    STEP_ROUTINE,  // calls the step's routine on the stack (a built-in without a step of its own)
    // One operand, on top.
    STEP_NEG,
    STEP_ABS,
    STEP_SQRT,
    STEP_SIN,
    STEP_COS,
    STEP_TAN,
    STEP_LOG,
    STEP_EXP,
    STEP_ASIN,
    STEP_ACOS,
    STEP_ATAN,
    // Two operands: the left one below the top, the right one on top.
    STEP_ADD,
    STEP_SUB,
    STEP_MUL,
    STEP_DIV,
    STEP_POW,
    STEP_ROOT,
    STEP_TENPOW,
    STEP_ATAN2,
    // The same, but the step pushes the right operand itself and the left
    // one is on top (in the same order as above).
    STEP_PUSH_ADD,
    STEP_PUSH_SUB,
    STEP_PUSH_MUL,
    STEP_PUSH_DIV,
    STEP_PUSH_POW,
    STEP_PUSH_ROOT,
    STEP_PUSH_TENPOW,
    STEP_PUSH_ATAN2,
    // The same again, with a constant right operand that the checks accept.
    STEP_PUSH_ADD_SURE_RIGHT,
    STEP_PUSH_SUB_SURE_RIGHT,
    STEP_PUSH_MUL_SURE_RIGHT,
    STEP_PUSH_DIV_SURE_RIGHT,
    // And with a constant left operand that the checks accept.
    STEP_PUSH_ADD_SURE_LEFT,
    STEP_PUSH_SUB_SURE_LEFT,
    STEP_PUSH_MUL_SURE_LEFT,
    STEP_PUSH_DIV_SURE_LEFT,
    STEP_COUNT,
};

}  // namespace mensurex
