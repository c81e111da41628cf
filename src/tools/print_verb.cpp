// print: the expression as the engine writes it back, in the parser's
// notation (the parentheses show how it was read).
#include <ostream>

#include "tool.h"

namespace mensurex::tool {

extern const Verb PRINT_VERB;

namespace {

std::string printed_text(Expression &expression) { return expression.to_text(); }

int run_print(Context &context, const std::vector<std::string> &arguments, std::ostream &out,
              std::ostream &err) {
    return run_expression_verb(PRINT_VERB, context, arguments, false, printed_text, out, err);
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
