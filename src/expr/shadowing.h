// Names that a variable cannot have: the parser reads a name of a built-in
// (a constant or a function) as the built-in wherever the name stands, so a
// variable of that name is never read, and the text still parses.
#pragma once

#include <string>

namespace mensurex {

// What a variable of this name would be read as, in words ("the constant
// pi", "the function sin"); empty when no built-in shadows the name. Case
// counts, as in the parser: pi, PI and Pi are the constant, pI and e are not.
std::string shadowing_builtin(const std::string &name);

}  // namespace mensurex
