#include <ostream>

#include "expr/shadowing.h"
#include "tool.h"

namespace mensurex::tool {

Variable *Names::own_variable(const std::string &name, double value) {
    // A deque leaves its elements in place when it grows at the end, so the address taken on the
    // next line stays good. In a vector the doubles could move and leave earlier variables bound
    // to freed memory.
    values_.push_back(value);
    variable_records_.push_back(std::make_unique<Variable>(name.c_str(), &values_.back()));
    return variable_records_.back().get();
}

Variable *Names::declare_variable(const std::string &name, double value) {
    // A second variable of the same name could never be referenced: the
    // parser takes the first of equal names.
    if (name.empty() || find_variable(name) != nullptr) return nullptr;
    Variable *v = own_variable(name, value);
    visible_variables_.push_back(v);
    return v;
}

Variable *Names::find_variable(const std::string &name) const {
    for (Variable *v : visible_variables_)
        if (v->name == name) return v;
    return nullptr;
}

UserFunction *Names::add_function(std::unique_ptr<UserFunction> function) {
    function_records_.push_back(std::move(function));
    functions_.push_back(function_records_.back().get());
    return functions_.back();
}

UserFunction *Names::find_function(const std::string &name) const {
    for (UserFunction *f : functions_)
        if (f->name == name) return f;
    return nullptr;
}

Expression Names::parse(const std::string &text) const {
    return Expression(text.c_str(), variable_count(), variables(), function_count(), functions());
}

Expression Names::parse(const std::string &text, const std::vector<Variable *> &first) const {
    // With first = {x} and visible variables x and y the parser gets x, x, y, and takes the
    // parameter. This joined list lasts only for the call; the variables it points to stay where
    // they are.
    std::vector<Variable *> all = first;
    all.insert(all.end(), visible_variables_.begin(), visible_variables_.end());
    return Expression(text.c_str(), static_cast<int32_t>(all.size()), all.data(), function_count(),
                      functions());
}

int Context::declare(const std::vector<std::string> &arguments, bool value_required, std::ostream &err) {
    for (const std::string &argument : arguments) {
        const size_t equals = argument.find('=');
        const std::string name = argument.substr(0, equals);
        double value = 0.0;
        if (equals == std::string::npos) {
            if (value_required) {
                err << "mensurex-expr: '" << argument << "' needs a value: NAME=VALUE\n";
                return EXIT_USAGE;
            }
        } else if (!parse_number_argument(argument.substr(equals + 1), value)) {
            err << "mensurex-expr: '" << argument.substr(equals + 1) << "' is not a number (in '"
                << argument << "')\n";
            return EXIT_USAGE;
        }
        if (name.empty()) {
            err << "mensurex-expr: '" << argument << "' has no variable name\n";
            return EXIT_USAGE;
        }
        const std::string shadowing = shadowing_builtin(name);
        if (!shadowing.empty()) {
            err << "mensurex-expr: variable '" << name << "' would never be read: a text reads it as "
                << shadowing << "\n";
            return EXIT_USAGE;
        }
        if (names.declare_variable(name, value) == nullptr) {
            err << "mensurex-expr: variable '" << name << "' is declared twice\n";
            return EXIT_USAGE;
        }
    }
    for (const SetupStep &step : after_declarations) {
        const int status = step(*this, err);
        if (status != EXIT_VALID) return status;
    }
    return EXIT_VALID;
}

}  // namespace mensurex::tool
