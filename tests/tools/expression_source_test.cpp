// Expressions from standard input and files, and the length a device
// accepts: the tool takes and refuses what a device does.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "run_tool.h"

namespace {

constexpr size_t LIMIT = 65536;

std::string file_with(const std::string &name, const std::string &text) {
    const std::string path = ::testing::TempDir() + "/expression-source-" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

// "7" after blanks, `bytes` bytes in all.
std::string padded_seven(size_t bytes) { return std::string(bytes - 1, ' ') + "7"; }

TEST(ExpressionSource, StandardInputAndFilesGiveTheExpression) {
    const std::string with_newline = file_with("newline", "2*x+1\n");
    const std::string crlf = file_with("crlf", "2*x+1\r\n");
    const std::string two_lines = file_with("two-lines", "2*x\n+1\n");  // only the last newline goes
    const std::string inverse = file_with("inverse", "(x-1)/2\n");
    struct Case {
        std::vector<std::string> arguments;
        std::string input;
        std::string out;
    };
    const Case cases[] = {
        {{"eval", "-", "x=3"}, with_newline, "7\n"},
        {{"eval", "-f", with_newline, "x=3"}, "/dev/null", "7\n"},
        {{"eval", "-f", crlf, "x=3"}, "/dev/null", "7\n"},
        {{"eval", "-f", two_lines, "x=3"}, "/dev/null", "7\n"},
        {{"eval", "-f", "-", "x=3"}, with_newline, "7\n"},
        {{"tree", "-", "x"}, with_newline, "ADD(MUL(2, x), 1)\n"},
        {{"print", "-f", with_newline, "x"}, "/dev/null", "2*x+1\n"},
        {{"derive", "x", "-", "x"}, with_newline, "2\n"},
        // After "--" they are expressions: -f is the negation of f.
        {{"eval", "--", "-f", "f=2"}, "/dev/null", "-2\n"},
    };
    for (const Case &c : cases) {
        const ToolRun run = run_tool(c.arguments, c.input);
        EXPECT_EQ(run.status, 0) << c.arguments[0] << ' ' << c.arguments[1] << '\n' << run.err;
        EXPECT_EQ(run.out, c.out) << c.arguments[0] << ' ' << c.arguments[1];
    }

    // check: READ from a file, WRITE from standard input.
    const ToolRun run = run_tool({"check", "-f", with_newline, "-", "x", "--from", "-1", "--to", "1"}, inverse);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("within the tolerance 1e-09 at every value\n"), std::string::npos) << run.out;
}

TEST(ExpressionSource, SourcesThatGiveNoExpressionAreUsageErrors) {
    const std::string expression = file_with("x", "x");
    struct Case {
        std::vector<std::string> arguments;
        std::string message;
    };
    const Case cases[] = {
        {{"eval", "-f"}, "mensurex-expr: -f needs a file name\n"},
        {{"eval", "-f", "/nonexistent/e.txt"}, "mensurex-expr: cannot read '/nonexistent/e.txt': No such file or directory\n"},
        {{"eval", "-f", "/"}, "mensurex-expr: cannot read '/': Is a directory\n"},
        {{"check", "-", "-", "x", "--from", "0", "--to", "1"},
         "mensurex-expr: standard input ('-') can give only one expression\n"},
    };
    for (const Case &c : cases) {
        const ToolRun run = run_tool(c.arguments, expression);
        EXPECT_EQ(run.status, 2) << c.message;
        EXPECT_EQ(run.out, "") << c.message;
        EXPECT_EQ(run.err, c.message);
    }
}

// 64 KiB is the most a device takes in Expression_read or Expression_write;
// the tool parsed 70,000 bytes and printed inf.
TEST(ExpressionSource, LongerThanADeviceAcceptsIsRefusedInItsWords) {
    ToolRun run = run_tool({"eval", padded_seven(LIMIT)});
    EXPECT_EQ(run.status, 0) << run.err.substr(0, 200);
    EXPECT_EQ(run.out, "7\n");

    const std::string too_long = padded_seven(LIMIT + 1);
    const std::string too_long_file = file_with("too-long", too_long + "\n");
    const std::string refusal = " is 65537 bytes long: an expression may be at most 65536 bytes\n";
    struct Case {
        std::vector<std::string> arguments;
        std::string input;
        std::string err;
    };
    const Case cases[] = {
        {{"eval", too_long}, "/dev/null", "mensurex-expr: the expression" + refusal},
        {{"eval", "-"}, too_long_file, "mensurex-expr: the expression" + refusal},
        {{"tree", "-f", too_long_file}, "/dev/null", "mensurex-expr: the expression" + refusal},
        {{"derive", "x", too_long}, "/dev/null", "mensurex-expr: the expression" + refusal},
        {{"check", "-f", too_long_file, "x", "x", "--from", "0", "--to", "1"}, "/dev/null",
         "mensurex-expr: Expression_read" + refusal},
        {{"check", "x", too_long, "x", "--from", "0", "--to", "1"}, "/dev/null",
         "mensurex-expr: Expression_write" + refusal},
    };
    for (const Case &c : cases) {
        run = run_tool(c.arguments, c.input);
        EXPECT_EQ(run.status, 1) << c.err;
        EXPECT_EQ(run.out, "") << c.err;
        EXPECT_EQ(run.err, c.err);
    }
}

}  // namespace
