// Whether a name reaches this server, however it spells the port and the
// host: the port as libtango reads it, over a server and a resolver
// described by tables.
#include "device/checks/server_endpoints.h"

#include "common/lower_case.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <set>
#include <string>

namespace {

using Mensurex_ns::AttributeAddress;
using Mensurex_ns::HostFacts;
using Mensurex_ns::lower_case;
using Mensurex_ns::names_this_server;
using Mensurex_ns::parse_attribute_address;
using Mensurex_ns::port_number;
using Mensurex_ns::ServerEndpoints;

struct PortCase {
    const char *name;
    std::string text;
    std::optional<unsigned> port;
};

void PrintTo(const PortCase &c, std::ostream *out)
{
    *out << c.name;
}

class Ports : public testing::TestWithParam<PortCase> {};

TEST_P(Ports, ReadsThePortAsLibtangoDoes)
{
    EXPECT_EQ(port_number(GetParam().text), GetParam().port);
}

// What libtango 9.3.4 connected to, tried on a real database: everything
// that a stream reads as an int from 1 to 65535.
const PortCase port_cases[] = {
    {"plain", "10000", 10000},
    {"leading_zero", "010000", 10000},
    {"many_leading_zeros", "0000000000000000000000000010000", 10000},
    {"plus", "+10000", 10000},
    {"plus_and_zero", "+010000", 10000},
    {"white_space_first", " \t\n10000", 10000},
    {"white_space_then_plus", " +10000", 10000},
    {"fraction", "10000.0", 10000},
    {"fraction_that_is_not_zero", "10000.5", 10000},
    {"exponent", "10000e3", 10000},
    {"letters_after", "10000abc", 10000},
    {"white_space_after", "10000 ", 10000},
    {"highest", "65535", 65535},
    {"lowest", "1", 1},
    {"empty", "", std::nullopt},
    {"letters", "abc", std::nullopt},
    {"minus", "-10000", std::nullopt},
    {"hexadecimal_reads_as_zero", "0x2710", std::nullopt},
    {"zero", "0", std::nullopt},
    {"above_65535", "65536", std::nullopt},
    {"a_port_plus_65536", "75536", std::nullopt},
    {"beyond_an_int", "4294977296", std::nullopt},
    {"sign_alone", "+", std::nullopt},
    {"white_space_after_the_sign", "+ 10000", std::nullopt},
    {"two_signs", "++10000", std::nullopt},
};

INSTANTIATE_TEST_SUITE_P(Spellings, Ports, testing::ValuesIn(port_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// This machine is 127.0.0.1, localhost, vm and 192.0.2.2; "dbhost" is
// another machine, also named dbhost.example.org.
HostFacts fake_hosts()
{
    static const std::set<std::string> here{"127.0.0.1", "localhost", "vm", "192.0.2.2"};
    const auto is_here = [](const std::string &host) { return here.count(lower_case(host)) > 0; };
    const auto canonical = [](const std::string &host) {
        const std::string name = lower_case(host);
        return name == "dbhost.example.org" ? std::string("dbhost") : name;
    };
    return {is_here, [=](const std::string &first, const std::string &second) {
                return canonical(first) == canonical(second) || (is_here(first) && is_here(second));
            }};
}

// Registered in two databases of one schema (TANGO_HOST
// "dbhost:10000,127.0.0.1:0020000"), listening on port 12345.
const ServerEndpoints in_databases{{{"dbhost", "10000"}, {"127.0.0.1", "0020000"}}, "12345"};
// On a file database: no database server knows its devices.
const ServerEndpoints on_a_file{{}, "12345"};

struct ServerCase {
    const char *name;
    const ServerEndpoints *server;
    std::string attribute_name;
    bool this_server;
};

void PrintTo(const ServerCase &c, std::ostream *out)
{
    *out << c.name;
}

class ThisServer : public testing::TestWithParam<ServerCase> {};

TEST_P(ThisServer, TellsTheNamesThatReachIt)
{
    AttributeAddress address;
    ASSERT_TRUE(parse_attribute_address(GetParam().attribute_name, address));
    EXPECT_EQ(names_this_server(address, *GetParam().server, fake_hosts()), GetParam().this_server);
}

const ServerCase server_cases[] = {
    {"own_database_by_default", &in_databases, "a/b/c/v", true},
    {"first_database", &in_databases, "tango://dbhost:10000/a/b/c/v", true},
    {"first_database_by_another_name_and_port_spelling", &in_databases, "tango://DBHOST.example.org:+10000.0/a/b/c/v",
     true},
    {"first_database_without_protocol", &in_databases, "//dbhost:010000/a/b/c/v", true},
    {"second_database", &in_databases, "tango://127.0.0.1:20000/a/b/c/v", true},
    {"second_database_by_another_name_of_this_machine", &in_databases, "tango://vm: 20000/a/b/c/v", true},
    {"second_database_by_an_interface_address", &in_databases, "tango://192.0.2.2:020000/a/b/c/v#dbase=yes", true},
    {"another_port_of_the_first_database_host", &in_databases, "tango://dbhost:10001/a/b/c/v", false},
    {"first_database_port_on_another_host", &in_databases, "tango://otherhost:10000/a/b/c/v", false},
    {"second_database_port_on_the_first_host", &in_databases, "tango://dbhost:20000/a/b/c/v", false},
    {"database_port_plus_65536", &in_databases, "tango://dbhost:75536/a/b/c/v", false},
    {"own_port", &in_databases, "tango://127.0.0.1:12345/a/b/c/v#dbase=no", true},
    {"own_port_with_zeros_and_another_name", &in_databases, "tango://LOCALHOST:0012345/a/b/c/v#DBASE=NO", true},
    {"own_port_by_an_interface_address", &in_databases, "tango://192.0.2.2:12345.0/a/b/c/v#dbase=no", true},
    {"own_port_on_another_host", &in_databases, "tango://dbhost:12345/a/b/c/v#dbase=no", false},
    {"database_port_without_database", &in_databases, "tango://127.0.0.1:20000/a/b/c/v#dbase=no", false},
    {"own_port_as_a_database", &in_databases, "tango://127.0.0.1:12345/a/b/c/v", false},
    {"own_port_plus_65536", &in_databases, "tango://127.0.0.1:77881/a/b/c/v#dbase=no", false},
    {"file_database_by_default", &on_a_file, "a/b/c/v", true},
    {"file_database_own_port", &on_a_file, "tango://vm:+12345/a/b/c/v#dbase=no", true},
    {"file_database_knows_no_database_server", &on_a_file, "tango://127.0.0.1:20000/a/b/c/v", false},
};

INSTANTIATE_TEST_SUITE_P(Names, ThisServer, testing::ValuesIn(server_cases),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
