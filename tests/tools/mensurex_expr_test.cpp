// mensurex-expr as a user runs it: the parser's reference trees through
// `tree`, the evaluation rules through `eval`, usage errors and hostile input.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "run_tool.h"

namespace {

// The largest finite double, printed both for invalid expressions and for valid ones that have no
// value, such as 1/0. The output alone cannot tell the two apart; the exit status and the report
// on standard error do.
const std::string ERROR_TEXT = "1.7976931348623157e+308";

// Holds no exit status, because the test derives it from the expected tree.
struct TreeCase {
    const char *text;
    const char *tree;
};

// The reference examples, parsed with the single variable x.
TEST(Tree, ReferenceExamplesWithTheVariableX) {
    // Several rows fix a grouping that is easy to break. Powers group from the left, so 2^3^2 is
    // (2^3)^2 = 64 and not 2^9 = 512. A function without parentheses takes the whole product after
    // it, while "sin(x)*2" multiplies the sine. An exponent may carry a minus but not a plus:
    // "1E+5" becomes a sum whose power of ten lacks its exponent.
    const TreeCase cases[] = {
        {"x", "x"},
        {"-2.5", "NEG(2.5)"},
        {"2*x+1", "ADD(MUL(2, x), 1)"},
        {"x-1-2", "SUB(SUB(x, 1), 2)"},
        {"2^3^2", "POW(POW(2, 3), 2)"},
        {"2x", "MUL(2, x)"},
        {"(x+1)(x-1)", "MUL(ADD(x, 1), SUB(x, 1))"},
        {"sin x*2", "SIN(MUL(x, 2))"},
        {"sin(x)*2", "MUL(SIN(x), 2)"},
        {"sin x/cos x", "DIV(SIN(x), COS(x))"},
        {"-x^2", "NEG(POW(x, 2))"},
        {"x*-2", "MUL(x, NEG(2))"},
        {"3#x", "ROOT(3, x)"},
        {"#x", "SQRT(x)"},
        {"1.5E3", "TENPOW(1.5, 3)"},
        {"1E-5", "TENPOW(1, NEG(5))"},
        {"1E+5", "ADD(TENPOW(1, ERROR), 5)"},
        {"atan(x, 1)", "ATAN(LIST(x, 1))"},
        {"ln x", "LOG(x)"},
        {"2pi", "MUL(2, 3.141592653589793)"},
        {"+x", "ADD(ERROR, x)"},
        {"", "ERROR"},
        {"Error", "ERROR"},
        {"y", "ERROR"},
        {"1e5", "ERROR"},
        {"sin", "ERROR"},
    };
    for (const TreeCase &c : cases) {
        const ToolRun run = run_tool({"tree", "--", c.text, "x"});
        EXPECT_EQ(run.out, std::string(c.tree) + "\n") << c.text;
        // Exit status 1 exactly for the trees that hold an ERROR node.
        const bool invalid = std::string(c.tree).find("ERROR") != std::string::npos;
        EXPECT_EQ(run.status, invalid ? 1 : 0) << c.text;
        // Just the first line is compared, since the explanation after it depends on the text. For
        // a valid tree it has to be empty.
        EXPECT_EQ(first_report_line(run.err), invalid ? "invalid expression\n" : "") << c.text;
    }
}

// tree accepts a name with or without a value and does not put the value in: b=2 still appears as
// b in the result.
TEST(Tree, NamesWithoutValuesAndCalls) {
    ToolRun run = run_tool({"tree", "a*b", "a", "b=2"});
    EXPECT_EQ(run.out, "MUL(a, b)\n");
    EXPECT_EQ(run.status, 0);
    // Without x declared, 2pi is not enclosed and cannot be parsed.
    run = run_tool({"tree", "2pi"});
    EXPECT_EQ(run.out, "ERROR\n");
    EXPECT_EQ(run.status, 1);
}

// The status is stored apart from the value because neither follows from the other: "1/0" gives
// the error value with status 0, while "Error*0" gives 0 with status 1.
struct EvalCase {
    std::vector<std::string> arguments;  // after "eval --"
    std::string value;
    int status;
};

TEST(Eval, EvaluationRulesAndNumberForms) {
    const EvalCase cases[] = {
        // Division.
        {{"1/0"}, ERROR_TEXT, 0},
        {{"x/y", "x=1", "y=1e-160"}, ERROR_TEXT, 0},
        {{"0/5"}, "0", 0},
        {{"0/(-5)"}, "-0", 0},
        // The right operand of a product is tested first.
        {{"Error*0"}, "0", 1},
        {{"0*Error"}, ERROR_TEXT, 1},
        // Powers.
        {{"0^0"}, "0", 0},
        {{"0^(-1)"}, "0", 0},
        {{"(-8)^(1/3)"}, ERROR_TEXT, 0},
        {{"(-2)^3"}, "-8", 0},
        {{"10^300"}, "1e+300", 0},
        {{"10^400"}, ERROR_TEXT, 0},  // beyond the largest double
        {{"10^500"}, ERROR_TEXT, 0},
        // Roots.
        {{"3#8"}, "2", 0},
        {{"3#(-8)"}, "-2", 0},
        {{"2#(-4)"}, ERROR_TEXT, 0},
        {{"0#5"}, ERROR_TEXT, 0},
        {{"3#(-1000)"}, ERROR_TEXT, 0},
        // Powers of ten.
        {{"1.5E3"}, "1500", 0},
        {{"5E0"}, "5", 0},
        {{"1E309"}, ERROR_TEXT, 0},
        {{"1E400"}, ERROR_TEXT, 0},
        {{"0E5"}, "0", 0},
        // Functions outside their domains.
        {{"sqrt(-1)"}, ERROR_TEXT, 0},
        {{"log(0)"}, ERROR_TEXT, 0},
        {{"log(-1)"}, ERROR_TEXT, 0},
        {{"asin(1.5)"}, ERROR_TEXT, 0},
        {{"acos(-2)"}, ERROR_TEXT, 0},
        {{"sqrt(0)"}, "0", 0},
        {{"sin(4.6E14)"}, ERROR_TEXT, 0},
        {{"cos x", "x=4.6e14"}, ERROR_TEXT, 0},
        {{"tan(4.6E14)"}, ERROR_TEXT, 0},
        {{"exp(1024)"}, ERROR_TEXT, 0},  // beyond the largest double
        {{"exp(1025)"}, ERROR_TEXT, 0},
        {{"exp(-1000)"}, "0", 0},
        // Arc tangents of one and of two values.
        {{"atan(1, 1)"}, "0.7853981633974483", 0},
        {{"atan(0, -1)"}, "3.141592653589793", 0},
        {{"atan(0, 0)"}, ERROR_TEXT, 0},
        {{"atan(1)"}, "0.7853981633974483", 0},
        // A list gives its last item.
        {{"1, 2"}, "2", 0},
        // A lone variable passes a number through unchanged, the largest
        // included; a NaN or an infinity is no value, on every path.
        {{"x", "x=-1.7976931348623157e308"}, "-1.7976931348623157e+308", 0},
        {{"-x", "x=1.7976931348623157e308"}, "-1.7976931348623157e+308", 0},
        {{"x", "x=nan"}, ERROR_TEXT, 0},
        {{"x", "x=inf"}, ERROR_TEXT, 0},
        {{"x", "x=-inf"}, ERROR_TEXT, 0},
        {{"x+0", "x=nan"}, ERROR_TEXT, 0},
        {{"x/200", "x=nan"}, ERROR_TEXT, 0},
        {{"x*200", "x=nan"}, ERROR_TEXT, 0},
        {{"x^2", "x=nan"}, ERROR_TEXT, 0},
        {{"2*x+1", "x=nan"}, ERROR_TEXT, 0},
        {{"2*x+1", "x=inf"}, ERROR_TEXT, 0},
        {{"log(x)", "x=inf"}, ERROR_TEXT, 0},
        {{"atan(x)", "x=-inf"}, ERROR_TEXT, 0},
        // Shortest forms that read back to the same double.
        {{"0.1"}, "0.1", 0},
        {{"-0"}, "-0", 0},
        {{"x", "x=+0.30000000000000004"}, "0.30000000000000004", 0},
        {{"x/3", "x=1"}, "0.3333333333333333", 0},
        {{"x*y", "x=2", "y=3"}, "6", 0},
        {{"2*x+1", "x=-2.5"}, "-4", 0},
    };
    for (const EvalCase &c : cases) {
        std::vector<std::string> arguments{"eval", "--"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        const ToolRun run = run_tool(arguments);
        EXPECT_EQ(run.out, c.value + "\n") << c.arguments[0];
        EXPECT_EQ(run.status, c.status) << c.arguments[0];
        EXPECT_EQ(first_report_line(run.err), c.status ? "invalid expression\n" : "") << c.arguments[0];
    }
}

// The argument lies just below 4.6E14, where the cases above expect the error value. The added
// term is 0*cos(0) = 0 and leaves the sine unchanged.
TEST(Eval, LibraryValuesBelowTheTrigonometricLimitReadBackExactly) {
    const ToolRun run = run_tool({"eval", "sin(4.5E14)+0*cos(x)", "x=0"});
    ASSERT_EQ(run.status, 0);
    // Compared with the sine computed here instead of a fixed text, because the last digits may
    // differ between math libraries. Exact equality also demands that the printed form reads back
    // to the same double.
    EXPECT_EQ(std::strtod(run.out.c_str(), nullptr), std::sin(4.5e14)) << run.out;
}

TEST(Usage, WrongCommandLinesExitWithTwoAndAUsageText) {
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"bogus"},
        {"--bogus", "eval", "1"},
        {"eval"},
        {"tree"},
        {"eval", "x", "x"},           // eval needs values
        {"eval", "x", "x=abc"},
        {"eval", "x", "x="},
        {"eval", "x", "x=1e999"},     // out of the double range
        {"eval", "x", "=1"},
        {"eval", "x", "x=1", "x=2"},  // a name declared twice
        // names the language reads as its own, wherever a variable is bound
        {"eval", "2*pi+1", "pi=3"},
        {"eval", "PI/200", "PI=3"},
        {"eval", "Pi", "Pi=3"},
        {"tree", "sin", "sin"},
        {"eval", "x", "x=1", "ln=2"},
        {"--func", "f(pi)=pi+1", "eval", "f(2)"},
        {"--func", "exp(t)=t+1", "eval", "exp(2)"},
        {"check", "x", "x", "arctan", "--from", "0", "--to", "1"},
        {"tree", "x", "x=1", "x"},
    };
    for (const auto &arguments : cases) {
        const ToolRun run = run_tool(arguments);
        const std::string shown = arguments.empty() ? "(none)" : arguments[0];
        EXPECT_EQ(run.status, 2) << shown;
        EXPECT_EQ(run.out, "") << shown;
        EXPECT_NE(run.err.find("usage: mensurex-expr"), std::string::npos) << run.err;
    }
}

TEST(Usage, ANameThatShadowsABuiltinIsNamedInTheError) {
    const ToolRun run = run_tool({"eval", "2*pi+1", "pi=3"});
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("variable 'pi' would never be read: a text reads it as the constant pi"),
              std::string::npos)
        << run.err;
    // Case counts, as in the parser: pI is no constant, and neither is e.
    EXPECT_EQ(run_tool({"eval", "2*pI+1", "pI=3"}).out, "7\n");
    EXPECT_EQ(run_tool({"eval", "e/2", "e=3"}).out, "1.5\n");
    EXPECT_EQ(run_tool({"eval", "sinx+1", "sinx=3"}).out, "4\n");
}

// Asking for help wins over a complete command: the last case prints the help and not the value 2.
TEST(Usage, HelpOnTheToolAndEachVerb) {
    const std::vector<std::vector<std::string>> cases = {
        {"--help"}, {"eval", "--help"}, {"tree", "--help"}, {"eval", "2*x", "x=1", "--help"},
    };
    for (const auto &arguments : cases) {
        const ToolRun run = run_tool(arguments);
        EXPECT_EQ(run.status, 0) << arguments[0];
        // "Usage:" in the tool's help, as help2man expects it.
        EXPECT_EQ(run.out.rfind(arguments.size() == 1 ? "Usage: mensurex-expr" : "usage: mensurex-expr", 0), 0u)
            << run.out;
        EXPECT_EQ(run.err, "");
    }
    EXPECT_NE(run_tool({"--help"}).out.find("tree"), std::string::npos);
}

// Behind the verb, "--x" is a double negation, so x=3 gives 3; before the verb, an unknown name
// such as "--bogus" is a usage error.
TEST(Usage, ExpressionsThatLookLikeOptions) {
    ToolRun run = run_tool({"eval", "-2.5"});
    EXPECT_EQ(run.out, "-2.5\n");
    EXPECT_EQ(run.status, 0);
    run = run_tool({"eval", "--x", "x=3"});
    EXPECT_EQ(run.out, "3\n");
    EXPECT_EQ(run.status, 0);
    // After "--" even "--help" is an expression (an invalid one).
    run = run_tool({"eval", "--", "--help"});
    EXPECT_EQ(run.out, ERROR_TEXT + "\n");
    EXPECT_EQ(run.status, 1);
}

// What a hostile or broken text can do: give a tree, never a crash.
void expect_a_tree(const ToolRun &run, const std::string &what) {
    EXPECT_FALSE(run.signalled) << what;
    EXPECT_TRUE(run.status == 0 || run.status == 1) << what << ": " << run.status << " " << run.err;
    // Has to stop the helper here: for an empty output, find gives npos and size() - 1 wraps
    // around to the same value, so the next check would pass.
    ASSERT_FALSE(run.out.empty()) << what;
    // The first newline must also be the last character, which means exactly one line of output.
    EXPECT_EQ(run.out.find('\n'), run.out.size() - 1) << what;
    EXPECT_EQ(first_report_line(run.err), run.status ? "invalid expression\n" : "") << what;
}

// The depth of 20000 would exhaust the stack of a parser that spends a large frame on each level.
// The balanced text must still reduce to the plain x.
TEST(Robustness, DeepAndUnbalancedParentheses) {
    const std::string open(20000, '('), close(20000, ')');
    ToolRun run = run_tool({"tree", open + "x" + close, "x"});
    EXPECT_EQ(run.out, "x\n");
    EXPECT_EQ(run.status, 0);
    // The first two texts are off by a single parenthesis at full depth, one lacking a ')' and the
    // other a '('. In ")x(" the counts agree and the order is wrong, so comparing counts would not
    // find it.
    const std::string broken[] = {open + "x" + close.substr(1), open.substr(1) + "x" + close, open, close,
                                  "(x+1", "x+1)", ")x(", "sin(x"};
    for (const std::string &text : broken) {
        run = run_tool({"tree", "--", text, "x"});
        expect_a_tree(run, text.substr(0, 10));
        EXPECT_EQ(run.status, 1) << text.substr(0, 10);
    }
}

TEST(Robustness, ArbitraryBytes) {
    // The fixed seed repeats the same bytes on each run with one standard library, so a failing
    // round can be run again. The distribution may give other bytes with another library.
    std::mt19937 random(4096);
    std::uniform_int_distribution<int> byte(1, 255);  // an argument cannot hold a NUL
    for (int round = 0; round < 8; ++round) {
        std::string text(4096, ' ');
        for (char &c : text) c = static_cast<char>(byte(random));
        // Either status is accepted, since nothing here ensures that the bytes form an invalid
        // expression; what counts is one line of output and a matching report.
        expect_a_tree(run_tool({"tree", "--", text, "x"}), "tree round " + std::to_string(round));
        expect_a_tree(run_tool({"eval", "--", text, "x=1"}), "eval round " + std::to_string(round));
    }
}

}  // namespace
