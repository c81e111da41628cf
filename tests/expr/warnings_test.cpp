// The warnings query: texts the parser accepts that likely do not mean what
// they seem, with the column of the part and how it is read; and the texts
// that must give none. The query must leave the caller's variables alone.
#include <gtest/gtest.h>

#include <dirent.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "expr/warnings.h"

namespace mensurex {
namespace {

struct Names {
    double xv = 3, yv = 4, ev = 5;
    Variable x{"x", &xv}, y{"y", &yv}, e{"e", &ev};
    std::vector<Variable *> list;
    // One letter per declared variable, among x, y and e.
    explicit Names(const std::string &letters) {
        for (char c : letters) list.push_back(c == 'x' ? &x : c == 'y' ? &y : &e);
    }
    std::vector<ExpressionWarning> warnings(const std::string &text) {
        return expression_warnings(text, static_cast<int32_t>(list.size()), list.data(), 0, nullptr);
    }
};

struct WarningCase {
    const char *name;
    const char *text;
    const char *variables;
    // The kind and column of each warning, in order; empty when none.
    std::vector<std::pair<WarningKind, long>> expected;
    // A piece the first warning's line must hold (how it is read).
    const char *line_holds;
};

void PrintTo(const WarningCase &c, std::ostream *os) { *os << c.name; }

class Warnings : public ::testing::TestWithParam<WarningCase> {};

TEST_P(Warnings, KindsColumnsAndReading) {
    const WarningCase &c = GetParam();
    Names names(c.variables);
    const std::vector<ExpressionWarning> warnings = names.warnings(c.text);
    std::vector<std::pair<WarningKind, long>> got;
    for (const ExpressionWarning &w : warnings) got.emplace_back(w.kind, w.column);
    std::string lines;
    for (const ExpressionWarning &w : warnings) lines += warning_line(w) + "\n";
    EXPECT_EQ(got, c.expected) << c.text << "\n" << lines;
    if (c.line_holds != nullptr && !warnings.empty()) {
        EXPECT_NE(warning_line(warnings[0]).find(c.line_holds), std::string::npos) << lines;
    }
    // The caller's doubles are never written.
    EXPECT_EQ(names.xv, 3);
    EXPECT_EQ(names.yv, 4);
}

constexpr auto G = WarningKind::GLUED_NAME;
constexpr auto L = WarningKind::LIST;
constexpr auto E = WarningKind::LOWER_CASE_EXPONENT;
constexpr auto A = WarningKind::ALWAYS_ERROR;
const char *const X = "x";
const char *const XY = "xy";
const char *const XE = "xe";

const WarningCase CASES[] = {
    // Meant as they read: no warning.
    {"product", "2*x+1", X, {}, nullptr},
    {"two-argument arc tangent", "atan(x, 2)", X, {}, nullptr},
    {"function over a bare operand", "sin x^2", X, {}, nullptr},
    {"root and power of ten", "3#x+1.5E2", X, {}, nullptr},
    {"number before a name", "2x+2pi", X, {}, nullptr},
    {"function glued to its operand", "sinx+lnx", X, {}, nullptr},
    {"blank between the pieces", "x 2", X, {}, nullptr},
    {"declared name with digits", "x2+1", "y", {}, nullptr},
    {"no variables at all", "log(2)", "", {}, nullptr},
    {"division by a variable", "1/x", X, {}, nullptr},
    {"power that overflows for some values only", "x^1000", X, {}, nullptr},
    {"error in the text itself", "1/0+Error", X, {}, nullptr},
    // An invalid text is explained otherwise: no warning on top.
    {"undeclared name", "log10(y)+2,5", X, {}, nullptr},
    {"capital exponent", "1.5E-3*x", X, {}, nullptr},
    // The misreadings.
    {"log2", "log2(x)+5", X, {{G, 1}}, "log(2*...)"},
    {"log and a number glued", "log100*x", X, {{G, 1}}, "log10(x)"},
    {"atan2", "atan2(y, x)", XY, {{G, 1}}, "atan(y, x)"},
    {"name glued to digits", "x2", X, {{G, 1}}, "x*2"},
    {"number ending in its point", "3.x", X, {{G, 1}}, "3*x"},
    {"two names glued", "1+xy", XY, {{G, 3}}, "x*y"},
    {"name glued to a function", "xsin(x)", X, {{G, 1}}, "x*sin(...)"},
    {"pi glued to digits", "pi2*x", X, {{G, 1}}, "pi*2"},
    {"top-level list", "2,5*x", X, {{L, 2}}, "5*x"},
    {"top-level list ending in a call", "x, atan(x, 1)", X, {{L, 2}}, "the last one, atan(x, 1)"},
    {"list inside plain parentheses", "(2,5)*x", X, {{L, 3}}, "last item"},
    {"list given to a one-operand function", "sin(1, x)", X, {{L, 6}}, nullptr},
    {"list outside atan", "atan x, 2", X, {{L, 7}}, nullptr},
    {"lower-case exponent", "1e3*x", XE, {{E, 1}}, "1E3"},
    {"lower-case exponent with a sign", "1.5e-3", XE, {{E, 1}}, "1.5E-3"},
    {"division by zero", "x/0", X, {{A, 1}}, "always gives the error value"},
    {"division by zero after blanks", "1 + x / 0", X, {{A, 5}}, nullptr},
    {"square root of a negative constant", "x+sqrt(-1)", X, {{A, 3}}, "sqrt"},
    {"power of ten out of range", "x*1E400", X, {{A, 3}}, nullptr},
    {"logarithm of zero", "log(0)*x", X, {{A, 1}}, nullptr},
    {"always zero divisor", "1/(x-x)", X, {{A, 1}}, nullptr},
    {"arc tangent of the origin", "x+atan(0, 0)", X, {{A, 3}}, "atan(0, 0) has no value"},
    {"even root of a negative constant", "2#(-4)*x", X, {{A, 1}}, "even root"},
    // Reported once, where the error arises, not at every node above it.
    {"error carried upwards", "2*(x/0)+1", X, {{A, 4}}, nullptr},
    {"several at once", "log2(x), x/0", X, {{G, 1}, {L, 8}, {A, 10}}, nullptr},
    // The functions that take several values, and the base-10 logarithm.
    {"base-10 logarithm", "log10(x)+5", X, {}, nullptr},
    {"minimum and maximum", "min(x, 2)+max(x, 0)", X, {}, nullptr},
    {"conditional", "if(x < 100, 2*x, 3*x-100)", X, {}, nullptr},
    {"comparison of a list", "(x, 2) < 1", X, {{L, 3}}, nullptr},
    {"base-10 logarithm of zero", "x+log10(0)", X, {{A, 3}}, "log10 takes only numbers above 0"},
    {"minimum of constants without a value", "x+min(1/0, 2)", X, {{A, 7}}, nullptr},

};

INSTANTIATE_TEST_SUITE_P(Texts, Warnings, ::testing::ValuesIn(CASES));

TEST(Warnings, AtMostTheFirstFewOfAText) {
    Names names(X);
    std::string text = "x";
    for (int i = 0; i < 100; ++i) text += "+x/0";
    const auto warnings = names.warnings(text);
    ASSERT_EQ(warnings.size(), MAX_WARNINGS);
    EXPECT_EQ(warnings.front().column, 3);
    EXPECT_EQ(warnings.back().column, 3 + 4 * static_cast<long>(MAX_WARNINGS - 1));
}

TEST(WarningLine, ShowsTheColumnAndQuotesControlCharactersCut) {
    const ExpressionWarning w{WarningKind::GLUED_NAME, 4, "a\tb" + std::string(100, 'c'), "is read as a*b", "advice"};
    const std::string line = warning_line(w);
    EXPECT_EQ(line.rfind("column 4: 'a\\x09bccc", 0), 0u) << line;
    EXPECT_NE(line.find("...' is read as a*b; advice"), std::string::npos) << line;
    const ExpressionWarning unplaced{WarningKind::ALWAYS_ERROR, 0, "x/0", "has no value", ""};
    EXPECT_EQ(warning_line(unplaced), "'x/0' has no value");
}

// The parser's examples (the fuzzer's seeds) are written as the language
// means them: the query must warn on few of them, and never on a text whose
// warning would be a false alarm listed here.
TEST(Warnings, RareOnTheParsersExamples) {
    const std::string folder = MENSUREX_CORPUS_DIR;
    DIR *dir = opendir(folder.c_str());
    ASSERT_NE(dir, nullptr) << folder;
    std::vector<std::string> texts;
    while (const dirent *entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        std::ifstream in(folder + "/" + entry->d_name, std::ios::binary);
        std::ostringstream content;
        content << in.rdbuf();
        texts.push_back(content.str());
    }
    closedir(dir);
    ASSERT_GE(texts.size(), 40u);
    Names names(XY);
    size_t warned = 0;
    std::string report;
    for (const std::string &text : texts) {
        const auto warnings = names.warnings(text);
        if (warnings.empty()) continue;
        ++warned;
        report += text + " -> " + warning_line(warnings[0]) + "\n";
    }
    // Some examples are misreadings on purpose (1/0, xsin*2, x E 400). A
    // warning on more than a fifth
    // of them would make warnings noise.
    EXPECT_LE(warned * 5, texts.size()) << report;
    EXPECT_GE(warned, 1u) << "1/0 is among the examples";
}

}  // namespace
}  // namespace mensurex
