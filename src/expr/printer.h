// Trees back to text, in the parser's notation.
#pragma once

#include <string>

#include "expression.h"

namespace mensurex {

// "pi" for the double nearest to pi, otherwise printf's "%.16G".
std::string number_to_text(double x);
bool is_prefix_kind(int32_t kind);

}  // namespace mensurex
