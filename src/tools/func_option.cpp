// --func 'NAME(P1, P2, ...)=BODY': a user function for the expression, with
// parameters of its own. The body is parsed once the verb has declared its
// variables, so that it may name them, and before the verb's expression; it
// may call the functions defined before it.
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "expr/shadowing.h"
#include "tool.h"

namespace mensurex::tool {

namespace {

struct Definition {
    std::string name;
    std::vector<std::string> params;
    std::string body;
};

std::string trimmed(const std::string &text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return std::string();
    const size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// A name the parser can match as a whole: no blanks, and none of the
// characters of the definition's own syntax.
bool is_plain_name(const std::string &name) {
    return !name.empty() && name.find_first_of(" \t\n(),=") == std::string::npos;
}

// Splits the definition; false (with the reason in problem) when it is not
// of the form NAME(P1, ...)=BODY.
bool read_definition(const std::string &text, Definition &d, std::string &problem) {
    const size_t equals = text.find('=');
    const size_t open = text.find('(');
    const size_t close = open == std::string::npos ? open : text.find(')', open);
    if (equals == std::string::npos || open == std::string::npos || close == std::string::npos ||
        close > equals || trimmed(text.substr(close + 1, equals - close - 1)) != "") {
        problem = "is not of the form NAME(P1, P2, ...)=BODY";
        return false;
    }
    d.name = trimmed(text.substr(0, open));
    if (!is_plain_name(d.name)) {
        problem = "needs a function name before '('";
        return false;
    }
    const std::string shadowing_name = shadowing_builtin(d.name);
    if (!shadowing_name.empty()) {
        problem = "names the function '" + d.name + "', which texts read as " + shadowing_name;
        return false;
    }
    const std::string list = text.substr(open + 1, close - open - 1);
    size_t start = 0;
    while (true) {
        const size_t comma = list.find(',', start);
        const std::string param = trimmed(list.substr(start, comma - start));
        if (!is_plain_name(param)) {
            problem = "needs parameter names between the parentheses, separated by commas";
            return false;
        }
        const std::string shadowing_param = shadowing_builtin(param);
        if (!shadowing_param.empty()) {
            problem = "names the parameter '" + param + "', which the body would read as " + shadowing_param;
            return false;
        }
        for (const std::string &earlier : d.params) {
            if (earlier == param) {
                problem = "names the parameter '" + param + "' twice";
                return false;
            }
        }
        d.params.push_back(param);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    d.body = text.substr(equals + 1);
    if (trimmed(d.body).empty()) {
        problem = "has no body after '='";
        return false;
    }
    return true;
}

int define(Context &context, const Definition &d, std::ostream &err) {
    Names &names = context.names;
    if (names.find_function(d.name) != nullptr) {
        err << "mensurex-expr: --func: the function '" << d.name << "' is defined twice\n";
        return EXIT_USAGE;
    }
    // Parameters come first so that they take precedence over declared
    // variables of the same name inside the body.
    std::vector<Variable *> params, visible;
    for (const std::string &param : d.params) params.push_back(names.own_variable(param, 0.0));
    visible = params;
    visible.insert(visible.end(), names.variables(), names.variables() + names.variable_count());
    const Expression body(d.body.c_str(), int32_t(visible.size()), visible.data(),
                          names.function_count(), names.functions());
    warn_about(context, "the body of " + d.name, d.body, int32_t(visible.size()), visible.data(),
               names.function_count(), names.functions(), err);
    auto function = std::make_unique<UserFunction>(body, int32_t(params.size()), params.data());
    function->set_name(d.name.c_str());
    names.add_function(std::move(function));
    return EXIT_VALID;
}

int apply_func(Context &context, const std::string &value, std::ostream &err) {
    Definition d;
    std::string problem;
    if (!read_definition(value, d, problem)) {
        return usage_error(nullptr, "--func '" + value + "' " + problem, err);
    }
    context.after_declarations.push_back(
        [d](Context &c, std::ostream &e) { return define(c, d, e); });
    return EXIT_VALID;
}

}  // namespace

extern const Option FUNC_OPTION = {
    "--func",
    "'NAME(P1, P2, ...)=BODY'",
    "defines a function that EXPR may call (repeatable); its parameters are\n"
    "      variables of its own, and BODY may also name the verb's variables and the\n"
    "      functions defined before it",
    apply_func,
};

}  // namespace mensurex::tool
