#include "expr/shadowing.h"

#include "expr/builtins.h"
#include "expr/parser.h"

namespace mensurex {

std::string shadowing_builtin(const std::string &name) {
    if (is_constant_name(name)) return "the constant " + name;
    // A keyword as long as the name wins over it; a longer name (sinx) is
    // the variable's, as the parser takes the longer match.
    const KeywordMatch keyword = keyword_at(name, 0);
    if (keyword.length != 0 && keyword.length == static_cast<long>(name.size())) return "the function " + name;
    return std::string();
}

}  // namespace mensurex
