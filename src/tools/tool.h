// mensurex-expr: the pieces shared by the tool's main and its verbs.
//
// The command line is `mensurex-expr [OPTION]... VERB ARGUMENT...`. Options
// come before the verb and may need the names the verb declares (a function
// body names variables), so an option records a set-up step that the verb
// runs once its own NAME[=VALUE] arguments are declared.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "expr/expression.h"

namespace mensurex::tool {

// Exit statuses.
constexpr int EXIT_VALID = 0;    // the expression parsed into a valid tree
constexpr int EXIT_INVALID = 1;  // has_error is true; the result is still printed
constexpr int EXIT_USAGE = 2;    // the command line is wrong

// The variables and functions an expression may name. Records keep their
// addresses for the life of the table, as trees refer to them.
class Names {
public:
    // Declares a visible variable bound to a double of its own holding value.
    // Null when the name is empty or already declared.
    Variable *declare_variable(const std::string &name, double value);
    // A variable the table owns but does not offer to expressions (a
    // function's parameter, for instance).
    Variable *own_variable(const std::string &name, double value);
    Variable *find_variable(const std::string &name) const;

    // Takes a function (which should already carry its name) and offers it
    // to every expression parsed afterwards.
    UserFunction *add_function(std::unique_ptr<UserFunction> function);
    UserFunction *find_function(const std::string &name) const;

    int32_t variable_count() const { return static_cast<int32_t>(visible_variables_.size()); }
    Variable *const *variables() const { return visible_variables_.data(); }
    int32_t function_count() const { return static_cast<int32_t>(functions_.size()); }
    UserFunction *const *functions() const { return functions_.data(); }

    // Parses text with every visible variable and function.
    Expression parse(const std::string &text) const;
    // The same, with more variables that come before the visible ones (so
    // that a function's parameters win over variables of the same name).
    Expression parse(const std::string &text, const std::vector<Variable *> &first) const;

private:
    std::deque<double> values_;
    std::vector<std::unique_ptr<Variable>> variable_records_;
    std::vector<Variable *> visible_variables_;
    std::vector<std::unique_ptr<UserFunction>> function_records_;
    std::vector<UserFunction *> functions_;
};

class Context;

// A set-up step recorded by an option; returns an exit status (EXIT_VALID to
// go on) and reports its own problems on err.
using SetupStep = std::function<int(Context &, std::ostream &err)>;

class Context {
public:
    Names names;
    // Steps to run, in order, once the verb has declared its variables.
    std::vector<SetupStep> after_declarations;
    // The index of the first of the verb's arguments given after "--": from
    // there on none is an option, whatever it begins with.
    std::size_t literal_from = SIZE_MAX;
    // --strict: a warning about an expression makes the command fail.
    bool strict = false;
    // The warnings written so far (warn_about).
    int warning_count = 0;
    // Whether an expression was read from standard input already.
    bool standard_input_taken = false;

    // Declares the verb's NAME[=VALUE] arguments in the order given (a NAME
    // without a value is bound to 0 unless value_required), then runs the
    // recorded set-up steps. Returns an exit status; on a usage error the
    // message is already on err.
    int declare(const std::vector<std::string> &arguments, bool value_required, std::ostream &err);
};

struct Verb {
    const char *name;
    const char *arguments;  // synopsis after the verb's name
    const char *summary;    // one line for the tool's help
    const char *help;       // the rest of the verb's help text
    int (*run)(Context &context, const std::vector<std::string> &arguments, std::ostream &out,
               std::ostream &err);
};

struct Option {
    const char *name;      // with its leading "--"
    const char *argument;  // name of the option's value; null for an option without one
    const char *help;
    // Records what the option asks for; returns an exit status.
    int (*apply)(Context &context, const std::string &value, std::ostream &err);
};

// The tool's verbs and options, listed in verbs.cpp.
const std::vector<Verb> &verbs();
const std::vector<Option> &options();

// Writes "mensurex-expr: message" (unless message is empty) and the verb's
// usage (or the tool's, for a null verb) on err; returns EXIT_USAGE.
int usage_error(const Verb *verb, const std::string &message, std::ostream &err);
void write_verb_usage(const Verb &verb, std::ostream &out);

// Exit status for a tree whose result is already printed: EXIT_INVALID, with
// the message on err, when it has an error.
int expression_status(bool invalid, std::ostream &err);
// The same for a tree known to be invalid, followed by why (explain.cpp):
// the part that could not be parsed and the likely causes the text shows.
int invalid_expression_status(const std::string &text, const Expression &tree, const Names &names,
                              std::ostream &err);
// Writes on err the warnings about text parsed with names (the parts that
// are legal but likely not meant: log2(x) is log(2*x)), one line each,
// "warning: " then what (when not empty, "the read expression, "), and
// counts them in context. Output and exit status stay as they are, unless
// --strict is given (run then fails with EXIT_USAGE).
void warn_about(Context &context, const std::string &what, const std::string &text, const Names &names,
                std::ostream &err);
// The same with the parser's own arguments.
void warn_about(Context &context, const std::string &what, const std::string &text, int32_t variable_count,
                Variable *const *variables, int32_t function_count, UserFunction *const *functions,
                std::ostream &err);

// The longest expression a device accepts in Expression_read or
// Expression_write, in bytes: it refuses a longer one before parsing it.
constexpr std::size_t MAX_EXPRESSION_BYTES = 64 * 1024;

// The expression that the verb's arguments give at `index`, which moves past
// what it takes: the argument as it stands, or, before a "--", "-" for all
// of standard input and "-f FILE" for all of FILE ("-f -" is standard input
// too), without the one newline that ends a file. Returns an exit status:
// EXIT_USAGE when the text cannot be read (the message on err), EXIT_INVALID
// when it is longer than a device accepts, in the device's words with `what`
// for the property ("Expression_read", "the expression").
int take_expression(const std::vector<std::string> &arguments, size_t &index, Context &context,
                    const std::string &what, std::string &text, std::ostream &err);

// The run of a verb taking `EXPR [NAME[=VALUE]]...`: declares the names,
// parses EXPR and prints what result makes of the tree, which is printed
// even when the tree is invalid (the status then says so).
int run_expression_verb(const Verb &verb, Context &context, const std::vector<std::string> &arguments,
                        bool value_required, std::string (*result)(Expression &),
                        std::ostream &out, std::ostream &err);

// The shortest decimal text that reads back to the same double; "nan" and
// "inf" / "-inf" for the special values.
std::string number_text(double x);
// A double from a command-line text (decimal or "inf"/"nan", with an
// optional sign); false when the text is not one whole number in range.
bool parse_number_argument(const std::string &text, double &value);

// The value of the option word `word`, the argument before args[next]: the
// text after its "=", or else args[next], which it then takes (next moves
// past it). False when there is neither.
bool take_option_value(const std::vector<std::string> &args, size_t &next, const std::string &word,
                       std::string &value);

// The tool's entry point, with the streams to write to.
int run(int argc, const char *const *argv, std::ostream &out, std::ostream &err);

}  // namespace mensurex::tool
