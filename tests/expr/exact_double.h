// Test helpers: doubles compared and shown exactly, since the engine's
// results are checked to the bit (the sign of zero, ERROR_VALUE, NaN).
#pragma once

#include <cmath>
#include <cstdio>
#include <string>

#include "expr/expression.h"

namespace mensurex::testing {

// Equal to the bit but for NaN payloads: -0 and 0 differ, any two NaNs match.
inline bool same_double(double a, double b) {
    if (a != a || b != b) return a != a && b != b;
    return a == b && std::signbit(a) == std::signbit(b);
}

// A double in full precision, ERROR_VALUE by name, for failure messages.
inline std::string show(double v) {
    if (v == ERROR_VALUE) return "ERROR_VALUE";
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", v);
    return text;
}

}  // namespace mensurex::testing
