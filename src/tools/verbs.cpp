// The tool's verbs and options. A new verb or option is defined in a file of
// its own and listed here.
#include "tool.h"

namespace mensurex::tool {

extern const Verb EVAL_VERB;
extern const Verb TREE_VERB;
extern const Verb PRINT_VERB;
extern const Verb DERIVE_VERB;
extern const Verb CHECK_VERB;
extern const Option FUNC_OPTION;
extern const Option STRICT_OPTION;

const std::vector<Verb> &verbs() {
    static const std::vector<Verb> table = {
        EVAL_VERB,
        TREE_VERB,
        PRINT_VERB,
        DERIVE_VERB,
        CHECK_VERB,
    };
    return table;
}

const std::vector<Option> &options() {
    static const std::vector<Option> table = {
        FUNC_OPTION,
        STRICT_OPTION,
    };
    return table;
}

}  // namespace mensurex::tool
