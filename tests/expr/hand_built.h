// Test helpers: trees put together node by node, without the parser or the
// builders, so that a test controls every node it evaluates or compares.
#pragma once

#include "expr/expression.h"

namespace mensurex::testing {

inline Expression node(int32_t kind, const Expression &a, const Expression &b) {
    return Expression::make_node(kind, &a, &b);
}

inline Expression unary(int32_t kind, const Expression &a) { return Expression::make_node(kind, nullptr, &a); }

inline Expression call(UserFunction &f, const Expression &argument) {
    Expression e = unary(OP_CALL, argument);
    e.function = &f;
    e.build_code();
    return e;
}

}  // namespace mensurex::testing
