// The building operations over trees the caller hands over rather than
// keeps: the same rules as builders.h, but an operand, or a child of one,
// that becomes part of the result is moved there instead of copied.
//
// Used inside the engine where results are built from temporaries
// (differentiation): a copy costs the height times the size of the copied
// tree, because every node holds the compiled code of its subtree, so a
// copy at every level of a deep result would cost far more than the result.
#pragma once

#include <memory>

#include "expression.h"

namespace mensurex::owned {

using Tree = std::unique_ptr<Expression>;

Tree copy(const Expression &e);
Tree number(double x);

Tree negate(Tree a);
Tree add(Tree a, Tree b);
Tree subtract(Tree a, Tree b);
Tree multiply(Tree a, Tree b);
Tree divide(Tree a, Tree b);
Tree pow(Tree a, Tree b);
Tree make_list(Tree a, Tree b);
// A one-operand node of the given kind (the named functions).
Tree unary(int32_t kind, Tree a);

}  // namespace mensurex::owned
