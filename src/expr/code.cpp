// Compilation of a node's subtree into flat stack code, and the run loop.
//
// A parent's arrays are new arrays holding copies of its children's entries
// followed by its own, so every node can be evaluated on its own without
// walking the tree, and evaluation allocates nothing.
#include <algorithm>
#include <cstddef>

#include "expr/expression.h"
#include "expr/routines.h"

namespace mensurex {

// Never called: the run loop recognises both by identity.
void PUSH_MARKER(double **) {}
void CALL_MARKER(double **) {}

namespace {

// Arrays that are filled completely right after; only the stack must start
// at zero.
template <typename T>
std::unique_ptr<T[]> array_to_fill(std::size_t n) {
    return std::unique_ptr<T[]>(new T[n]);
}

// The compiled arrays of one operand, with their lengths.
struct Operand {
    const StackRoutine *code;
    std::size_t code_length;
    double *const *refs;
    std::size_t ref_length;
    UserFunction *const *calls;
    const int32_t *call_counts;
    std::size_t call_length;
    int32_t results;
};

const StackRoutine LONE_PUSH[] = {PUSH_MARKER, nullptr};

// The node's own double, created once and kept for the node's lifetime so
// that pointers to it stay valid across rebuilds.
double *owned_constant(Expression &node, double x) {
    if (!node.leaf_constant) node.leaf_constant = std::make_unique<double>();
    *node.leaf_constant = x;
    return node.leaf_constant.get();
}

// A missing operand is compiled as a push of ERROR_VALUE, so that every
// code begins with a push and every operand leaves at least one value.
// missing_slot holds that push's operand reference while the node is built.
Operand operand_of(const Expression *child, Expression &node, double **missing_slot) {
    if (!child || !child->code) {
        *missing_slot = owned_constant(node, ERROR_VALUE);
        return {LONE_PUSH, 1, missing_slot, 1, nullptr, nullptr, 0, 1};
    }
    // One push per operand reference and one call marker per call entry, so
    // one scan of the code gives all three lengths.
    std::size_t code_length = 0, pushes = 0, calls = 0;
    for (const StackRoutine *c = child->code.get(); *c; ++c, ++code_length) {
        if (*c == PUSH_MARKER) ++pushes;
        else if (*c == CALL_MARKER) ++calls;
    }
    return {child->code.get(), code_length, child->operand_refs.get(), pushes,
            child->call_list.get(), child->call_arg_counts.get(), calls, child->result_slots};
}

// What the node adds after its operands' code (a leaf adds nothing).
struct Tail {
    StackRoutine routine;
    UserFunction *function;  // for CALL_MARKER
    int32_t call_count;
};

template <typename T>
T *append(T *out, const T *in, std::size_t n) {
    return n == 0 ? out : std::copy(in, in + n, out);
}

void assemble(Expression &node, const Operand *operands, int count, const Tail &tail) {
    std::size_t code_length = tail.routine ? 1 : 0, ref_length = 0, call_length = tail.function ? 1 : 0;
    for (int i = 0; i < count; ++i) {
        code_length += operands[i].code_length;
        ref_length += operands[i].ref_length;
        call_length += operands[i].call_length;
    }
    node.code = array_to_fill<StackRoutine>(code_length + 1);
    node.operand_refs = array_to_fill<double *>(ref_length + 1);
    node.call_list = array_to_fill<UserFunction *>(call_length + 1);
    node.call_arg_counts = array_to_fill<int32_t>(call_length + 1);
    StackRoutine *code = node.code.get();
    double **refs = node.operand_refs.get();
    UserFunction **calls = node.call_list.get();
    int32_t *counts = node.call_arg_counts.get();
    for (int i = 0; i < count; ++i) {
        const Operand &o = operands[i];
        code = append(code, o.code, o.code_length);
        refs = append(refs, o.refs, o.ref_length);
        calls = append(calls, o.calls, o.call_length);
        counts = append(counts, o.call_counts, o.call_length);
    }
    if (tail.routine) *code++ = tail.routine;
    if (tail.function) {
        *calls++ = tail.function;
        *counts++ = tail.call_count;
    }
    *code = nullptr;
    *refs = nullptr;
    *calls = nullptr;
    *counts = 0;
    // One slot per push, all zero (make_unique value-initialises), then the
    // terminator.
    node.stack = std::make_unique<double[]>(ref_length + 1);
    node.stack[ref_length] = ERROR_VALUE;
}

void build_leaf_code(Expression &node) {
    double *ref;
    if (node.kind == OP_NUMBER) {
        ref = owned_constant(node, node.value);
    } else if (node.kind == OP_VARIABLE && node.variable_value) {
        ref = node.variable_value;
    } else {
        // An error leaf, or a variable node bound to no double.
        ref = owned_constant(node, ERROR_VALUE);
    }
    Operand self{LONE_PUSH, 1, &ref, 1, nullptr, nullptr, 0, 1};
    assemble(node, &self, 1, Tail{nullptr, nullptr, 0});
    node.result_slots = 1;
}

void join_binary_code(Expression &node, StackRoutine routine) {
    double *missing_left = nullptr, *missing_right = nullptr;
    Operand operands[2] = {operand_of(node.left.get(), node, &missing_left),
                           operand_of(node.right.get(), node, &missing_right)};
    assemble(node, operands, 2, Tail{routine, nullptr, 0});
    int32_t both = operands[0].results + operands[1].results;
    node.result_slots = routine == op_list ? both : both - 1;
}

// pops: how many values the routine removes (1 for a two-operand routine).
void join_unary_code(Expression &node, StackRoutine routine, int32_t pops = 0) {
    double *missing = nullptr;
    Operand operand = operand_of(node.right.get(), node, &missing);
    assemble(node, &operand, 1, Tail{routine, nullptr, 0});
    node.result_slots = operand.results - pops;
}

void join_call_code(Expression &node, UserFunction *function) {
    if (!function) {
        join_unary_code(node, op_error);
        return;
    }
    double *missing = nullptr;
    Operand operand = operand_of(node.right.get(), node, &missing);
    // A call takes its param_count topmost values. An argument that supplies
    // fewer (or a function that takes none) has all its values taken and
    // replaced by the result, which the run loop then makes ERROR_VALUE for
    // a function that needs parameters: the call never reaches below its
    // own argument.
    int32_t params = function->param_count;
    int32_t takes = (params >= 1 && params <= operand.results) ? params : operand.results;
    assemble(node, &operand, 1, Tail{CALL_MARKER, function, takes});
    node.result_slots = operand.results - takes + 1;
}

void join_atan_code(Expression &node) {
    int32_t items = node.right ? node.right->item_count() : 1;
    if (items <= 1) {
        join_unary_code(node, op_atan);
        return;
    }
    // Two items are counted, but a call of a vector-valued function leaves
    // only one value: there is no pair to take, so the result is an error
    // rather than a read below the argument.
    bool has_pair = node.right->result_slots >= 2;
    if (has_pair)
        join_unary_code(node, op_atan2, 1);
    else
        join_unary_code(node, op_error);
}

StackRoutine binary_routine(int32_t kind) {
    switch (kind) {
        case OP_LIST: return op_list;
        case OP_ADD: return op_add;
        case OP_SUB: return op_sub;
        case OP_MUL: return op_mul;
        case OP_DIV: return op_div;
        case OP_POW: return op_pow;
        case OP_ROOT: return op_root;
        case OP_TENPOW: return op_tenpow;
        default: return nullptr;
    }
}

StackRoutine unary_routine(int32_t kind) {
    switch (kind) {
        case OP_NEG: return op_neg;
        case OP_SQRT: return op_sqrt;
        case OP_ABS: return op_abs;
        case OP_SIN: return op_sin;
        case OP_COS: return op_cos;
        case OP_TAN: return op_tan;
        case OP_LOG: return op_log;
        case OP_EXP: return op_exp;
        case OP_ACOS: return op_acos;
        case OP_ASIN: return op_asin;
        default: return nullptr;
    }
}

}  // namespace

void Expression::build_code() {
    code.reset();
    operand_refs.reset();
    stack.reset();
    call_list.reset();
    call_arg_counts.reset();

    int32_t tallest = std::max(left ? left->height : 0, right ? right->height : 0);
    if (tallest >= MAX_HEIGHT) {
        become_error();
        tallest = 0;
    }
    height = tallest + 1;

    switch (kind) {
        case OP_ERROR:
        case OP_NUMBER:
        case OP_VARIABLE: build_leaf_code(*this); return;
        case OP_ATAN: join_atan_code(*this); return;
        case OP_CALL: join_call_code(*this, function); return;
        default: break;
    }
    if (StackRoutine routine = binary_routine(kind)) {
        join_binary_code(*this, routine);
    } else if (StackRoutine routine = unary_routine(kind)) {
        join_unary_code(*this, routine);
    } else {
        join_unary_code(*this, op_error);
    }
}

namespace {

// Applies routine to l and r when it is one of the arithmetic routines that
// the run loop knows; false for any other entry.
inline bool apply_arithmetic(StackRoutine routine, double l, double r, double &result) {
    if (routine == op_mul) {
        result = arithmetic::mul(l, r);
    } else if (routine == op_add) {
        result = arithmetic::add(l, r);
    } else if (routine == op_sub) {
        result = arithmetic::sub(l, r);
    } else if (routine == op_div) {
        result = arithmetic::div(l, r);
    } else if (routine == op_pow) {
        result = arithmetic::power(l, r);
    } else {
        return false;
    }
    return true;
}

}  // namespace

double Expression::evaluate() {
    const StackRoutine *pc = code.get();
    double *const *ref = operand_refs.get();
    UserFunction *const *call = call_list.get();
    const int32_t *takes = call_arg_counts.get();
    // sp designates the slot of the topmost value, as the routines expect,
    // but the loop keeps that value itself in a register, top, and writes
    // it to its slot only when another value goes above it or a routine or
    // a function is called. Every code begins with a push, done here.
    double *sp = stack.get();
    double top = **ref++;
    // Pushes, the four arithmetic routines and the power make up most of any
    // code: the loop recognises those routines (and the list, which does
    // nothing) by identity and applies their rules itself, without going
    // through the routine. A push directly followed by one of them is
    // done as one step: the pushed value is the right operand and top the
    // left, so the result never goes through memory. Everything else is
    // called.
    for (;;) {
        StackRoutine routine = *++pc;
        if (routine == PUSH_MARKER) {
            double pushed = **ref++;
            if (apply_arithmetic(pc[1], top, pushed, top)) {
                ++pc;
            } else {
                *sp++ = top;
                top = pushed;
            }
        } else if (routine == op_mul) {
            top = arithmetic::mul(*--sp, top);
        } else if (routine == op_add) {
            top = arithmetic::add(*--sp, top);
        } else if (routine == op_sub) {
            top = arithmetic::sub(*--sp, top);
        } else if (routine == op_div) {
            top = arithmetic::div(*--sp, top);
        } else if (routine == op_pow) {
            top = arithmetic::power(*--sp, top);
        } else if (routine == op_list) {
            // Both items stay on the stack, the last one on top: nothing to do.
        } else if (!routine) {
            break;
        } else if (routine == CALL_MARKER) {
            *sp = top;
            UserFunction *f = *call++;
            int32_t count = *takes++;
            sp -= count - 1;
            int32_t params = f->param_count;
            // The function may have been reassigned since the code was built.
            top = (params == count || params == 0) ? f->call_with(sp) : ERROR_VALUE;
        } else {
            *sp = top;
            // A copy, so that the pointer's address never escapes the loop.
            double *moved = sp;
            routine(&moved);
            sp = moved;
            top = *sp;
        }
    }
    return top;
}

}  // namespace mensurex
