// The rules of symbolic differentiation, one per built-in kind (the table of
// builtins.h names the rule of each kind). Every result is built with the
// simplifying operations, in exactly the operand order written, since the
// simplification depends on it.
#pragma once

#include <cstdint>

#include "expr/expression.h"
#include "expr/owned_builders.h"

namespace mensurex::derivative_rules {

using owned::Tree;

// The derivative of t with respect to v, for a node whose operands are all
// present; depth counts the nested steps taken so far.
using Rule = Tree (*)(const Expression &t, const Variable &v, int32_t depth);
// The derivative of a function of one operand t = F(u), from u and du, the
// derivative of u: du * F'(u).
using Chain = Tree (*)(const Expression &t, const Expression &u, Tree du);

// Whole-node rules.
Tree list(const Expression &t, const Variable &v, int32_t depth);
Tree sum(const Expression &t, const Variable &v, int32_t depth);
Tree difference(const Expression &t, const Variable &v, int32_t depth);
Tree product(const Expression &t, const Variable &v, int32_t depth);
Tree quotient(const Expression &t, const Variable &v, int32_t depth);
Tree power(const Expression &t, const Variable &v, int32_t depth);
Tree root(const Expression &t, const Variable &v, int32_t depth);
Tree tenpow(const Expression &t, const Variable &v, int32_t depth);
// The arc tangent: of a list (y , x) it is the two-argument arc tangent.
Tree arc_tangent(const Expression &t, const Variable &v, int32_t depth);
Tree call(const Expression &t, const Variable &v, int32_t depth);
// The piecewise rules: the derivative of the branch taken, under the same
// condition (at a tie, min and max take their first operand's); a
// comparison is constant where it is defined.
Tree minimum(const Expression &t, const Variable &v, int32_t depth);
Tree maximum(const Expression &t, const Variable &v, int32_t depth);
Tree conditional(const Expression &t, const Variable &v, int32_t depth);
Tree comparison(const Expression &t, const Variable &v, int32_t depth);

// Chain rules.
Tree negation_chain(const Expression &t, const Expression &u, Tree du);
Tree sqrt_chain(const Expression &t, const Expression &u, Tree du);
Tree abs_chain(const Expression &t, const Expression &u, Tree du);
Tree sin_chain(const Expression &t, const Expression &u, Tree du);
Tree cos_chain(const Expression &t, const Expression &u, Tree du);
Tree tan_chain(const Expression &t, const Expression &u, Tree du);
Tree log_chain(const Expression &t, const Expression &u, Tree du);
Tree exp_chain(const Expression &t, const Expression &u, Tree du);
Tree acos_chain(const Expression &t, const Expression &u, Tree du);
Tree asin_chain(const Expression &t, const Expression &u, Tree du);
Tree atan_chain(const Expression &t, const Expression &u, Tree du);
Tree log10_chain(const Expression &t, const Expression &u, Tree du);
// floor, ceil, round and sign: 0 between their steps, and 0 is also given
// at the steps themselves, where they have no derivative.
Tree step_chain(const Expression &t, const Expression &u, Tree du);

}  // namespace mensurex::derivative_rules
