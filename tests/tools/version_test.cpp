// The version options and the short help option, as users run them.
#include <gtest/gtest.h>

#include <string>

#include "run_tool.h"

namespace {

TEST(Version, LongAndShortOptionsPrintTheProjectVersion) {
    for (const char *option : {"--version", "-V"}) {
        const ToolRun run = run_tool({option});
        EXPECT_EQ(run.status, 0) << option;
        EXPECT_EQ(run.out, std::string("mensurex-expr (Mensurex) ") + MENSUREX_PROJECT_VERSION + "\n") << option;
        EXPECT_EQ(run.err, "") << option;
    }
    // An option before the verb ends the command: no verb runs.
    EXPECT_EQ(run_tool({"--version", "eval", "1"}).out, run_tool({"--version"}).out);
}

TEST(Help, ShortOptionIsTheLongOne) {
    const ToolRun long_form = run_tool({"--help"});
    const ToolRun short_form = run_tool({"-h"});
    EXPECT_EQ(short_form.status, 0);
    EXPECT_EQ(short_form.out, long_form.out);
    EXPECT_NE(short_form.out.find("-V, --version"), std::string::npos);
    // After the verb, -h is an expression: the negated variable h.
    const ToolRun expression = run_tool({"eval", "-h", "h=2"});
    EXPECT_EQ(expression.out, "-2\n");
    EXPECT_EQ(expression.status, 0);
}

}  // namespace
