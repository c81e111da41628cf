// Expression trees over named variables and functions.
//
// Every node is at the same time a tree node and the compiled stack code of
// its subtree: the code is rebuilt at the end of every constructor and every
// assignment, so a node is ready for evaluation as soon as it exists. The
// engine never throws and reports no error codes: text it cannot understand
// gives OP_ERROR nodes, out-of-range arithmetic gives no value (NO_VALUE).
//
// Nothing in this library knows about Tango.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>

namespace mensurex {

// The largest finite double: what an evaluation without a value returns
// (evaluate), and the constant that makes an error node (Expression(double),
// is_number_value). A NaN is taken for it there too (see is_error_value).
constexpr double ERROR_VALUE = std::numeric_limits<double>::max();

inline bool is_error_value(double x) { return x == ERROR_VALUE || x != x; }

// Inside an evaluation, a value is a finite double, DBL_MAX included, since
// a reading may be any; every non-finite double (a NaN from a broken sensor,
// an infinity from an overflow) is no value. The routines give NO_VALUE
// where they have none, so that no number a reading can hold stands for it.
constexpr double NO_VALUE = std::numeric_limits<double>::quiet_NaN();

// One comparison: false for both infinities and every NaN.
inline bool has_value(double x) { return std::fabs(x) <= std::numeric_limits<double>::max(); }

// Trees deeper than this are never built: a node whose height would exceed it
// becomes an OP_ERROR node, and the parser turns text nested deeper into
// OP_ERROR nodes. This keeps every recursive operation far from the end of
// the machine stack and bounds the compiled arrays (which grow with height
// times size).
constexpr int32_t MAX_HEIGHT = 512;

enum OpKind : int32_t {
    OP_ERROR = 0,
    OP_LIST = 1,
    OP_NUMBER = 2,
    OP_VARIABLE = 3,
    OP_ADD = 4,
    OP_SUB = 5,
    OP_NEG = 6,
    OP_MUL = 7,
    OP_DIV = 8,
    OP_POW = 9,
    OP_SQRT = 10,
    OP_ROOT = 11,
    OP_ABS = 12,
    OP_SIN = 13,
    OP_COS = 14,
    OP_TAN = 15,
    OP_LOG = 16,
    OP_EXP = 17,
    OP_ACOS = 18,
    OP_ASIN = 19,
    OP_ATAN = 20,
    OP_TENPOW = 21,
    OP_CALL = 22,
    OP_LOG10 = 23,
    OP_FLOOR = 24,
    OP_CEIL = 25,
    OP_ROUND = 26,
    OP_SIGN = 27,
    OP_MIN = 28,
    OP_MAX = 29,
    OP_IF = 30,
    OP_LESS = 31,
    OP_LESS_EQUAL = 32,
    OP_GREATER = 33,
    OP_GREATER_EQUAL = 34,
    OP_EQUAL = 35,
    OP_NOT_EQUAL = 36,
};

enum FunctionKind : uint8_t {
    FUNC_NATIVE = 0,
    FUNC_EXPRESSION = 1,
    FUNC_UNDEFINED = 255,
};

using NativeRoutine = double (*)(double);

// A compiled operation: receives the address of the evaluation stack pointer,
// which designates the topmost occupied slot.
using StackRoutine = void (*)(double **);

// Routines that do nothing; the run loop recognises them by identity.
void PUSH_MARKER(double **);
void CALL_MARKER(double **);

// Computed once at program start (square roots of the largest finite double
// and of the smallest positive normal double).
extern const double OVERFLOW_LIMIT;
extern const double UNDERFLOW_LIMIT;
constexpr double TRIG_LIMIT = 450359962737049.6;

struct Variable {
    std::string name;
    double *value = nullptr;  // not owned

    Variable(const char *name, double *value);
    Variable(const Variable &) = default;
    Variable &operator=(const Variable &other);
};

bool variables_equal(const Variable &a, const Variable &b);

struct UserFunction;

// One step of the form of the code that the run loop actually runs (see
// build_code): what it does (a StepOp, run_steps.h), and the double it
// pushes where it pushes one, or the routine it calls where it calls one.
struct RunStep {
    int32_t op;
    union {
        const double *operand;
        StackRoutine routine;
    };
};

class Expression {
public:
    // Compiled code of the subtree (see build_code). Arrays end with a null
    // entry; the stack ends with one slot holding NO_VALUE.
    std::unique_ptr<StackRoutine[]> code;
    std::unique_ptr<double *[]> operand_refs;
    std::unique_ptr<double[]> stack;
    std::unique_ptr<UserFunction *[]> call_list;
    // One entry per call_list entry (then a 0): how many stack values the
    // call takes, fixed when the code is built. It is the function's
    // param_count when the argument supplies that many values; otherwise (too
    // few values, or a function without parameters) the call takes all its
    // argument's values, and yields NO_VALUE unless the function takes
    // none. The run loop calls the function only while its param_count still
    // matches (it may be reassigned later), so no call ever reaches below
    // its own argument on the stack.
    std::unique_ptr<int32_t[]> call_arg_counts;
    // Derived from the arrays above whenever they are built, for the run
    // loop alone: the same computation in fewer steps. A part of the tree
    // that reads no variable and calls no function is computed once, when
    // the code is built, and pushed as one value (kept in folded); a push
    // and the operation after it make one step, which leaves out the checks
    // that a constant operand is known to pass.
    std::unique_ptr<RunStep[]> steps;
    std::unique_ptr<double[]> folded;
    // The lengths of code, operand_refs, call_list and steps, without their
    // terminators, so that a parent need not count them.
    uint32_t code_length = 0;
    uint32_t ref_length = 0;
    uint32_t call_length = 0;
    uint32_t step_length = 0;
    // Set only while a query descends through this node; 0 at rest.
    mutable uint8_t visiting = 0;
    int32_t kind = OP_ERROR;
    std::unique_ptr<Expression> left;
    std::unique_ptr<Expression> right;
    double value = ERROR_VALUE;
    Variable *variable = nullptr;       // not owned
    double *variable_value = nullptr;   // variable->value, cached
    UserFunction *function = nullptr;   // not owned, unless function_owner holds it
    // Keeps alive the functions the engine creates itself (components of
    // vector-valued functions) for as long as any tree calls them.
    std::shared_ptr<UserFunction> function_owner;
    // The constant pushed by an OP_NUMBER or OP_ERROR leaf (also the
    // NO_VALUE pushed for a missing operand or an unbound variable). Kept
    // across rebuilds, so pointers to it stay valid.
    std::unique_ptr<double> leaf_constant;
    // 1 for a leaf, 1 + the taller child's height otherwise.
    int32_t height = 1;
    // How many values the code leaves on the stack (1 for most nodes, more
    // for lists); the code builder needs it to keep every call and two-operand
    // step inside the node's stack.
    int32_t result_slots = 1;

    Expression();
    explicit Expression(double x);
    explicit Expression(Variable *v);
    // The parser: text (zero-terminated, only read), the variables and the
    // user functions it may name.
    Expression(const char *text, int32_t variable_count, Variable *const *variables,
               int32_t function_count, UserFunction *const *functions);
    Expression(const Expression &other);
    Expression &operator=(const Expression &other);
    // Moving hands over the whole subtree with its compiled arrays: they
    // point only into nodes and constants the moved tree owns, so they stay
    // valid. The source is left an OP_ERROR leaf, ready for evaluation.
    Expression(Expression &&other);
    Expression &operator=(Expression &&other);
    ~Expression();

    // Runs the compiled code; allocates nothing. The result as the steps
    // leave it: a value, or a non-finite double for none (see has_value),
    // such as NO_VALUE or the infinity of an overflow. For the callers that
    // must tell a reading of DBL_MAX apart from no value.
    double evaluate_raw();
    // The same with no value returned as ERROR_VALUE.
    double evaluate();
    // True when the tree cannot be evaluated meaningfully: it holds an
    // OP_ERROR node, calls an undefined function, calls a function whose body
    // is the root or calls itself, or has a call without function or with
    // fewer argument values than parameters. Pass a null root.
    bool has_error(const Expression *root = nullptr) const;
    int32_t item_count() const;

    // Rebuilds the compiled arrays from the kind and the children (and the
    // height): a node taller than MAX_HEIGHT becomes an OP_ERROR leaf. A
    // missing operand is compiled as a push of NO_VALUE.
    void build_code();

    // Frees the compiled arrays of every node below this one, for a tree
    // that from now on is only evaluated from here (a device holds one per
    // direction for its lifetime, and the arrays below make most of its
    // size). This node evaluates as before: its arrays are copies of theirs,
    // and what its steps point to (constants, folded values, variables) is
    // kept. Afterwards no node below may be evaluated, rebuilt or changed;
    // the queries above and copies still work (a copy is compiled afresh).
    void drop_inner_code();

    // Queries and rewrites.
    bool contains_variable(const Variable &v) const;
    bool contains_function(const UserFunction &f) const;
    bool depends_on_function(const UserFunction &f) const;
    Expression component(int32_t n) const;
    Expression substitute(const Variable &v, const Expression &e) const;
    Expression derivative(const Variable &v) const;
    std::string to_text() const;

    // A node of the given kind over copies of the given children (either may
    // be null), compiled; used by the building operations.
    static Expression make_node(int32_t kind, const Expression *left, const Expression *right);

private:
    friend class Parser;
    // The run loop (run_loop.cpp): with the result as the steps leave it, or
    // with no value given as ERROR_VALUE. One copy of the loop each, so that
    // neither pays a call into the other.
    template <bool RAW>
    double run_steps();
    void copy_from(const Expression &other);
    void release();
    void release_children();
    void release_compiled();
    void become_error();
    void swap_contents(Expression &other);
};

struct UserFunction {
    std::unique_ptr<double[]> saved_values;
    uint8_t kind = FUNC_UNDEFINED;
    NativeRoutine native = nullptr;
    Expression body;
    int32_t param_count = 0;
    std::unique_ptr<Variable *[]> params;
    std::string name;
    // Set while the body is being evaluated, so that a body that calls its
    // own function has no value instead of recursing without end.
    bool running = false;

    UserFunction();
    explicit UserFunction(NativeRoutine routine);
    UserFunction(const Expression &body, Variable *param);
    UserFunction(const Expression &body, int32_t n, Variable *const *params);
    UserFunction(const UserFunction &other);
    UserFunction &operator=(const UserFunction &other);
    ~UserFunction();

    void set_name(const char *text);
    // The function's value, or ERROR_VALUE when it has none (as evaluate).
    double call_one(double x);
    double call_with(const double *args);
    // A call node of this function over a copy of the argument.
    Expression apply(const Expression &argument) const;

private:
    friend class Expression;
    // call_with as the run loop needs it: NO_VALUE (or whatever non-finite
    // double the body leaves) when there is no value.
    double result_with(const double *args);
};

// How a comparison of trees matches two variable nodes: by the name and the
// bound double of their records (two records alike count as one), or only
// when both name the same record.
enum class VariableMatch { NAME_AND_BINDING, SAME_RECORD };
// Whether two trees have the same shape: the same kind at every node,
// numbers of equal value, calls of the same function record (their
// arguments are not compared), variables matched as asked.
bool same_structure(const Expression &a, const Expression &b, VariableMatch match);
// same_structure with variables matched by name and binding.
bool expressions_equal(const Expression &a, const Expression &b);
// Not same_structure with variables matched by record.
bool expressions_differ(const Expression &a, const Expression &b);
bool functions_equal(const UserFunction &f, const UserFunction &g);
bool is_number_value(const Expression &e, double c);

}  // namespace mensurex
