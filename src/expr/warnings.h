// The parts of a text that the parser accepts but that a writer likely did
// not mean: log2(x) is log(2*x), x2 is x*2, 2,5*x is a list whose value is
// 5*x, x/0 has no value. This only looks: parsing and evaluation are left
// exactly as they are, and a text with warnings is as valid as without.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "expr/expression.h"

namespace mensurex {

enum class WarningKind {
    // A name written against digits or against another name, so that the
    // parser splits it into a function and a product, or a product of names
    // (log2, x2, 3.x, xy).
    GLUED_NAME,
    // A number, a lower-case e and digits, where e is a variable: 1e3 is
    // 1*e*3, not a power of ten (that is written 1E3).
    LOWER_CASE_EXPONENT,
    // A comma list where no function takes one: only its last item counts.
    LIST,
    // An operation on a constant that gives the error value whatever the
    // variables hold (x/0, sqrt(-1)).
    ALWAYS_ERROR,
};

struct ExpressionWarning {
    WarningKind kind;
    // Where the part starts in the text as given, from 1; 0 when the part
    // could not be found in the text (it is then quoted as printed).
    long column;
    // The part of the text the warning is about.
    std::string part;
    // How the engine reads it, and what was likely meant.
    std::string reading;
    std::string advice;
};

// At most this many warnings are given for one text: the first ones, by
// column. A device logs them at every initialisation, and a text that
// repeats a mistake a thousand times needs no thousand lines.
constexpr size_t MAX_WARNINGS = 16;

// The warnings for text parsed with the given variables and functions (the
// same arguments as the parser's), in the order of their columns; none for
// a text whose tree has an error (has_error), which is explained otherwise. The
// variables' doubles are neither read nor written: the query evaluates
// parts of its own copy of the tree over doubles of its own.
std::vector<ExpressionWarning> expression_warnings(const std::string &text, int32_t variable_count,
                                                   Variable *const *variables, int32_t function_count,
                                                   UserFunction *const *functions);

// One line: "column 1: 'log10' is read as ...; ...".
std::string warning_line(const ExpressionWarning &warning);

}  // namespace mensurex
