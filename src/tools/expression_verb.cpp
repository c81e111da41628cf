// The steps that the verbs on one expression share, so that they check
// their arguments, declare names and report an invalid tree alike.
#include <ostream>

#include "tool.h"

namespace mensurex::tool {

int expression_status(bool invalid, std::ostream &err) {
    if (!invalid) return EXIT_VALID;
    err << "invalid expression\n";
    return EXIT_INVALID;
}

int run_expression_verb(const Verb &verb, Context &context, const std::vector<std::string> &arguments,
                        bool value_required, std::string (*result)(Expression &),
                        std::ostream &out, std::ostream &err) {
    if (arguments.empty()) return usage_error(&verb, std::string(verb.name) + " needs an expression", err);
    const int status = context.declare(std::vector<std::string>(arguments.begin() + 1, arguments.end()),
                                       value_required, err);
    if (status == EXIT_USAGE) return usage_error(&verb, "", err);
    if (status != EXIT_VALID) return status;

    // Not const: evaluating a tree runs its code on the tree's own stack.
    Expression expression = context.names.parse(arguments[0]);
    warn_about(context, "", arguments[0], context.names, err);
    out << result(expression) << '\n';
    if (expression.has_error()) return invalid_expression_status(arguments[0], expression, context.names, err);
    return EXIT_VALID;
}

}  // namespace mensurex::tool
