// mensurex-expr check: the round trip write(read(raw)) of a device's two
// expressions over a range of raw values, as users run it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "run_tool.h"

namespace {

std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(Check, InversePairPasses) {
    const ToolRun run = run_tool({"check", "2*x+1", "(x-1)/2", "x", "--from", "-10", "--to", "10"});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(run.err, "");
    const std::vector<std::string> lines = lines_of(run.out);
    ASSERT_EQ(lines.size(), 4u) << run.out;
    EXPECT_EQ(lines[0], "checked write(read(x)) at 1001 values of x from -10 to 10");
    EXPECT_EQ(lines[3], "within the tolerance 1e-09 at every value");
}

TEST(Check, PairThatIsNotInverseFailsAtTheWorstRawValue) {
    // (2x+1-1)/3 = 2x/3: the error x/3 is largest at both ends, the first
    // of them is named; the relative error is 1/3 everywhere but at 0.
    const ToolRun run = run_tool({"check", "2*x+1", "(x-1)/3", "x", "--from", "-10", "--to", "10"});
    EXPECT_EQ(run.status, 1);
    const std::vector<std::string> lines = lines_of(run.out);
    ASSERT_EQ(lines.size(), 4u) << run.out;
    EXPECT_EQ(lines[1], "largest absolute error: 3.333333333333333 at x = -10");
    EXPECT_EQ(lines[2].rfind("largest relative error: 0.33333333333333", 0), 0u) << lines[2];
    EXPECT_EQ(lines[3], "outside the tolerance 1e-09: 1000 of 1001 values");
}

TEST(Check, RawValuesWithoutAValueAreNamedAndFail) {
    // sqrt has no value below 0 (read side); 1/x none at 0 (write side,
    // which the device would refuse to send).
    ToolRun run = run_tool({"check", "sqrt(x)", "x^2", "x", "--from", "-1", "--to", "1", "--steps", "10"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.out.find("no value from the read expression for x in [-1, -0.2] (5 values)\n"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("outside the tolerance 1e-09: 5 of 11 values\n"), std::string::npos) << run.out;

    run = run_tool({"check", "x", "1/(1/x)", "x", "--from", "-1", "--to", "1", "--steps", "2"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.out.find("no value from the write expression for x = 0\n"), std::string::npos) << run.out;
}

TEST(Check, ToleranceIsAbsoluteUpToOneAndRelativeBeyond) {
    struct Case {
        std::vector<std::string> arguments;
        int status;
    };
    const std::vector<Case> cases = {
        // A relative error of 1e-6 everywhere.
        {{"x*1.000001", "x", "x", "--from", "1", "--to", "1000"}, 1},
        {{"x*1.000001", "x", "x", "--from", "1", "--to", "1000", "--tolerance", "1e-5"}, 0},
        // An offset of 1e-6: within 1e-5 near 0, and far from 0 as well.
        {{"x+0.000001", "x", "x", "--from", "-1", "--to", "1", "--tolerance", "1e-5"}, 0},
        {{"x+0.000001", "x", "x", "--from", "-1", "--to", "1", "--tolerance", "1e-7"}, 1},
        // 1e3 at 1e9 is a relative 1e-6: the large values are judged by it.
        {{"x+1000", "x", "x", "--from", "1e9", "--to", "2e9", "--tolerance", "1e-5"}, 0},
        {{"x", "x", "x", "--from", "5", "--to", "5", "--tolerance", "0"}, 0},
    };
    for (const Case &c : cases) {
        std::vector<std::string> arguments = {"check"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        const ToolRun run = run_tool(arguments);
        EXPECT_EQ(run.status, c.status) << c.arguments[0] << " " << c.arguments.back() << "\n" << run.out;
    }
}

TEST(Check, ParsesAsTheDeviceDoes) {
    // The device's own variable name, any text; a name the device would not
    // know makes the expression invalid, and no --func applies.
    ToolRun run = run_tool({"check", "pos/200", "pos*200", "pos", "--from", "0", "--to", "4000"});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("values of pos from 0 to 4000"), std::string::npos);

    run = run_tool({"check", "2*x+y", "(x-1)/2", "x", "--from", "0", "--to", "1"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err.rfind("mensurex-expr: the read expression '2*x+y' is not valid\ninvalid expression\n", 0), 0u)
        << run.err;
    run = run_tool({"check", "x", "(x-1", "x", "--from", "0", "--to", "1"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err.rfind("mensurex-expr: the write expression '(x-1' is not valid\n", 0), 0u) << run.err;

    run = run_tool({"--func", "f(a)=a", "check", "x", "x", "x", "--from", "0", "--to", "1"});
    EXPECT_EQ(run.status, 2);
}

TEST(Check, CsvHoldsEverySampleAndTheSummaryGoesToStandardError) {
    const ToolRun run =
        run_tool({"check", "sqrt(x)", "x^2", "x", "--from=-1", "--to=1", "--steps=4", "--csv"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out,
              "raw,read,round_trip,absolute_error,relative_error\n"
              "-1,,,,\n"
              "-0.5,,,,\n"
              "0,0,0,0,\n"
              "0.5,0.7071067811865476,0.5000000000000001,1.1102230246251565e-16,2.220446049250313e-16\n"
              "1,1,1,0,0\n");
    EXPECT_NE(run.err.find("no value from the read expression for x in [-1, -0.5] (2 values)"), std::string::npos)
        << run.err;
}

TEST(Check, UsageErrors) {
    const std::vector<std::vector<std::string>> cases = {
        {"check"},
        {"check", "x", "x", "--from", "0", "--to", "1"},            // VAR missing
        {"check", "x", "x", "x", "y", "--from", "0", "--to", "1"},  // one too many
        {"check", "x", "x", "", "--from", "0", "--to", "1"},
        {"check", "x", "x", "x", "--from", "0"},
        {"check", "x", "x", "x", "--to", "1"},
        {"check", "x", "x", "x", "--from", "1", "--to", "0"},
        {"check", "x", "x", "x", "--from", "nan", "--to", "1"},
        {"check", "x", "x", "x", "--from", "0", "--to", "inf"},
        {"check", "x", "x", "x", "--from", "0", "--to", "1", "--steps", "0"},
        {"check", "x", "x", "x", "--from", "0", "--to", "1", "--steps", "2.5"},
        {"check", "x", "x", "x", "--from", "0", "--to", "1", "--steps", "1000001"},
        {"check", "x", "x", "x", "--from", "0", "--to", "1", "--tolerance", "-1"},
        {"check", "x", "x", "x", "--from", "0", "--to", "1", "--tolerance", "nan"},
        {"check", "x", "x", "x", "--from", "0", "--to", "1", "--plot"},
        {"check", "x", "x", "x", "--from", "0", "--to", "1", "--bogus", "1"},
        {"check", "x", "x", "x", "--from", "0", "--to", "1", "--csv=yes"},
        {"check", "x", "x", "x", "--from", "0", "--to", "1", "--type", "DevString"},
        {"check", "x", "x", "x", "--from", "0", "--to", "1", "--type"},
        {"check", "x", "x", "x", "--from", "0", "--to", "9", "--type", "DevLong", "--steps", "3"},
        {"check", "x", "x", "x", "--from", "0", "--to", "9", "--type", "DevLong", "--tolerance", "1"},
        {"check", "x", "x", "x", "--from", "0", "--to", "40000", "--type", "DevShort"},  // beyond the type
        {"check", "x", "x", "x", "--from", "-1", "--to", "1", "--type", "DevUShort"},
        {"check", "x", "x", "x", "--from", "0.2", "--to", "0.8", "--type", "DevLong"},  // no whole number
        {"check", "x", "x", "x", "--from", "0", "--to", "2E7", "--type", "DevLong"},    // too many
    };
    for (const auto &arguments : cases) {
        const ToolRun run = run_tool(arguments);
        std::string command;
        for (const std::string &a : arguments) command += " '" + a + "'";
        EXPECT_EQ(run.status, 2) << command;
        EXPECT_EQ(run.out, "") << command;
        EXPECT_NE(run.err.find("usage: mensurex-expr [OPTION]... check READ WRITE VAR"), std::string::npos)
            << command << "\n" << run.err;
    }
}

// With an integer --type, every whole number of the range goes through the
// device's own conversion, which rounds to the nearest: truncation toward
// zero moved 4,058 of 20,001 positions of the offset pair, 769 of 65,536
// values of the ADC pair, and -65531 to -65530 for steps/200.
TEST(Check, IntegerTypeChecksEveryWholeNumberExactly) {
    struct Pair {
        std::vector<std::string> arguments;
        std::string first_line;
    };
    const Pair pairs[] = {
        {{"steps/6400+12.5", "(steps-12.5)*6400", "steps", "--from", "-4000000", "--to", "4000000", "--type", "DevLong"},
         "checked write(read(steps)) at 8000001 values of steps from -4e+06 to 4e+06"},
        {{"adc*10/65535-5", "(adc+5)*65535/10", "adc", "--from", "0", "--to", "65535", "--type", "DevUShort"},
         "checked write(read(adc)) at 65536 values of adc from 0 to 65535"},
        {{"steps/200", "steps*200", "steps", "--from", "-100000", "--to", "100000", "--type", "DevLong"},
         "checked write(read(steps)) at 200001 values of steps from -1e+05 to 1e+05"},
    };
    for (const Pair &pair : pairs) {
        std::vector<std::string> arguments = {"check"};
        arguments.insert(arguments.end(), pair.arguments.begin(), pair.arguments.end());
        const ToolRun run = run_tool(arguments);
        EXPECT_EQ(run.status, 0) << run.out << run.err;
        EXPECT_EQ(lines_of(run.out).front(), pair.first_line);
        EXPECT_EQ(lines_of(run.out).back(), "every write-back to a " + pair.arguments.back() +
                                                " gives the raw value back");
    }
}

TEST(Check, IntegerTypeListsTheWholeNumbersMoved) {
    // Halves away from zero: -0.5 is sent as -1, 0.5 as 1, 1.5 as 2.
    ToolRun run = run_tool({"check", "x+0.5", "x", "x", "--from", "-2", "--to", "2", "--type", "DevShort"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out.find("the write-back moves x = -1 "), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("the write-back moves x = 0 to 1\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("the write-back moves x = 2 to 3\n"), std::string::npos) << run.out;
    EXPECT_EQ(lines_of(run.out).back(),
              "the write-back to a DevShort does not give the raw value back: 3 of 5 values (3 moved)");

    // More than are listed: the rest is counted.
    run = run_tool({"check", "x", "x+1", "x", "--from", "0", "--to", "99", "--type", "DevLong"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.out.find("the write-back moves x = 19 to 20\n... and 80 more whole numbers moved\n"),
              std::string::npos) << run.out;
}

TEST(Check, TypeRefusalsAreNamed) {
    // 1E39 is beyond a DevFloat; a DevBoolean takes 0 and 1 only.
    ToolRun run = run_tool({"check", "x", "x*1E39", "x", "--from", "1", "--to", "2", "--steps", "1", "--type",
                            "DevFloat"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.out.find("the write-back is refused by a DevFloat for x in [1, 2] (2 values)\n"), std::string::npos)
        << run.out;
    run = run_tool({"check", "x", "x*2", "x", "--from", "0", "--to", "1", "--type", "DevBoolean"});
    EXPECT_EQ(run.status, 0) << run.out;
    run = run_tool({"check", "x", "x-1", "x", "--from", "0", "--to", "1", "--type", "DevBoolean"});
    EXPECT_EQ(run.status, 1) << run.out;
}

TEST(Check, PlotThatCannotBeDrawnIsReported) {
    ToolRun run = run_tool({"check", "x", "x", "x", "--from", "0", "--to", "1", "--plot", "/nonexistent/dir/p.svg"});
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("cannot write '/nonexistent/dir/p.svg'"), std::string::npos) << run.err;

    // Without gnuplot on the PATH.
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    const std::string svg = ::testing::TempDir() + "/check-no-gnuplot.svg";
    setenv("PATH", "/nonexistent", 1);
    run = run_tool({"check", "x", "x", "x", "--from", "0", "--to", "1", "--plot", svg});
    setenv("PATH", path.c_str(), 1);
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("cannot run gnuplot"), std::string::npos) << run.err;
    EXPECT_NE(access(svg.c_str(), F_OK), 0) << "an empty " << svg << " was left behind";
}

TEST(Check, ArgumentsAfterADoubleDashAreExpressions) {
    // A double negation prints as "--x"; after "--" it is an expression,
    // not an option.
    const ToolRun run = run_tool({"check", "--from", "0", "--to", "1", "--", "--x", "x", "x"});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("within the tolerance"), std::string::npos) << run.out;
}

}  // namespace
