// The warnings about texts that are valid but likely not meant as written:
// on standard error, for every verb that parses a text, with standard output
// and the exit status unchanged; --strict turns them into status 2.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run_tool.h"

namespace {

// Each test starts the tool through run_tool and compares its exit status, standard output and
// standard error with fixed text, so the exact wording and column numbers of the warnings are part
// of what is checked. No state passes from one run to the next. The helper counts lines by their
// prefix, for the test where the number of warnings matters and not just their presence.
int count_lines_starting(const std::string &text, const std::string &start) {
    int count = 0;
    for (size_t at = 0; at < text.size(); at = text.find('\n', at) + 1) {
        if (text.compare(at, start.size(), start) == 0) ++count;
        // After a last line without a newline, find gives npos, and npos + 1 wraps to 0, so
        // without this break the loop would start over and never end.
        if (text.find('\n', at) == std::string::npos) break;
    }
    return count;
}

TEST(Warnings, Log10IsTheBase10LogarithmAndOtherDigitsAfterLogAreStillNamed) {
    const ToolRun log10 = run_tool({"eval", "log10(x)+5", "x=100"});
    EXPECT_EQ(log10.out, "7\n");
    EXPECT_EQ(log10.status, 0);
    EXPECT_EQ(log10.err, "");
    const ToolRun log2 = run_tool({"eval", "log2(x)+5", "x=100"});
    EXPECT_EQ(log2.out, "10.298317366548037\n");
    EXPECT_EQ(log2.status, 0);
    EXPECT_EQ(log2.err.rfind("warning: column 1: 'log2' is read as log(2*...); there is no log2", 0), 0u)
        << log2.err;
    EXPECT_NE(log2.err.find("base-10 logarithm of x is log10(x)"), std::string::npos) << log2.err;
}

TEST(Warnings, EveryVerbThatParsesATextWarns) {
    const std::vector<std::vector<std::string>> commands = {
        {"eval", "x2", "x=3"},
        {"tree", "x2", "x"},
        {"print", "x2", "x"},
        {"derive", "x", "x2"},
        {"--func", "f(a)=a*2", "eval", "f(x2)", "x=3"},
    };
    for (const auto &command : commands) {
        const ToolRun run = run_tool(command);
        EXPECT_EQ(run.status, 0) << command[0];
        // Comparing the whole of standard error also proves that there is just one warning. In
        // f(x2) the name starts at column 3, in the other texts at column 1.
        EXPECT_EQ(run.err, "warning: column " + std::string(command[0] == "--func" ? "3" : "1") +
                               ": 'x2' is read as x*2; for a power write x^2; no variable x2 is declared\n")
            << command[0];
    }
    // A function's body is checked with its parameters.
    const ToolRun body = run_tool({"--func", "f(a)=a2", "eval", "f(x)", "x=3"});
    EXPECT_EQ(body.out, "6\n");
    EXPECT_NE(body.err.find("warning: the body of f, column 1: 'a2' is read as a*2"), std::string::npos) << body.err;
}

TEST(Warnings, CheckNamesTheDirection) {
    const ToolRun run = run_tool({"check", "2,5*x", "x/5", "x", "--from", "0", "--to", "1"});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(count_lines_starting(run.err, "warning: the read expression, column 2: '2,5*x' is a list"), 1) << run.err;
    EXPECT_EQ(count_lines_starting(run.err, "warning: the write expression"), 0) << run.err;
    EXPECT_NE(run.out.find("within the tolerance"), std::string::npos);
}

TEST(Warnings, StrictMakesAWarningAnError) {
    // A null out leaves standard output uncompared, while "" requires it to be empty.
    struct Case {
        std::vector<std::string> arguments;
        int status;
        const char *out;
    };
    const std::vector<Case> cases = {
        {{"--strict", "eval", "x/0", "x=1"}, 2, "1.7976931348623157e+308\n"},
        {{"--strict", "eval", "3.x", "x=3"}, 2, "9\n"},
        {{"--strict", "eval", "2*x+1", "x=3"}, 0, "7\n"},
        // An invalid text keeps its own status, 1.
        {{"--strict", "eval", "x2+y", "x=1"}, 1, "1.7976931348623157e+308\n"},
        {{"--strict", "check", "x", "x/0", "x", "--from", "0", "--to", "1"}, 1, nullptr},
        {{"--strict", "check", "x2", "x/2", "x", "--from", "0", "--to", "1"}, 2, nullptr},
        {{"--strict=yes", "eval", "x", "x=1"}, 2, ""},
    };
    for (const Case &c : cases) {
        const ToolRun run = run_tool(c.arguments);
        EXPECT_EQ(run.status, c.status) << c.arguments[2] << "\n" << run.err;
        if (c.out != nullptr) {
            EXPECT_EQ(run.out, c.out) << c.arguments[2];
        }
        // Status 2 also comes from --strict=yes, where no warning is counted, so the summary line
        // is expected only after a plain --strict.
        if (c.status == 2 && c.arguments[0] == "--strict") {
            EXPECT_NE(run.err.find("mensurex-expr: --strict: 1 warning about the expression\n"), std::string::npos)
                << run.err;
        }
    }
}

TEST(Warnings, NoneOnTextsMeantAsWritten) {
    // Some of these come close to a warned form: 2x has its number in front, unlike x2.
    for (const char *text : {"2*x+1", "atan(x, 2)", "sin x^2", "3#x+1.5E2", "2x+pi", "(x-1)/2", "log(x)/log(10)"}) {
        const ToolRun run = run_tool({"eval", text, "x=3"});
        EXPECT_EQ(run.status, 0) << text;
        EXPECT_EQ(run.err, "") << text;
    }
}

}  // namespace
