// Compilation of a node's subtree into flat stack code (run_loop.cpp runs it).
//
// A parent's arrays are new arrays holding copies of its children's entries
// followed by its own, so every node can be evaluated on its own without
// walking the tree, and evaluation allocates nothing. Beside the code, each
// node keeps the steps the run loop actually runs: the same computation with
// the parts known at build time already done.
#include <algorithm>
#include <cstddef>

#include "expr/builtins.h"
#include "expr/expression.h"
#include "expr/routines.h"
#include "expr/run_steps.h"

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
    // The run loop's steps (without the end), null for one push of refs[0];
    // and whether the operand is a value known at build time.
    const RunStep *steps;
    std::size_t step_length;
    bool constant;
    double constant_value;
};

template <typename T>
T *append(T *out, const T *in, std::size_t n) {
    return n == 0 ? out : std::copy(in, in + n, out);
}

// What the node's own step is: the routine compiled into its code, the
// step the run loop applies for it, and whether it takes two operands.
struct Evaluation {
    StackRoutine routine;
    int32_t step;
    bool two_operands;
};

// The steps of the two-operand routines that the loop also fuses with a
// push of their right operand (STEP_PUSH_ADD and after, in the same order).
bool fusable(int32_t step) { return step >= STEP_ADD && step <= STEP_ATAN2; }

// Whether an operand of this value passes every check of the step's
// operation that precedes the arithmetic itself (neither absent nor large;
// nor tiny, for a product or quotient).
bool passes_checks(int32_t step, double x) {
    if (arithmetic::unusable(x)) return false;
    return step == STEP_ADD || step == STEP_SUB || !arithmetic::tiny(x);
}

// Whether the node's code computes a value known at build time: its steps
// are one push of its own constant or of the value folded for it.
bool is_known_value(const Expression &node) {
    const RunStep *s = node.steps.get();
    if (!s || s[0].op != STEP_PUSH || s[1].op != STEP_END) return false;
    return s[0].operand == node.leaf_constant.get() || s[0].operand == node.folded.get();
}

// The result of the routine on values known now, computed by the routine
// itself, so it is the result of every evaluation. (For a one-operand
// routine, left and right are the same value.)
double fold(StackRoutine routine, double left, double right) {
    double scratch[2] = {left, right};
    double *sp = &scratch[1];
    routine(&sp);
    return *sp;
}

int32_t fused(int32_t step, bool left_known, double left, bool right_known, double right) {
    int32_t offset = step - STEP_ADD;
    if (step > STEP_DIV) return STEP_PUSH_ADD + offset;
    if (right_known && passes_checks(step, right)) return STEP_PUSH_ADD_SURE_RIGHT + offset;
    if (left_known && passes_checks(step, left)) return STEP_PUSH_ADD_SURE_LEFT + offset;
    return STEP_PUSH_ADD + offset;
}

// The node's own step after its operands' steps, at out; begin is the
// first of them. Returns the end.
RunStep *own_step(Expression &node, RunStep *begin, RunStep *out, const Operand *operands, int count,
                  const Evaluation &own) {
    const StackRoutine routine = own.routine;
    const bool two = own.two_operands;
    const Operand &last = operands[count - 1];
    bool all_known = two ? count == 2 && operands[0].constant && last.constant : last.constant;
    if (all_known) {
        node.folded = std::make_unique<double[]>(1);
        node.folded[0] = fold(routine, operands[0].constant_value, last.constant_value);
        begin[0] = {STEP_PUSH, {node.folded.get()}};
        return begin + 1;
    }
    const int32_t step = own.step;
    if (two && out[-1].op == STEP_PUSH && fusable(step)) {
        // The push just before makes the right operand: one step does both.
        bool left_known = count == 2 && operands[0].constant && last.results == 1;
        bool right_known = count == 2 && last.constant;
        out[-1].op = fused(step, left_known, operands[0].constant_value, right_known, last.constant_value);
        return out;
    }
    out->op = step;
    out->routine = routine;  // what STEP_ROUTINE calls
    return out + 1;
}

// A parent's steps are its operands' steps, which depend on nothing outside
// them, then its own: only that last one is new.
void assemble_steps(Expression &node, const Operand *operands, int count, const Evaluation &own) {
    std::size_t length = 2;  // the node's own step and the end
    for (int i = 0; i < count; ++i) length += operands[i].steps ? operands[i].step_length : 1;
    node.steps = array_to_fill<RunStep>(length);
    RunStep *out = node.steps.get();
    for (int i = 0; i < count; ++i) {
        const Operand &o = operands[i];
        if (o.steps) out = append(out, o.steps, o.step_length);
        else *out++ = {STEP_PUSH, {o.refs[0]}};
    }
    if (own.routine == CALL_MARKER) {
        *out++ = {STEP_CALL, {nullptr}};
    } else if (own.routine && own.routine != op_list) {  // a list leaves both items where they are
        out = own_step(node, node.steps.get(), out, operands, count, own);
    }
    *out = {STEP_END, {nullptr}};
    node.step_length = static_cast<uint32_t>(out - node.steps.get());
}

const StackRoutine LONE_PUSH[] = {PUSH_MARKER, nullptr};

// The node's own double, created once and kept for the node's lifetime so
// that pointers to it stay valid across rebuilds.
double *owned_constant(Expression &node, double x) {
    if (!node.leaf_constant) node.leaf_constant = std::make_unique<double>();
    *node.leaf_constant = x;
    return node.leaf_constant.get();
}

// A missing operand is compiled as a push of NO_VALUE, so that every
// code begins with a push and every operand leaves at least one value.
// missing_slot holds that push's operand reference while the node is built.
Operand operand_of(const Expression *child, Expression &node, double **missing_slot) {
    if (!child || !child->code) {
        *missing_slot = owned_constant(node, NO_VALUE);
        return {LONE_PUSH, 1, missing_slot, 1, nullptr, nullptr, 0, 1, nullptr, 0, true, NO_VALUE};
    }
    bool constant = is_known_value(*child);
    return {child->code.get(), child->code_length, child->operand_refs.get(), child->ref_length,
            child->call_list.get(), child->call_arg_counts.get(), child->call_length, child->result_slots,
            child->steps.get(), child->step_length, constant, constant ? *child->steps[0].operand : 0.0};
}

// What the node adds after its operands' code (a leaf adds nothing).
struct Tail {
    Evaluation own;
    UserFunction *function;  // for CALL_MARKER
    int32_t call_count;
};

const Evaluation NOTHING{nullptr, STEP_END, false};
const Evaluation ERROR_STEP{op_error, STEP_ERROR, false};
const Evaluation CALL_STEP{CALL_MARKER, STEP_CALL, false};


void assemble(Expression &node, const Operand *operands, int count, const Tail &tail) {
    std::size_t code_length = tail.own.routine ? 1 : 0, ref_length = 0, call_length = tail.function ? 1 : 0;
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
    if (tail.own.routine) *code++ = tail.own.routine;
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
    node.stack[ref_length] = NO_VALUE;
    node.code_length = static_cast<uint32_t>(code_length);
    node.ref_length = static_cast<uint32_t>(ref_length);
    node.call_length = static_cast<uint32_t>(call_length);
    assemble_steps(node, operands, count, tail.own);
}

void build_leaf_code(Expression &node) {
    double *ref;
    bool constant = true;
    if (node.kind == OP_NUMBER) {
        ref = owned_constant(node, node.value);
    } else if (node.kind == OP_VARIABLE && node.variable_value) {
        ref = node.variable_value;
        constant = false;
    } else {
        // An error leaf, or a variable node bound to no double.
        ref = owned_constant(node, NO_VALUE);
    }
    Operand self{LONE_PUSH, 1, &ref, 1, nullptr, nullptr, 0, 1, nullptr, 0, constant, *ref};
    assemble(node, &self, 1, Tail{NOTHING, nullptr, 0});
    node.result_slots = 1;
}

void join_binary_code(Expression &node, const Evaluation &own) {
    double *missing_left = nullptr, *missing_right = nullptr;
    Operand operands[2] = {operand_of(node.left.get(), node, &missing_left),
                           operand_of(node.right.get(), node, &missing_right)};
    assemble(node, operands, 2, Tail{own, nullptr, 0});
    int32_t both = operands[0].results + operands[1].results;
    node.result_slots = own.routine == op_list ? both : both - 1;
}

// pops: how many values the routine removes (1 for a two-operand routine).
void join_unary_code(Expression &node, const Evaluation &own, int32_t pops = 0) {
    double *missing = nullptr;
    Operand operand = operand_of(node.right.get(), node, &missing);
    assemble(node, &operand, 1, Tail{own, nullptr, 0});
    node.result_slots = operand.results - pops;
}

void join_call_code(Expression &node, UserFunction *function) {
    if (!function) {
        join_unary_code(node, ERROR_STEP);
        return;
    }
    double *missing = nullptr;
    Operand operand = operand_of(node.right.get(), node, &missing);
    // A call takes its param_count topmost values. An argument that supplies
    // fewer (or a function that takes none) has all its values taken and
    // replaced by the result, which the run loop then makes NO_VALUE for
    // a function that needs parameters: the call never reaches below its
    // own argument.
    int32_t params = function->param_count;
    int32_t takes = (params >= 1 && params <= operand.results) ? params : operand.results;
    assemble(node, &operand, 1, Tail{CALL_STEP, function, takes});
    node.result_slots = operand.results - takes + 1;
}

// A named function with a second routine for an operand of two or more
// items (the arc tangent of a list y , x is the two-argument arc tangent).
// The choice is made once, here.
void join_named_code(Expression &node, const Builtin &row) {
    if (row.items > 1) {
        // min, max, if: the routine takes exactly its items, and a group of
        // another size (a hand-made node) has no value.
        bool complete = node.right && node.right->result_slots == row.items;
        if (complete)
            join_unary_code(node, Evaluation{row.routine, row.step, false}, row.items - 1);
        else
            join_unary_code(node, ERROR_STEP);
        return;
    }
    int32_t items = node.right ? node.right->item_count() : 1;
    if (!row.pair_routine || items <= 1) {
        join_unary_code(node, Evaluation{row.routine, row.step, false});
        return;
    }
    // Two items are counted, but a call of a vector-valued function leaves
    // only one value: there is no pair to take, so the result is an error
    // rather than a read below the argument.
    bool has_pair = node.right->result_slots >= 2;
    if (has_pair)
        join_unary_code(node, Evaluation{row.pair_routine, row.pair_step, true}, 1);
    else
        join_unary_code(node, ERROR_STEP);
}

}  // namespace

void Expression::build_code() {
    release_compiled();

    int32_t tallest = std::max(left ? left->height : 0, right ? right->height : 0);
    if (tallest >= MAX_HEIGHT) {
        become_error();
        tallest = 0;
    }
    height = tallest + 1;

    const Builtin *row = builtin(kind);
    if (!row) {
        // A kind outside the table makes its operand NO_VALUE.
        join_unary_code(*this, ERROR_STEP);
        return;
    }
    switch (row->form) {
        case Form::LEAF: build_leaf_code(*this); break;
        case Form::LIST:
        case Form::INFIX:
        case Form::RELATION: join_binary_code(*this, Evaluation{row->routine, row->step, true}); break;
        case Form::NAMED: join_named_code(*this, *row); break;
        case Form::CALL: join_call_code(*this, function); break;
        case Form::SIGN: join_unary_code(*this, Evaluation{row->routine, row->step, false}); break;
    }
}

}  // namespace mensurex
