// --strict: a warning about an expression (a text that is valid but likely
// not meant as written) fails the command with status 2, for scripts that
// check configurations before they go into the database.
#include "tool.h"

namespace mensurex::tool {

namespace {

int apply_strict(Context &context, const std::string &, std::ostream &) {
    context.strict = true;
    return EXIT_VALID;
}

}  // namespace

extern const Option STRICT_OPTION = {
    "--strict",
    nullptr,
    "makes a warning about an expression an error: the output is the same, the\n"
    "      exit status 2",
    apply_strict,
};

}  // namespace mensurex::tool
