// Finding the remotes that a server serves itself, and the chains of them
// that come back to a device, over a server described by a table.
#include "device/checks/remote_loop.h"
#include "device/remote/attribute_address.h"
#include "common/lower_case.h"

#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace {

using Mensurex_ns::AttributeAddress;
using Mensurex_ns::LocalLookups;
using Mensurex_ns::LocalRemote;
using Mensurex_ns::chain_text;
using Mensurex_ns::find_local_remote;
using Mensurex_ns::lower_case;
using Mensurex_ns::parse_attribute_address;

struct AddressCase {
    const char *name;
    std::string attribute_name;
    bool valid;
    AttributeAddress expected;
};

void PrintTo(const AddressCase &c, std::ostream *out)
{
    *out << c.name;
}

class Addresses : public testing::TestWithParam<AddressCase> {};

TEST_P(Addresses, SplitsTheName)
{
    AttributeAddress address;
    ASSERT_EQ(parse_attribute_address(GetParam().attribute_name, address), GetParam().valid);
    if (!GetParam().valid)
        return;
    EXPECT_EQ(address.host, GetParam().expected.host);
    EXPECT_EQ(address.port, GetParam().expected.port);
    EXPECT_EQ(address.no_database, GetParam().expected.no_database);
    EXPECT_EQ(address.device, GetParam().expected.device);
    EXPECT_EQ(address.attribute, GetParam().expected.attribute);
}

const AddressCase address_cases[] = {
    {"plain", "a/b/c/Value", true, {"", "", false, "a/b/c", "Value"}},
    {"with_database", "tango://host:10000/a/b/c/value", true, {"host", "10000", false, "a/b/c", "value"}},
    {"without_database", "TANGO://127.0.0.1:123/A/B/C/Value#dbase=no", true, {"127.0.0.1", "123", true, "A/B/C", "Value"}},
    {"database_option_yes", "tango://h:1/a/b/c/v#dbase=yes", true, {"h", "1", false, "a/b/c", "v"}},
    {"device_alias", "motor1/Value", true, {"", "", false, "motor1", "Value"}},
    {"attribute_alias", "position", true, {"", "", false, "position", ""}},
    {"without_protocol", "//host:0100/a/b/c/v", true, {"host", "0100", false, "a/b/c", "v"}},
    {"port_as_written", "tango://h: +1.0/a/b/c/v", true, {"h", " +1.0", false, "a/b/c", "v"}},
    {"no_port", "tango://host/a/b/c/v", false, {}},
    {"two_parts_of_device", "a/b/v", false, {}},
    {"empty", "", false, {}},
    {"only_host", "tango://h:1/", false, {}},
    {"one_slash_is_not_a_prefix", "/h:1/a/b/c/v", false, {}},
};

INSTANTIATE_TEST_SUITE_P(Names, Addresses, testing::ValuesIn(address_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// A server: each local device's remote attribute names; a name is local
// when its device part is one of the table's devices, in any case.
using Server = std::map<std::string, std::vector<std::string>>;

LocalLookups lookups_of(const Server &server)
{
    return {[&server](const std::string &name) {
                AttributeAddress address;
                if (!parse_attribute_address(name, address))
                    return std::string();
                const std::string device = lower_case(address.device);
                return server.count(device) > 0 ? device : std::string();
            },
            [&server](const std::string &device) { return server.at(device); }};
}

struct LoopCase {
    const char *name;
    Server server;
    std::string device;
    std::string attribute_name;  // "" when no remote is local
    std::string loop;            // "" when no chain comes back
};

void PrintTo(const LoopCase &c, std::ostream *out)
{
    *out << c.name;
}

class Loops : public testing::TestWithParam<LoopCase> {};

TEST_P(Loops, FindsTheLocalRemoteAndTheLoop)
{
    const LoopCase &c = GetParam();
    const LocalRemote found = find_local_remote(c.device, c.server.at(lower_case(c.device)), lookups_of(c.server));
    EXPECT_EQ(found.attribute_name, c.attribute_name);
    EXPECT_EQ(chain_text(found.loop), c.loop);
}

const LoopCase loop_cases[] = {
    {"remote_elsewhere", {{"t/l/a", {"x/y/z/v", "x/y/z/w"}}}, "t/l/a", "", ""},
    {"itself", {{"t/l/a", {"t/l/a/value", ""}}}, "t/l/a", "t/l/a/value", "t/l/a -> t/l/a"},
    {"itself_in_another_case", {{"t/l/a", {"", "T/L/A/Value"}}}, "T/L/A", "T/L/A/Value", "t/l/a -> t/l/a"},
    {"pair", {{"t/l/a", {"t/l/b/value", "t/l/b/value"}}, {"t/l/b", {"t/l/a/value", "t/l/a/value"}}}, "t/l/a",
     "t/l/b/value", "t/l/a -> t/l/b -> t/l/a"},
    {"three",
     {{"t/l/a", {"t/l/b/value", ""}}, {"t/l/b", {"", "t/l/c/value"}}, {"t/l/c", {"t/l/a/value", ""}}},
     "t/l/a", "t/l/b/value", "t/l/a -> t/l/b -> t/l/c -> t/l/a"},
    {"chain_without_loop", {{"t/l/a", {"t/l/b/value", ""}}, {"t/l/b", {"x/y/z/v", "x/y/z/v"}}}, "t/l/a",
     "t/l/b/value", ""},
    {"loop_beside_the_device",
     {{"t/l/a", {"t/l/b/value", ""}}, {"t/l/b", {"t/l/c/value", ""}}, {"t/l/c", {"t/l/b/value", ""}}}, "t/l/a",
     "t/l/b/value", ""},
    {"loop_through_the_second_remote",
     {{"t/l/a", {"t/l/b/value", "t/l/c/value"}}, {"t/l/b", {"x/y/z/v", ""}}, {"t/l/c", {"t/l/a/value", ""}}},
     "t/l/a", "t/l/c/value", "t/l/a -> t/l/c -> t/l/a"},
};

INSTANTIATE_TEST_SUITE_P(Chains, Loops, testing::ValuesIn(loop_cases),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
