// The table of built-ins, row by row: each row is what the parser reads, the
// printer writes, the code builder compiles and the derivative applies, so a
// row that is wrong or incomplete shows here by its name.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "expr/builtins.h"
#include "expr/expression.h"
#include "expr/parser.h"
#include "expr/routines.h"
#include "tree_shape.h"

namespace mensurex {
namespace {

std::vector<int32_t> kinds_of(std::initializer_list<Form> forms) {
    std::vector<int32_t> kinds;
    for (int32_t kind = 0; kind < builtin_count(); ++kind)
        for (Form form : forms)
            if (builtin(kind)->form == form) kinds.push_back(kind);
    return kinds;
}

std::string row_name(const ::testing::TestParamInfo<int32_t> &info) {
    return builtin(info.param)->tree_name;
}

class Row : public ::testing::TestWithParam<int32_t> {
protected:
    const Builtin &row = *builtin(GetParam());
    double x_value = 0.3;
    Variable x{"x", &x_value};
    Variable *variables[1] = {&x};

    Expression parse(const std::string &text) { return Expression(text.c_str(), 1, variables, 0, nullptr); }
};

using NamedRow = Row;

// The argument group of a function of several items, as printed: x+1
// first, so that a function that dropped an item shows.
std::string items_text(int32_t items) {
    if (items == 2) return "x+1 , 0.5";
    if (items == 3) return "x<0.5 , x^2 , 3*x";
    return "x+1";
}

TEST_P(NamedRow, EveryKeywordParsesToTheKindAndPrintsAsTheFirst) {
    ASSERT_NE(row.keywords[0], nullptr);
    const std::string group = "(" + items_text(row.items) + ")";
    for (const char *word : row.keywords) {
        if (!word) break;
        EXPECT_EQ(keyword_length(word, 0), static_cast<long>(std::strlen(word))) << word;
        std::vector<std::string> texts{std::string(word) + group};
        if (row.items == 0) texts.push_back(std::string(word) + " x");
        for (const std::string &text : texts) {
            Expression e = parse(text);
            EXPECT_EQ(e.kind, row.kind) << text;
            EXPECT_FALSE(e.has_error()) << text;
        }
        if (row.items == 0) {
            EXPECT_EQ(parse(std::string(word) + " x").to_text(), std::string(row.keywords[0]) + " x");
        }
        EXPECT_EQ(parse(std::string(word) + group).to_text(), std::string(row.keywords[0]) + group);
    }
}

std::vector<int32_t> kinds_of_several_items() {
    std::vector<int32_t> kinds;
    for (int32_t kind : kinds_of({Form::NAMED}))
        if (builtin(kind)->items > 1) kinds.push_back(kind);
    return kinds;
}

using SeveralItemsRow = Row;

// A function of several items given another number of them is not read.
TEST_P(SeveralItemsRow, TakesExactlyItsItems) {
    for (int32_t given = 1; given <= 4; ++given) {
        std::string text = std::string(row.keywords[0]) + "(x";
        for (int32_t i = 1; i < given; ++i) text += ", x";
        text += ")";
        EXPECT_EQ(parse(text).has_error(), given != row.items) << text;
    }
}

INSTANTIATE_TEST_SUITE_P(Builtins, SeveralItemsRow, ::testing::ValuesIn(kinds_of_several_items()), row_name);

// Where the function is defined around x, the derivative of F(x) agrees
// with a central difference of F: the rule of the row is F'.
TEST_P(NamedRow, DerivativeAgreesWithADifferenceQuotient) {
    const std::string text =
        std::string(row.keywords[0]) + "(" + (row.items == 0 ? std::string("x") : items_text(row.items)) + ")";
    Expression f = parse(text);
    Expression d = f.derivative(x);
    ASSERT_FALSE(d.has_error()) << text;
    for (double at : {0.3, 0.6, 0.9}) {
        const double h = 1e-6;
        x_value = at + h;
        const double above = f.evaluate();
        x_value = at - h;
        const double below = f.evaluate();
        x_value = at;
        const double expected = (above - below) / (2 * h);
        EXPECT_NEAR(d.evaluate(), expected, 1e-6 * std::max(1.0, std::fabs(expected)))
            << text << " at " << at << ", derivative " << d.to_text();
    }
}

INSTANTIATE_TEST_SUITE_P(Builtins, NamedRow, ::testing::ValuesIn(kinds_of({Form::NAMED})), row_name);

using OperatorRow = Row;

TEST_P(OperatorRow, TheSymbolSplitsIntoTheKindAndPrintsBack) {
    ASSERT_NE(row.symbol, 0);
    EXPECT_EQ(operator_char(row.kind), row.symbol);
    const std::string text = std::string("x") + row.symbol + "2";
    Expression e = parse(text);
    EXPECT_EQ(e.kind, row.kind) << text;
    const std::string printed = e.to_text();
    EXPECT_EQ(printed, row.form == Form::LIST ? "x , 2" : text);
    EXPECT_TRUE(expressions_equal(parse(printed), e)) << printed;
}

INSTANTIATE_TEST_SUITE_P(Builtins, OperatorRow, ::testing::ValuesIn(kinds_of({Form::LIST, Form::INFIX})),
                         row_name);

using RelationRow = Row;

// A comparison reads its operator, prints it back, and holds (1) or not (0)
// on either side of 2 as the relation says.
TEST_P(RelationRow, TheOperatorSplitsIntoTheKindPrintsBackAndCompares) {
    const std::string op = row.keywords[0];
    const std::string text = "x" + op + "2";
    Expression e = parse(text);
    ASSERT_EQ(e.kind, row.kind) << text;
    EXPECT_EQ(e.to_text(), text);
    EXPECT_TRUE(expressions_equal(parse(e.to_text()), e));
    const bool holds_below = op == "<" || op == "<=" || op == "!=";
    const bool holds_at = op == "<=" || op == ">=" || op == "==";
    const bool holds_above = op == ">" || op == ">=" || op == "!=";
    const std::pair<double, bool> points[] = {{1.5, holds_below}, {2, holds_at}, {2.5, holds_above}};
    for (const auto &[at, holds] : points) {
        x_value = at;
        EXPECT_EQ(e.evaluate(), holds ? 1.0 : 0.0) << text << " at " << at;
    }
    x_value = NO_VALUE;
    EXPECT_EQ(e.evaluate(), ERROR_VALUE) << text << ": an operand without a value gives none";
    EXPECT_TRUE(is_number_value(e.derivative(x), 0)) << e.derivative(x).to_text();
}

INSTANTIATE_TEST_SUITE_P(Builtins, RelationRow, ::testing::ValuesIn(kinds_of({Form::RELATION})), row_name);

// What every stage needs of a kind with operands is there: the code builder's
// routine and step, and the derivative's rule.
TEST_P(Row, HasWhatEveryStageNeeds) {
    EXPECT_STREQ(testing::kind_name(row.kind), row.tree_name);
    if (row.form == Form::LEAF) {
        EXPECT_EQ(row.routine, nullptr);
        return;
    }
    EXPECT_TRUE(row.derivative.whole || row.derivative.chain);
    if (row.form == Form::CALL) return;
    ASSERT_NE(row.routine, nullptr);
    EXPECT_NE(row.routine, op_error);
    EXPECT_EQ(row.routine == op_list, row.form == Form::LIST);
    if (row.form != Form::LIST) {
        EXPECT_NE(row.step, STEP_END);
    }
}

INSTANTIATE_TEST_SUITE_P(Builtins, Row,
                         ::testing::Range(int32_t(0), builtin_count()), row_name);

}  // namespace
}  // namespace mensurex
