// Trees to text: the number form, the parenthesis tables, the short and
// parenthesised forms of the named functions, and calls.
#include "expr/printer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "expr/builders.h"

namespace mensurex {
namespace {

// Compares printed text with exact expected strings, first for single numbers, then for whole
// expression trees. The fixture supplies three variables and ways to build nodes, and the tree
// tests pass what they build to to_text. Spaces and parentheses count, and no test here looks at
// an evaluated result.
TEST(NumberToText, Forms) {
    const double inf = std::numeric_limits<double>::infinity();
    // Numbers carry at most sixteen significant digits, so 1/3 ends after sixteen threes. The rows
    // come in pairs around each switch of form: 1e15 is written out and 1e16 takes an exponent, as
    // do 0.0001 and 0.00001.
    const std::vector<std::pair<double, const char *>> cases = {
        {3.141592653589793, "pi"},
        {3.1415926535897927, "3.141592653589793"},  // the neighbour of pi is a number
        {0.1, "0.1"},
        {2.5, "2.5"},
        {100, "100"},
        {1.0 / 3, "0.3333333333333333"},
        {-0.0, "-0"},
        {0, "0"},
        {1e15, "1000000000000000"},
        {1e16, "1E+16"},
        {0.0001, "0.0001"},
        {0.00001, "1E-05"},
        {ERROR_VALUE, "1.797693134862316E+308"},
        {inf, "INF"},
    };
    for (const auto &[x, text] : cases) {
        EXPECT_EQ(number_to_text(x), text);
        EXPECT_LT(number_to_text(x).size(), 30u);
    }
}

TEST(IsPrefixKind, OnlyNegationAndNamedFunctions) {
    for (int32_t kind = OP_ERROR; kind <= OP_NOT_EQUAL; ++kind) {
        bool expected = kind == OP_NEG || kind == OP_SQRT || (kind >= OP_ABS && kind <= OP_ATAN) ||
                        (kind >= OP_LOG10 && kind <= OP_IF);
        EXPECT_EQ(is_prefix_kind(kind), expected) << kind;
    }
}

class PrinterTest : public ::testing::Test {
protected:
    // Declaration order matters: members are initialised from top to bottom, and each variable
    // takes the address of a value above it, each expression that of a variable.
    double xv = 0, yv = 0, zv = 0;
    Variable xr{"x", &xv}, yr{"y", &yv}, zr{"z", &zv};
    Expression x{&xr}, y{&yr}, z{&zr};
    static Expression n(double value) { return Expression(value); }
    static Expression node(int32_t kind, const Expression &a, const Expression &b) {
        return Expression::make_node(kind, &a, &b);
    }
    // A single operand goes in the second slot, and the first stays null.
    static Expression node(int32_t kind, const Expression &a) {
        return Expression::make_node(kind, nullptr, &a);
    }
};

TEST_F(PrinterTest, ParenthesesFollowTheTables) {
    // Both functions share a body, so only the name can make their calls print differently. The
    // parentheses in g's name are part of it and appear as they are.
    UserFunction f(x, &xr), g(x, &xr);
    f.set_name("f");
    g.set_name("(f_2)");
    struct Case {
        Expression tree;
        const char *text;
    };
    // Each operator treats its left and right operands separately. A difference on the right of a
    // plus loses its parentheses, x+y-z, but keeps them after a minus, x-(y-z). A quotient keeps
    // them on the left of a product, (x/y)*z, and loses them on the right, x*y/z. Different trees
    // may therefore share one text. An unknown kind such as 99 prints as Error, and an empty
    // expression does so inside a larger tree too.
    const Case cases[] = {
        {x, "x"},
        {n(-2.5), "-2.5"},
        {x + y, "x+y"},
        {make_list(x, y) + z, "(x , y)+z"},
        {node(OP_ADD, x, make_list(y, z)), "x+(y , z)"},
        {node(OP_ADD, sin(x), -y), "(sin x)+(-y)"},
        {node(OP_ADD, x, node(OP_SUB, y, z)), "x+y-z"},
        {x - (y - z), "x-(y-z)"},
        {(x - y) - z, "x-y-z"},
        {x - (y + z), "x-(y+z)"},
        {x - y * z, "x-y*z"},
        {node(OP_SUB, x, -y), "x-(-y)"},
        {-(x + y), "-(x+y)"},
        {-(x - y), "-(x-y)"},
        {node(OP_NEG, make_list(x, y)), "-(x , y)"},
        {-(x * y), "-x*y"},
        {node(OP_NEG, -x), "--x"},
        {x * (y + z), "x*(y+z)"},
        {(x / y) * z, "(x/y)*z"},
        {x * (y / z), "x*y/z"},
        {x / (y * z), "x/(y*z)"},
        {(x / y) / z, "(x/y)/z"},
        {x / (y / z), "x/(y/z)"},
        {node(OP_MUL, -x, y), "(-x)*y"},
        {node(OP_MUL, x, -y), "x*(-y)"},
        {(x + y) * (x - y), "(x+y)*(x-y)"},
        {x * pow(y, n(2)), "x*y^2"},
        {n(2) * sqrt(x), "2*(sqrt x)"},
        {n(1) / (n(2) * sqrt(x)), "1/(2*(sqrt x))"},
        {sin(x) / cos(x), "(sin x)/(cos x)"},
        {sin(x), "sin x"},
        {sin(x + n(1)), "sin(x+1)"},
        {sin(sin(x)), "sin sin x"},
        {sin(-x), "sin -x"},
        {sin(f.apply(x)), "sin(f(x))"},
        {sqrt(n(4)), "sqrt 4"},
        {atan(make_list(y, x)), "atan(y , x)"},
        {abs(x * y), "abs(x*y)"},
        {log(exp(x)), "log exp x"},
        {acos(x) + asin(x) + tan(x), "(acos x)+(asin x)+(tan x)"},
        {pow(x, y + n(1)), "x^(y+1)"},
        {pow(x + n(1), n(2)), "(x+1)^2"},
        {pow(x, n(-1)), "x^(-1)"},
        {pow(n(2), sin(x)), "2^(sin x)"},
        {pow(pow(x, n(2)), n(3)), "(x^2)^3"},
        {node(OP_ROOT, n(3), x), "3#x"},
        {node(OP_ROOT, x + n(1), -y), "(x+1)#(-y)"},
        {node(OP_TENPOW, n(1.5), n(3)), "1.5E3"},
        {node(OP_TENPOW, x, n(-2)), "xE(-2)"},
        {f.apply(x * y), "f(x*y)"},
        {g.apply(x), "(f_2)(x)"},
        {make_list(make_list(x, y), z), "x , y , z"},
        {Expression(), "Error"},
        {x + Expression(), "x+Error"},
        {Expression::make_node(99, nullptr, &x), "Error"},
        {n(3.141592653589793) * x, "pi*x"},
    };
    for (const Case &c : cases) EXPECT_EQ(c.tree.to_text(), c.text);
}

// Comparisons are looser than every arithmetic operator and group from the
// left; the functions of several items print their list; each text parses
// back to the tree it came from.
TEST_F(PrinterTest, ComparisonsAndFunctionsOfSeveralItemsPrintAsTheyParse) {
    const Expression less = node(OP_LESS, x, y);
    struct Case {
        Expression tree;
        const char *text;
    };
    const Case cases[] = {
        {less, "x<y"},
        {node(OP_LESS_EQUAL, x + n(1), y * z), "x+1<=y*z"},
        {node(OP_GREATER, -x, sin(y)), "-x>sin y"},
        {node(OP_GREATER_EQUAL, less, z), "x<y>=z"},
        {node(OP_EQUAL, z, less), "z==(x<y)"},
        {node(OP_NOT_EQUAL, make_list(x, y), z), "(x , y)!=z"},
        {less + n(1), "(x<y)+1"},
        {n(1) - less, "1-(x<y)"},
        {less * z, "(x<y)*z"},
        {z / less, "z/(x<y)"},
        {-less, "-(x<y)"},
        {pow(less, n(2)), "(x<y)^2"},
        {sin(less), "sin(x<y)"},
        {node(OP_MIN, make_list(x, y)), "min(x , y)"},
        {node(OP_MAX, make_list(x + n(1), n(0))) * n(2), "(max(x+1 , 0))*2"},
        {node(OP_IF, make_list(make_list(less, -x), x)), "if(x<y , -x , x)"},
        {node(OP_ROUND, x * n(6400)), "round(x*6400)"},
        {node(OP_FLOOR, x), "floor x"},
        {node(OP_SIGN, -x), "sign -x"},
        {node(OP_LOG10, n(10)), "log10 10"},
        {node(OP_LOG10, n(10)) * x, "(log10 10)*x"},
        {log(n(10)) * x, "(log 10)*x"},
    };
    Variable *variables[] = {&xr, &yr, &zr};
    for (const Case &c : cases) {
        EXPECT_EQ(c.tree.to_text(), c.text);
        EXPECT_TRUE(expressions_equal(Expression(c.text, 3, variables, 0, nullptr), c.tree)) << c.text;
    }
}

TEST_F(PrinterTest, LongNamesAndDeepTrees) {
    UserFunction f(x, &xr);
    // Two nested calls make 405 characters, so a long name must come through whole at both levels.
    std::string long_name(200, 'q');
    f.set_name(long_name.c_str());
    EXPECT_EQ(f.apply(f.apply(x)).to_text(), long_name + "(" + long_name + "(x))");

    Expression deep(&xr);
    // Starting at 1 wraps MAX_HEIGHT - 1 sines around the variable, which makes MAX_HEIGHT levels
    // with the variable counted.
    for (int i = 1; i < MAX_HEIGHT; ++i) deep = sin(deep);
    std::string text = deep.to_text();
    // Every sine adds the four characters of "sin " and the variable adds one, so three sines
    // would give 13.
    EXPECT_EQ(text.size(), 4u * (MAX_HEIGHT - 1) + 1);
    EXPECT_EQ(text.substr(0, 8), "sin sin ");
}

}  // namespace
}  // namespace mensurex
