// The engine's warnings about a text, written for the user of the tool.
#include <ostream>

#include "expr/warnings.h"
#include "tool.h"

namespace mensurex::tool {

// The count rises once per line written, so it adds up over several calls with the same context,
// for instance one for each of two expressions.
void warn_about(Context &context, const std::string &what, const std::string &text, int32_t variable_count,
                Variable *const *variables, int32_t function_count, UserFunction *const *functions,
                std::ostream &err) {
    for (const ExpressionWarning &warning :
         expression_warnings(text, variable_count, variables, function_count, functions)) {
        // With what = "the read expression" the line starts "warning: the read expression, "; when
        // it is empty the comma goes too.
        err << "warning: " << (what.empty() ? "" : what + ", ") << warning_line(warning) << '\n';
        ++context.warning_count;
    }
}

// Only unpacks the table into the parser's arguments, so writing and counting happen in one place
// for both overloads.
void warn_about(Context &context, const std::string &what, const std::string &text, const Names &names,
                std::ostream &err) {
    warn_about(context, what, text, names.variable_count(), names.variables(), names.function_count(),
               names.functions(), err);
}

}  // namespace mensurex::tool
