#include <ostream>

#include "tool.h"

namespace mensurex::tool {

extern const Verb EVAL_VERB;

namespace {

std::string value_text(Expression &expression) { return number_text(expression.evaluate()); }

int run_eval(Context &context, const std::vector<std::string> &arguments, std::ostream &out,
             std::ostream &err) {
    // The true makes a value compulsory for each declared name.
    return run_expression_verb(EVAL_VERB, context, arguments, true, value_text, out, err);
}

}  // namespace

extern const Verb EVAL_VERB = {
    "eval",
    "EXPR [NAME=VALUE]...",
    "evaluates EXPR and prints its value",
    "Declares each NAME as a variable, in the order given, holding VALUE (a decimal\n"
    "number, inf or nan), parses EXPR with these variables and prints its value in the\n"
    "shortest decimal form that reads back to the same double. An evaluation without\n"
    "a value (an operation outside its domain, a NaN or an infinity in a variable or\n"
    "a result) gives 1.7976931348623157e+308, the engine's error value. A NAME that\n"
    "the language reads as its own (pi, PI, Pi, a function) is refused.\n"
    "Use '--' before an expression that could be taken for --help.\n",
    run_eval,
};

}  // namespace mensurex::tool
