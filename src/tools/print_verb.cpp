// print: the expression as the engine writes it back, in the parser's
// notation (the parentheses show how it was read).
#include <ostream>

#include "tool.h"

namespace mensurex::tool {

extern const Verb PRINT_VERB;

namespace {

int run_print(Context &context, const std::vector<std::string> &arguments, std::ostream &out,
              std::ostream &err) {
    if (arguments.empty()) return usage_error(&PRINT_VERB, "print needs an expression", err);
    const int status =
        context.declare(std::vector<std::string>(arguments.begin() + 1, arguments.end()), false, err);
    if (status == EXIT_USAGE) return usage_error(&PRINT_VERB, "", err);
    if (status != EXIT_VALID) return status;

    const Expression expression = context.names.parse(arguments[0]);
    out << expression.to_text() << '\n';
    if (expression.has_error()) {
        err << "invalid expression\n";
        return EXIT_INVALID;
    }
    return EXIT_VALID;
}

}  // namespace

extern const Verb PRINT_VERB = {
    "print",
    "EXPR [NAME[=VALUE]]...",
    "prints EXPR as the engine writes it back",
    "Declares each NAME as a variable, in the order given, parses EXPR with these\n"
    "variables and the functions of --func, and prints the tree as text in the\n"
    "parser's notation: 2*x+1 prints 2*x+1, sin(x) prints sin x, a part that could\n"
    "not be parsed prints Error. Numbers are written with 16 significant digits\n"
    "(pi for the double nearest to pi).\n"
    "Use '--' before an expression that could be taken for --help.\n",
    run_print,
};

}  // namespace mensurex::tool
