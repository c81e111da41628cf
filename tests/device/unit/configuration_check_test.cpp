// What an initialisation refuses in the properties, before and after it
// connects the remotes: one table of configurations, each with the status it
// must give (or none) and whether the search for local remotes was asked.
#include "device/checks/configuration_check.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

using Mensurex_ns::Configuration;
using Mensurex_ns::LocalRemote;
using Mensurex_ns::MAX_EXPRESSION_BYTES;
using Mensurex_ns::Refusal;
using Mensurex_ns::refusal_before_connecting;
using Mensurex_ns::refusal_of_expressions;

Configuration valid_configuration()
{
    return {"sys/tg_test/1/double_scalar", "sys/tg_test/1/double_scalar", "2*x", "x/2", "x", ""};
}

struct BeforeCase {
    const char *name;
    Configuration configuration;
    LocalRemote local;
    std::optional<std::string> status;  // none: accepted
    long timeout_ms;                    // when accepted
    bool local_asked;
    bool logged = false;
};

void PrintTo(const BeforeCase &c, std::ostream *out)
{
    *out << c.name;
}

Configuration with_timeout(std::string text)
{
    Configuration configuration = valid_configuration();
    configuration.remote_timeout = std::move(text);
    return configuration;
}

Configuration with_expressions(std::size_t read_bytes, std::size_t write_bytes)
{
    Configuration configuration = valid_configuration();
    configuration.expression_read = std::string(read_bytes, 'x');
    configuration.expression_write = std::string(write_bytes, 'x');
    return configuration;
}

std::string timeout_status(const std::string &shown)
{
    return "Remote_timeout " + shown +
           " is not valid: give the milliseconds that one remote call may take, a whole number from 300 to 60000";
}

const LocalRemote NONE_LOCAL{};
const LocalRemote SERVED_HERE{"test/b/1/value", "test/b/1", {}};
const LocalRemote LOOPING{"test/b/1/value", "test/b/1", {"test/a/1", "test/b/1", "test/a/1"}};

class BeforeConnecting : public testing::TestWithParam<BeforeCase> {};

TEST_P(BeforeConnecting, RefusesTheFirstProblemOnly)
{
    const BeforeCase &c = GetParam();
    long timeout_ms = -1;
    bool asked = false;
    const std::optional<Refusal> refusal = refusal_before_connecting(c.configuration, timeout_ms, [&] {
        asked = true;
        return c.local;
    });
    EXPECT_EQ(asked, c.local_asked);
    if (!c.status) {
        EXPECT_FALSE(refusal) << refusal->status;
        EXPECT_EQ(timeout_ms, c.timeout_ms);
        return;
    }
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->status, *c.status);
    EXPECT_EQ(refusal->console, *c.status);
    EXPECT_EQ(refusal->logged, c.logged);
}

const std::string TOO_LONG = std::to_string(MAX_EXPRESSION_BYTES + 1);
const std::string LIMIT = std::to_string(MAX_EXPRESSION_BYTES);

INSTANTIATE_TEST_SUITE_P(
    Table, BeforeConnecting,
    testing::Values(
        BeforeCase{"DefaultTimeout", with_timeout(""), NONE_LOCAL, std::nullopt, 2000, true},
        BeforeCase{"BlanksAreTheDefault", with_timeout(" \t "), NONE_LOCAL, std::nullopt, 2000, true},
        BeforeCase{"LowestTimeout", with_timeout("300"), NONE_LOCAL, std::nullopt, 300, true},
        BeforeCase{"HighestTimeoutWithBlanks", with_timeout(" 60000 "), NONE_LOCAL, std::nullopt, 60000, true},
        BeforeCase{"TimeoutTooShort", with_timeout("299"), NONE_LOCAL, timeout_status("299"), 0, false},
        BeforeCase{"TimeoutTooLong", with_timeout("60001"), NONE_LOCAL, timeout_status("60001"), 0, false},
        BeforeCase{"TimeoutNotANumber", with_timeout("2 s"), NONE_LOCAL, timeout_status("2 s"), 0, false},
        BeforeCase{"TimeoutNegative", with_timeout("-500"), NONE_LOCAL, timeout_status("-500"), 0, false},
        BeforeCase{"TimeoutBeyondALong", with_timeout("0000000000000000500"), NONE_LOCAL,
                   timeout_status("0000000000000000500"), 0, false},
        BeforeCase{"TimeoutControlCharactersShownEscaped", with_timeout("5\n0"), NONE_LOCAL,
                   timeout_status("5\\n0"), 0, false},
        BeforeCase{"ExpressionsAtTheLimit", with_expressions(MAX_EXPRESSION_BYTES, MAX_EXPRESSION_BYTES), NONE_LOCAL,
                   std::nullopt, 2000, true},
        BeforeCase{"ReadExpressionTooLong", with_expressions(MAX_EXPRESSION_BYTES + 1, MAX_EXPRESSION_BYTES + 1),
                   NONE_LOCAL,
                   "Expression_read is " + TOO_LONG + " bytes long: an expression may be at most " + LIMIT + " bytes",
                   0, false},
        BeforeCase{"WriteExpressionTooLong", with_expressions(1, MAX_EXPRESSION_BYTES + 1), NONE_LOCAL,
                   "Expression_write is " + TOO_LONG + " bytes long: an expression may be at most " + LIMIT +
                       " bytes",
                   0, false},
        BeforeCase{"RemoteServedHere", valid_configuration(), SERVED_HERE,
                   "Initialization error [MENSUREX_REMOTE_LOCAL: the remote attribute test/b/1/value is served by "
                   "this server (test/b/1): a call to it runs on the caller's thread, which no Remote_timeout "
                   "bounds; serve it from another server]",
                   0, true, true},
        BeforeCase{"RemoteLoopingBack", valid_configuration(), LOOPING,
                   "Initialization error [MENSUREX_REMOTE_LOOP: the remote attribute test/b/1/value leads back to "
                   "this device: test/a/1 -> test/b/1 -> test/a/1]",
                   0, true, true}),
    [](const testing::TestParamInfo<BeforeCase> &info) { return std::string(info.param.name); });

struct ExpressionsCase {
    const char *name;
    Configuration configuration;
    std::optional<std::string> status;
    std::optional<std::string> console;
    std::vector<std::string> echoed;
};

void PrintTo(const ExpressionsCase &c, std::ostream *out)
{
    *out << c.name;
}

Configuration without(std::string Configuration::*property)
{
    Configuration configuration = valid_configuration();
    configuration.*property = "";
    return configuration;
}

class Expressions : public testing::TestWithParam<ExpressionsCase> {};

TEST_P(Expressions, AreAllGiven)
{
    const ExpressionsCase &c = GetParam();
    std::vector<std::string> echoed;
    const std::optional<Refusal> refusal =
        refusal_of_expressions(c.configuration, [&](const std::string &line) { echoed.push_back(line); });
    EXPECT_EQ(echoed, c.echoed);
    if (!c.status) {
        EXPECT_FALSE(refusal) << refusal->status;
        return;
    }
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->status, *c.status);
    EXPECT_EQ(refusal->console, *c.console);
    EXPECT_FALSE(refusal->logged);
}

const std::string READ_ECHO = "x will be used for reading expression : 2*x";
const std::string WRITE_ECHO = "x will be used for writing expression : x/2";

INSTANTIATE_TEST_SUITE_P(
    Table, Expressions,
    testing::Values(
        ExpressionsCase{"AllGiven", valid_configuration(), std::nullopt, std::nullopt, {READ_ECHO, WRITE_ECHO}},
        ExpressionsCase{"NoVariable", without(&Configuration::variable_name), "Variable_name properties is missing...",
                        "Variable Name properties is missing...", {}},
        ExpressionsCase{"NoReadExpression", without(&Configuration::expression_read),
                        "expression_read for reading properties is missing...",
                        "expression for reading properties is missing...", {}},
        ExpressionsCase{"NoWriteExpression", without(&Configuration::expression_write),
                        "expression_write for writing properties is missing...",
                        "expression for writing properties is missing...", {READ_ECHO}}),
    [](const testing::TestParamInfo<ExpressionsCase> &info) { return std::string(info.param.name); });

}  // namespace
