#include <ostream>

#include "tool.h"

namespace mensurex::tool {

extern const Verb EVAL_VERB;

namespace {

int run_eval(Context &context, const std::vector<std::string> &arguments, std::ostream &out,
             std::ostream &err) {
    if (arguments.empty()) return usage_error(&EVAL_VERB, "eval needs an expression", err);
    const int status =
        context.declare(std::vector<std::string>(arguments.begin() + 1, arguments.end()), true, err);
    if (status == EXIT_USAGE) return usage_error(&EVAL_VERB, "", err);
    if (status != EXIT_VALID) return status;

    Expression expression = context.names.parse(arguments[0]);
    out << number_text(expression.evaluate()) << '\n';
    if (expression.has_error()) {
        err << "invalid expression\n";
        return EXIT_INVALID;
    }
    return EXIT_VALID;
}

}  // namespace

extern const Verb EVAL_VERB = {
    "eval",
    "EXPR [NAME=VALUE]...",
    "evaluates EXPR and prints its value",
    "Declares each NAME as a variable, in the order given, holding VALUE (a decimal\n"
    "number, inf or nan), parses EXPR with these variables and prints its value in the\n"
    "shortest decimal form that reads back to the same double. An evaluation that\n"
    "fails gives 1.7976931348623157e+308, the engine's error value.\n"
    "Use '--' before an expression that could be taken for --help.\n",
    run_eval,
};

}  // namespace mensurex::tool
