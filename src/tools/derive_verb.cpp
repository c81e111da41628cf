// derive: the symbolic derivative of an expression with respect to one of
// its variables, through the calls of --func functions by the chain rule.
#include <ostream>

#include "tool.h"

namespace mensurex::tool {

// A const at namespace scope is local to its file unless declared extern. Declaring it here also
// lets run_derive name the verb in its usage errors, while the definition below needs run_derive.
extern const Verb DERIVE_VERB;

namespace {

// Compares only the part before '='. Without one, find gives npos and substr keeps the whole word,
// so both "x" and "x=3" list x, while "x1=3" does not.
bool is_listed(const std::vector<std::string> &declarations, const std::string &name) {
    for (const std::string &declaration : declarations)
        if (declaration.substr(0, declaration.find('=')) == name) return true;
    return false;
}

int run_derive(Context &context, const std::vector<std::string> &arguments, std::ostream &out,
               std::ostream &err) {
    if (arguments.size() < 2)
        return usage_error(&DERIVE_VERB, "derive needs a variable and an expression", err);
    const std::string &variable = arguments[0];
    if (variable.empty() || variable.find('=') != std::string::npos)
        return usage_error(&DERIVE_VERB, "'" + variable + "' is not a variable name", err);

    size_t next = 1;
    std::string text;
    const int read_status = take_expression(arguments, next, context, "the expression", text, err);
    if (read_status != EXIT_VALID) return read_status;
    std::vector<std::string> declarations(arguments.begin() + static_cast<long>(next), arguments.end());
    // The variable of differentiation is declared (holding 0) unless listed.
    if (!is_listed(declarations, variable)) declarations.push_back(variable);
    const int status = context.declare(declarations, false, err);
    if (status == EXIT_USAGE) return usage_error(&DERIVE_VERB, "", err);
    if (status != EXIT_VALID) return status;

    const Expression expression = context.names.parse(text);
    warn_about(context, "", text, context.names, err);
    const Expression derivative = expression.derivative(*context.names.find_variable(variable));
    out << derivative.to_text() << '\n';
    if (expression.has_error()) return invalid_expression_status(text, expression, context.names, err);
    return expression_status(derivative.has_error(), err);
}

}  // namespace

extern const Verb DERIVE_VERB = {
    "derive",
    "VAR EXPR [NAME[=VALUE]]...",
    "prints the derivative of EXPR with respect to VAR",
    "Declares each NAME as a variable, in the order given, and VAR too unless it is\n"
    "listed, parses EXPR with these variables and the functions of --func, and prints\n"
    "its derivative with respect to VAR as text in the parser's notation, simplified\n"
    "as it is built (derive x 'x^2' prints 2*x). Calls of --func functions are\n"
    "differentiated through their bodies by the chain rule. A part that cannot be\n"
    "differentiated prints Error (a call of a function defined in terms of itself,\n"
    "a derivative of more than 16384 nodes), and the status is then 1, as it is for\n"
    "an invalid expression.\n"
    "Use '--' before an expression that could be taken for --help.\n",
    run_derive,
};

}  // namespace mensurex::tool
