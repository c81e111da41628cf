// What mensurex-expr says about an invalid expression: the part that could
// not be parsed and the likely cause, after the "invalid expression" line;
// standard output and the exit status stay those of any invalid tree.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run_tool.h"

namespace {

// One run of eval. The first argument is the expression and the later ones declare variables;
// explanation must list the rest of standard error in full and in order, since the test compares
// the whole stream.
struct Case {
    std::vector<std::string> arguments;  // after "eval --"
    std::vector<std::string> explanation;  // the lines after "invalid expression"
};

TEST(Explain, PartThatFailedAndLikelyCause) {
    const std::vector<Case> cases = {
        // The measured case: a name that is not declared.
        {{"2*x+1"},
         {"  read as: 2*Error+1  (Error marks what could not be parsed)",
          "  likely cause: 'x' (column 3) is neither a declared variable nor a function"}},
        {{"pos/200", "x=1"},
         {"  read as: Error/200  (Error marks what could not be parsed)",
          "  likely cause: 'pos' (column 1) is neither a declared variable nor a function; did you mean 'cos'?"}},
        {{"sin(y)", "x=1"},
         {"  read as: sin(Error)  (Error marks what could not be parsed)",
          "  likely cause: 'y' (column 5) is neither a declared variable nor a function"}},
        {{"1e5"},
         {"  no part of it could be parsed",
          "  likely cause: 'e' (column 2) is neither a declared variable nor a function; a power of ten is "
          "written with a capital E: 1E5"}},
        // Missing operands, columns counted in the text as typed.
        {{"2 *", "x=1"},
         {"  read as: 2*Error  (Error marks what could not be parsed)",
          "  likely cause: missing operand after the '*' at column 3"}},
        {{"+x", "x=1"},
         {"  read as: Error+x  (Error marks what could not be parsed)",
          "  likely cause: missing operand before the '+' at column 1"}},
        {{"atan(x,)", "x=1"},
         {"  read as: atan(x , Error)  (Error marks what could not be parsed)",
          "  likely cause: missing operand after the ',' at column 7"}},
        {{"1E+5"},
         {"  read as: 1E(Error)+5  (Error marks what could not be parsed)",
          "  likely cause: missing operand after the 'E' at column 2"}},
        {{"2*sin", "x=1"},
         {"  read as: 2*Error  (Error marks what could not be parsed)",
          "  likely cause: the function 'sin' at column 3 has no argument"}},
        {{"()"}, {"  no part of it could be parsed", "  likely cause: empty parentheses at column 1"}},
        // Comparisons and the functions of several items.
        {{"x = 1", "x=1"},
         {"  no part of it could be parsed", "  likely cause: '=' at column 3 is no operator: equality is written =="}},
        {{"x<", "x=1"},
         {"  read as: x<Error  (Error marks what could not be parsed)",
          "  likely cause: missing operand after the '<' at column 2"}},
        {{">= x", "x=1"},
         {"  read as: Error>=x  (Error marks what could not be parsed)",
          "  likely cause: missing operand before the '>=' at column 1"}},
        {{"min(x)", "x=1"},
         {"  no part of it could be parsed", "  likely cause: 'min' at column 1 takes 2 items, not 1: min(a, b)"}},
        {{"2*if(x < 1, 2)", "x=1"},
         {"  read as: 2*Error  (Error marks what could not be parsed)",
          "  likely cause: 'if' at column 3 takes 3 items, not 2: if(c, a, b)"}},
        // Parentheses.
        {{"(x+1", "x=1"},
         {"  read as: Error+1  (Error marks what could not be parsed)",
          "  likely cause: unbalanced parentheses: 1 '(' is never closed"}},
        {{"x+1)", "x=1"},
         {"  no part of it could be parsed",
          "  likely cause: unbalanced parentheses: the ')' at column 4 closes no '('"}},
        // Several causes at once.
        {{"2*+y", "x=1"},
         {"  read as: 2*Error+Error  (Error marks what could not be parsed)",
          "  likely cause: 'y' (column 4) is neither a declared variable nor a function",
          "  likely cause: missing operand after the '*' at column 2",
          "  likely cause: missing operand before the '+' at column 3"}},
        // Nothing to point at but the failure itself.
        {{"x+Error", "x=1"},
         {"  read as: x+Error  (Error marks what could not be parsed)",
          "  likely cause: 'Error' is how the engine prints a part it could not parse, not a value"}},
        {{"  "}, {"  the expression is empty"}},
    };
    for (const Case &c : cases) {
        std::vector<std::string> arguments = {"eval", "--"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        const ToolRun run = run_tool(arguments);
        std::string expected = "invalid expression\n";
        for (const std::string &line : c.explanation) expected += line + "\n";
        EXPECT_EQ(run.err, expected) << c.arguments[0];
        EXPECT_EQ(run.out, "1.7976931348623157e+308\n") << c.arguments[0];
        EXPECT_EQ(run.status, 1) << c.arguments[0];
    }
}

// An unknown name is followed by the nearest names the expression could
// use: built-ins, declared variables, --func functions; by nothing when none
// is close. A lower-case exponent gets its capital E.
TEST(Explain, SuggestionsForTypos) {
    // Unlike a Case, a Typo checks one line of the report and leaves the lines around it open.
    struct Typo {
        std::vector<std::string> arguments;  // after "eval"
        const char *cause;                   // the whole "likely cause" line
    };
    // Several suggestions are joined by commas with "or" before the last, as for 'lg', where 'ln',
    // 'log' and 'tg' are each one edit away. Being one edit away is not enough in itself: 'y' gets
    // no suggestion although x is declared.
    const std::vector<Typo> typos = {
        {{"sn(x)", "x=1"}, "'sn' (column 1) is neither a declared variable nor a function; did you mean 'sin' or 'ln'?"},
        {{"sqr(x)", "x=1"}, "'sqr' (column 1) is neither a declared variable nor a function; did you mean 'sqrt'?"},
        {{"lg(x)", "x=1"},
         "'lg' (column 1) is neither a declared variable nor a function; did you mean 'ln', 'log' or 'tg'?"},
        {{"2*arctna(x)", "x=1"},
         "'arctna' (column 3) is neither a declared variable nor a function; did you mean 'arctan' or 'arctg'?"},
        {{"positon/200", "position=1"},
         "'positon' (column 1) is neither a declared variable nor a function; did you mean 'position'?"},
        {{"--func", "gain(a)=2*a", "eval", "gian(x)", "x=1"},
         "'gian' (column 1) is neither a declared variable nor a function; did you mean 'gain'?"},
        {{"2.5e-3*x", "x=1"},
         "'e' (column 4) is neither a declared variable nor a function; a power of ten is written with a "
         "capital E: 2.5E-3"},
        // Nothing close: the message alone.
        {{"foo(x)", "x=1"}, "'foo' (column 1) is neither a declared variable nor a function"},
        {{"y+1", "x=1"}, "'y' (column 1) is neither a declared variable nor a function"},
    };
    for (const Typo &typo : typos) {
        std::vector<std::string> arguments = typo.arguments;
        // The --func case already holds its own "eval" behind the option. Adding the verb there
        // too would put it on the command line twice and move the option behind it.
        if (arguments[0] != "--func") arguments.insert(arguments.begin(), "eval");
        const ToolRun run = run_tool(arguments);
        EXPECT_EQ(run.status, 1) << typo.arguments[0];
        // The newline after the cause is part of the search, so an unwanted suggestion fails the
        // case: for 'foo' the line has to end right after "function".
        EXPECT_NE(run.err.find("  likely cause: " + std::string(typo.cause) + "\n"), std::string::npos) << run.err;
    }
}

// Run through tree rather than eval, because tree takes the bare name pos without a value. The
// column is that of the last character: "gain(pos)" fills 1 to 9, "+pi*" 10 to 13, "sqrt(pos)" 14
// to 22, and the final '*' is at 23.
TEST(Explain, NamesTheToolKnowsAreNotCauses) {
    // Declared variables, --func functions, keywords and pi are known; only
    // the missing operand is reported.
    const ToolRun run = run_tool({"--func", "gain(a)=2*a", "tree", "gain(pos)+pi*sqrt(pos)*", "pos"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("likely cause: missing operand after the '*' at column 23\n"), std::string::npos)
        << run.err;
    // Needed besides the check above, since one report can list several causes and finding the
    // right one does not rule out a false one next to it.
    EXPECT_EQ(run.err.find("neither a declared"), std::string::npos) << run.err;
}

// Combines a name far too long to quote whole with a control byte that must not reach the terminal
// as it is.
TEST(Explain, HostileTextIsQuotedShortAndReadable) {
    const ToolRun run = run_tool({"eval", "--", std::string(300, 'q') + "\x01"});
    EXPECT_EQ(run.status, 1);
    ASSERT_NE(run.err.find("likely cause: 'qqq"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("...' (column 1)"), std::string::npos) << run.err;
    // Quoted in full, the 300 letters would leave fewer than 100 characters for all other text of
    // the report.
    EXPECT_LT(run.err.size(), 400u);
    // Newline and printable ASCII are the whole permitted set. Bytes from 0x80 up fail whether
    // char is signed or not: they are either negative or above the upper bound.
    for (const char ch : run.err) EXPECT_TRUE(ch == '\n' || (ch >= 0x20 && ch < 0x7f));
}

// Tests both sides of the limit. At 120 letters the closing quote must follow the name directly,
// so dots there would fail; at 121 the last letter gives way to the dots and the first 120 stay.
TEST(Explain, OnlyANameThatWasCutEndsInDots) {
    const std::string longest(120, 'q');  // as long as a quoted name may be
    ToolRun run = run_tool({"eval", "--", longest});
    EXPECT_NE(run.err.find("'" + longest + "' (column 1)"), std::string::npos) << run.err;
    run = run_tool({"eval", "--", longest + "q"});
    EXPECT_NE(run.err.find("'" + longest + "...' (column 1)"), std::string::npos) << run.err;
}

// The read expression is valid, so the report has to name the write expression and count its
// columns there: y is the second character of "(y-1)/2". Comparing the whole stream also ensures
// that nothing is said about the valid one.
TEST(Explain, CheckExplainsWithTheDevicesOneVariable) {
    const ToolRun run = run_tool({"check", "2*x+1", "(y-1)/2", "x", "--from", "0", "--to", "1"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err,
              "mensurex-expr: the write expression '(y-1)/2' is not valid\n"
              "invalid expression\n"
              "  read as: Error/2  (Error marks what could not be parsed)\n"
              "  likely cause: 'y' (column 2) is neither a declared variable nor a function\n");
}

}  // namespace
