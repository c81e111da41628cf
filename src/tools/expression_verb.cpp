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
    size_t next = 0;
    std::string text;
    const int read_status = take_expression(arguments, next, context, "the expression", text, err);
    if (read_status != EXIT_VALID) return read_status;
    const int status = context.declare(std::vector<std::string>(arguments.begin() + static_cast<long>(next),
                                                                arguments.end()),
                                       value_required, err);
    if (status == EXIT_USAGE) return usage_error(&verb, "", err);
    if (status != EXIT_VALID) return status;

    // Not const: evaluating a tree runs its code on the tree's own stack.
    Expression expression = context.names.parse(text);
    warn_about(context, "", text, context.names, err);
    out << result(expression) << '\n';
    if (expression.has_error()) return invalid_expression_status(text, expression, context.names, err);
    return EXIT_VALID;
}

}  // namespace mensurex::tool
