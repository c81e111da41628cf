// mensurex-expr print, derive and --func, as users run them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run_tool.h"

namespace {

// The tool is run with real argument lists and judged by its standard output, exit status and
// first report line. Tables go through expect_runs, where status 0 is a valid expression and 1 an
// invalid one that still prints a result; wrong usage ends with 2, prints nothing on standard
// output and has its own loop. Expected texts are exact, so they fix the parentheses and how far
// results are simplified, not just their mathematical value.
struct Case {
    std::vector<std::string> arguments;
    // Standard output without the final newline, which expect_runs adds.
    const char *out;
    int status;
};

void expect_runs(const std::vector<Case> &cases) {
    for (const Case &c : cases) {
        std::string command;
        for (const std::string &a : c.arguments) command += " '" + a + "'";
        const ToolRun run = run_tool(c.arguments);
        EXPECT_FALSE(run.signalled) << command;
        EXPECT_EQ(run.out, std::string(c.out) + "\n") << command;
        EXPECT_EQ(run.status, c.status) << command;
        // Status 1 has to come with the report and any other status with none, so both a silent
        // failure and a stray message are caught.
        EXPECT_EQ(first_report_line(run.err), c.status == 1 ? "invalid expression\n" : "") << command;
    }
}

// Parentheses may differ from the input: x/y*z gains a pair and sin(x) loses its own. A number is
// printed with as many digits as its double needs, so the long row of threes loses its last one.
// An argument starting with a minus sign follows -- so that it is not taken for an option.
TEST(Print, ParenthesesAndNumberForms) {
    expect_runs({
        {{"print", "x+y", "x", "y"}, "x+y", 0},
        {{"print", "(x,y)+z", "x", "y", "z"}, "(x , y)+z", 0},
        {{"print", "x-(y-z)", "x", "y", "z"}, "x-(y-z)", 0},
        {{"print", "x-y-z", "x", "y", "z"}, "x-y-z", 0},
        {{"print", "--", "-(x+y)", "x", "y"}, "-(x+y)", 0},
        {{"print", "--", "-x*y", "x", "y"}, "-x*y", 0},
        {{"print", "x*(y+z)", "x", "y", "z"}, "x*(y+z)", 0},
        {{"print", "x/y*z", "x", "y", "z"}, "(x/y)*z", 0},
        {{"print", "x*y/z", "x", "y", "z"}, "x*y/z", 0},
        {{"print", "x/(y*z)", "x", "y", "z"}, "x/(y*z)", 0},
        {{"print", "2*sqrt(x)", "x"}, "2*(sqrt x)", 0},
        {{"print", "sin(x)", "x"}, "sin x", 0},
        {{"print", "sin(x+1)", "x"}, "sin(x+1)", 0},
        {{"print", "sin(sin(x))", "x"}, "sin sin x", 0},
        {{"print", "x^(y+1)", "x", "y"}, "x^(y+1)", 0},
        {{"print", "(x+1)^2", "x"}, "(x+1)^2", 0},
        {{"print", "x^-1", "x"}, "x^(-1)", 0},
        {{"print", "2^sin(x)", "x"}, "2^(sin x)", 0},
        {{"print", "atan(y, x)", "x", "y"}, "atan(y , x)", 0},
        {{"print", "3#x+1.5E3", "x"}, "3#x+1.5E3", 0},
        {{"print", "pi*x", "x"}, "pi*x", 0},
        {{"print", "0.1+2.50+100", "x"}, "0.1+2.5+100", 0},
        {{"print", "0.33333333333333333"}, "0.3333333333333333", 0},
        {{"print", "10000000000000000"}, "1E+16", 0},
        {{"print", "x+Error", "x"}, "x+Error", 1},
        {{"print", "y", "x"}, "Error", 1},
        {{"print", ""}, "Error", 1},
    });
}

// derive takes the variable first, then the expression, then the other variables. Results are
// reduced only in part: x*y^2 by y stays x*2*y. The root 2#x is handled as the power 0.5, hence
// 0.5*x^(-0.5), and values such as x=3 do not enter the result.
TEST(Derive, TableRules) {
    expect_runs({
        {{"derive", "x", "5"}, "0", 0},
        {{"derive", "x", "x"}, "1", 0},
        {{"derive", "x", "y", "y"}, "0", 0},
        {{"derive", "x", "x^2"}, "2*x", 0},
        {{"derive", "x", "x^3"}, "3*x^2", 0},
        {{"derive", "x", "sin(x)"}, "cos x", 0},
        {{"derive", "x", "cos(x)"}, "-sin x", 0},
        {{"derive", "x", "exp(x)"}, "exp x", 0},
        {{"derive", "x", "log(x)"}, "1/x", 0},
        {{"derive", "x", "x*y", "y"}, "y", 0},
        {{"derive", "x", "1/x"}, "-1/x^2", 0},
        {{"derive", "x", "sqrt(x)"}, "1/(2*(sqrt x))", 0},
        {{"derive", "x", "abs(x)"}, "x/(abs x)", 0},
        {{"derive", "x", "tan(x)"}, "1+(tan x)^2", 0},
        {{"derive", "x", "atan(y, x)", "y"}, "-y/(y^2+x^2)", 0},
        {{"derive", "x", "2#x"}, "0.5*x^(-0.5)", 0},
        {{"derive", "x", "xE2"}, "10^2", 0},
        {{"derive", "x", "x, x^2"}, "1 , 2*x", 0},
        {{"derive", "y", "x*y^2", "x=3", "y=1"}, "x*2*y", 0},
        {{"derive", "x", "x/0"}, "Error", 1},
        // An unknown name is an error leaf, which depends on nothing.
        {{"derive", "x", "q(x)"}, "0", 1},
    });
}

// The chain rule shows in the factors: f(3*x) gives 3, the inner derivative, times 2*(3*x),
// printed as 3*2*3*x. For k(x) with the body t*x there are two terms, one x through the parameter
// and one x from the variable in the body itself, hence x+x.
TEST(Derive, ThroughUserFunctions) {
    expect_runs({
        {{"--func", "f(t)=t^2", "derive", "x", "f(x)"}, "2*x", 0},
        {{"--func", "f(t)=t^2", "derive", "x", "f(3*x)"}, "3*2*3*x", 0},
        {{"--func", "g(p, q)=p*q", "derive", "x", "g(x, y)", "y"}, "y", 0},
        {{"--func", "g(p, q)=sin(p)*q", "derive", "y", "g(x*y, y)", "x"},
         "x*y*(cos(x*y))+(sin(x*y))", 0},
        // A vector-valued function: one derivative per component.
        {{"--func", "v(t)=t, t^2", "derive", "x", "v(x)"}, "1 , 2*x", 0},
        // Functions built on earlier ones, and a body that names a variable
        // besides its parameter.
        {{"--func", "f(t)=t^2", "--func", "h(s)=f(s)+s", "derive", "x", "h(sin(x))"},
         "(cos x)*(2*(sin x)+1)", 0},
        {{"--func", "k(t)=t*x", "derive", "x", "k(y)", "y"}, "y", 0},
        {{"--func", "k(t)=t*x", "derive", "x", "k(x)"}, "x+x", 0},
        // A parameter named like a declared variable is a variable of its own.
        {{"--func", "f(x)=x^2", "derive", "x", "f(2*x)"}, "2*2*2*x", 0},
        // A body may call only the functions defined before it: here g's
        // body is an error leaf, whose derivative is 0, and g(x) is invalid.
        {{"--func", "g(t)=f(t)", "--func", "f(t)=t", "derive", "x", "g(x)"}, "0", 1},
    });
}

// g(5) lacks an argument, and eval still prints a number for it; only the exit status and the
// report tell it from a result.
TEST(Func, EveryVerbAcceptsIt) {
    expect_runs({
        {{"--func", "f(t)=t^2", "--func", "g(t)=f(t)+1", "eval", "g(3)"}, "10", 0},
        {{"--func", "f(t)=t^2", "tree", "f(x)", "x"}, "CALL f(x)", 0},
        {{"--func=f(t)=t^2", "print", "sin(f(x))", "x"}, "sin(f(x))", 0},
        {{"--func", "g(a, b)=a-b", "eval", "g(5, x)", "x=2"}, "3", 0},
        {{"--func", "g(a, b)=a-b", "eval", "g(5)"}, "1.7976931348623157e+308", 1},
    });
}

TEST(Func, UsageErrors) {
    // Malformed definitions come first, then missing or surplus arguments. Two functions may not
    // share a name even when their parameters are named differently, and the variable of derive
    // takes no value.
    const std::vector<std::vector<std::string>> cases = {
        {"--func", "f", "print", "x", "x"},
        {"--func", "f(t)", "print", "x", "x"},
        {"--func", "f(t)=", "print", "x", "x"},
        {"--func", "(t)=t", "print", "x", "x"},
        {"--func", "f()=1", "print", "x", "x"},
        {"--func", "f(t,,u)=t", "print", "x", "x"},
        {"--func", "f(t, t)=t", "print", "x", "x"},
        {"--func", "f(t)=t", "--func", "f(u)=u", "print", "x", "x"},
        {"--func"},
        {"print"},
        {"derive"},
        {"derive", "x"},
        {"derive", "x=1", "x"},
        {"derive", "x", "x", "x", "x"},
    };
    for (const auto &arguments : cases) {
        const ToolRun run = run_tool(arguments);
        std::string command;
        for (const std::string &a : arguments) command += " '" + a + "'";
        EXPECT_EQ(run.status, 2) << command;
        EXPECT_EQ(run.out, "") << command;
        EXPECT_NE(run.err.find("usage: mensurex-expr"), std::string::npos) << command;
    }
}

TEST(Verbs, HelpDescribesPrintAndDerive) {
    for (const char *verb : {"print", "derive"}) {
        const ToolRun run = run_tool({verb, "--help"});
        EXPECT_EQ(run.status, 0);
        // rfind from position 0 finds the text only at the very start. Requested help goes to
        // standard output with status 0, whereas usage errors write to standard error.
        EXPECT_EQ(run.out.rfind(std::string("usage: mensurex-expr [OPTION]... ") + verb, 0), 0u)
            << run.out;
    }
    const ToolRun run = run_tool({"--help"});
    EXPECT_NE(run.out.find("--func 'NAME(P1, P2, ...)=BODY'"), std::string::npos);
}

// Deep and long input becomes error nodes beyond the height bound; printing
// and differentiating it must end normally.
TEST(Verbs, HostileInputEndsNormally) {
    // Three kinds of size: 20000 terms in a row, 20000 parentheses around one x, and 2000 calls
    // nested in each other.
    std::string sum = "x";
    for (int i = 1; i < 20000; ++i) sum += "+x";
    const std::string nested = std::string(20000, '(') + "x" + std::string(20000, ')');
    const std::string deep_sin = [] {
        std::string text;
        for (int i = 0; i < 2000; ++i) text += "sin(";
        return text + "x" + std::string(2000, ')');
    }();
    for (const std::string &text : {sum, nested, deep_sin}) {
        for (const std::vector<std::string> &arguments :
             {std::vector<std::string>{"print", text, "x"},
              std::vector<std::string>{"derive", "x", text}}) {
            const ToolRun run = run_tool(arguments);
            EXPECT_FALSE(run.signalled) << arguments[0];
            // Both statuses are accepted, because only a normal end with some output is required,
            // whether the text is within the bound or not.
            EXPECT_TRUE(run.status == 0 || run.status == 1) << arguments[0] << " " << run.err;
            EXPECT_FALSE(run.out.empty());
        }
    }
}

}  // namespace
