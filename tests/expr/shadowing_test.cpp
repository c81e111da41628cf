// Which names a variable cannot have, held against what the parser does with
// a variable of that name: the rule must say "shadowed" exactly where the
// parser reads the name as a built-in.
#include <gtest/gtest.h>

#include <string>

#include "expr/expression.h"
#include "expr/shadowing.h"

namespace mensurex {
namespace {

struct NameCase {
    const char *name;
    const char *shadowing;  // empty: the variable is read
};

class Shadowing : public ::testing::TestWithParam<NameCase> {};

TEST_P(Shadowing, SaysWhatTheParserReadsInTheVariablesPlace) {
    const NameCase &c = GetParam();
    EXPECT_EQ(shadowing_builtin(c.name), c.shadowing) << c.name;
    double held = 3;
    Variable v(c.name, &held);
    Variable *variables[] = {&v};
    for (const std::string &text : {std::string(c.name), std::string(c.name) + "/200", "2*" + std::string(c.name) + "+1"}) {
        Expression e(text.c_str(), 1, variables, 0, nullptr);
        const bool reads_the_variable = e.contains_variable(v);
        EXPECT_EQ(reads_the_variable, std::string(c.shadowing).empty()) << text;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Names, Shadowing,
    ::testing::Values(NameCase{"pi", "the constant pi"}, NameCase{"PI", "the constant PI"},
                      NameCase{"Pi", "the constant Pi"}, NameCase{"sin", "the function sin"},
                      NameCase{"ln", "the function ln"}, NameCase{"tg", "the function tg"},
                      NameCase{"arctan", "the function arctan"}, NameCase{"sqrt", "the function sqrt"},
                      // Case counts, and a longer name is the variable's.
                      NameCase{"pI", ""}, NameCase{"e", ""}, NameCase{"x", ""}, NameCase{"sinx", ""},
                      NameCase{"pix", ""}, NameCase{"Sin", ""}, NameCase{"lnx", ""}, NameCase{"E", ""}));

}  // namespace
}  // namespace mensurex
