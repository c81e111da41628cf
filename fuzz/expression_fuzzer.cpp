// libFuzzer entry point: arbitrary bytes as expression text, driven through
// every operation of the engine that takes a tree built from untrusted text.
//
// Sanitizers catch memory faults, leaks and undefined behaviour; the checks
// below catch the engine breaking its own promises (trees taller than
// MAX_HEIGHT, copies or assignments that differ from their source, two
// evaluations of one tree that differ, calls that do not restore their
// parameters). Both end the run with a report, which scripts/fuzz counts as a
// finding.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "expr/builders.h"
#include "expr/expression.h"

using namespace mensurex;

namespace {

constexpr size_t MAX_INPUT = 4096;

// Differentiation copies its operands at every level, and every node carries
// the compiled code of its whole subtree, so on long products its cost grows
// with the cube of their length or worse: the derivative of 'x' written 64
// times takes 0.1 s, 128 times 1 s, 256 times 13 s (optimised, unsanitised).
// That is the cost of the engine's design, not a fault, and the engine leaves
// it to the caller; the fuzzer differentiates only trees whose node count
// times height stays below this bound, which keeps every run far from its
// 1 s limit and still covers every rule.
constexpr long DIFFERENTIATION_BUDGET = 2048;

long node_count(const Expression &e) {
    long count = 1;
    if (e.left) count += node_count(*e.left);
    if (e.right) count += node_count(*e.right);
    return count;
}

bool cheap_to_differentiate(const Expression &e) {
    return node_count(e) * e.height <= DIFFERENTIATION_BUDGET;
}

void require(bool condition, const char *what, const std::string &text) {
    if (condition) return;
    std::fprintf(stderr, "engine invariant broken: %s\ninput: %s\n", what, text.c_str());
    std::abort();
}

bool same_result(double a, double b) {
    return (std::isnan(a) && std::isnan(b)) || std::memcmp(&a, &b, sizeof a) == 0;
}

// Two variables, x and y, and one two-parameter function f(a, b) whose body
// is itself parsed, so that calls, lists as arguments and the chain rule
// through a user function are all reachable from text.
struct Engine {
    double x = 0.5, y = -3.0, a = 0.0, b = 0.0;
    Variable vx{"x", &x};
    Variable vy{"y", &y};
    Variable va{"a", &a};
    Variable vb{"b", &b};
    Variable *variables[2] = {&vx, &vy};
    Variable *params[2] = {&va, &vb};
    UserFunction f;
    UserFunction *functions[1] = {&f};

    Engine() {
        Expression body("sqrt(a^2+b^2)", 2, params, 0, nullptr);
        f = UserFunction(body, 2, params);
        f.set_name("f");
    }

    Expression parse(const std::string &text) {
        return Expression(text.c_str(), 2, variables, 1, functions);
    }
};

Engine &engine() {
    static Engine instance;  // lives for the whole run, like a device's records
    return instance;
}

// Everything a caller may do with a finished tree.
void exercise(Engine &eng, Expression &e, const std::string &input) {
    require(e.height >= 1 && e.height <= MAX_HEIGHT, "tree height outside 1..MAX_HEIGHT", input);
    (void)e.has_error(nullptr);
    (void)e.item_count();
    eng.a = 7.0;
    eng.b = -7.0;
    for (double v : {0.5, 0.0, -1e300, 1e-320, std::nan("")}) {
        eng.x = v;
        eng.y = -v;
        const double first = e.evaluate();
        // Nothing of one run may leak into the next through the stack.
        require(same_result(first, e.evaluate()), "two evaluations differ", input);
    }
    require(eng.a == 7.0 && eng.b == -7.0, "a call did not restore its parameters", input);
    (void)e.to_text();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > MAX_INPUT) return -1;  // -1 keeps the input out of the corpus
    Engine &eng = engine();
    // The parser reads zero-terminated text: an embedded zero ends it.
    const std::string input(reinterpret_cast<const char *>(data), size);
    const std::string text(input.c_str());

    Expression e = eng.parse(text);
    exercise(eng, e, input);

    eng.x = 1.25;
    eng.y = 2.0;
    const double value = e.evaluate();
    Expression copy(e);
    require(expressions_equal(e, copy), "a copy differs from its source", input);
    require(same_result(value, copy.evaluate()), "a copy evaluates differently", input);

    const std::string printed = e.to_text();
    Expression reparsed = eng.parse(printed);
    exercise(eng, reparsed, input);

    Expression dx = cheap_to_differentiate(e) ? e.derivative(eng.vx) : Expression(&eng.vx);
    exercise(eng, dx, input);
    Expression dy = cheap_to_differentiate(reparsed) ? reparsed.derivative(eng.vy) : Expression(&eng.vy);
    exercise(eng, dy, input);

    (void)e.contains_variable(eng.vx);
    (void)e.contains_function(eng.f);
    (void)e.depends_on_function(eng.f);
    Expression first = e.component(1);
    exercise(eng, first, input);
    Expression second = e.component(2);
    exercise(eng, second, input);
    (void)expressions_differ(e, reparsed);
    // Substitution copies the replacement at every occurrence: bounded like
    // differentiation.
    if (node_count(e) * node_count(dx) <= DIFFERENTIATION_BUDGET) {
        Expression substituted = e.substitute(eng.vx, dx);
        exercise(eng, substituted, input);
    }

    Expression built[] = {
        add(e, reparsed),
        subtract(dx, e),
        multiply(e, dx),
        divide(dx, e),
        pow(e, Expression(2.0)),
        negate(e),
        sin(e),
        log(dx),
        make_list(e, dy),
        eng.f.apply(make_list(e, dx)),
    };
    for (Expression &tree : built) exercise(eng, tree, input);

    Expression assigned;
    assigned = built[0];
    const Expression &same = assigned;
    assigned = same;
    require(expressions_equal(assigned, built[0]), "assignment changed the tree", input);
    return 0;
}
