// The one name of a remote attribute that its subscriptions are shared by.
#include "device/events/remote_attribute_key.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

// Canonical names: spellings of one attribute meet, others do not.
struct Spelling {
    const char *name;
    Mensurex_ns::RemoteAttributeAddress address;
    const char *key;
};

std::ostream &operator<<(std::ostream &out, const Spelling &s)
{
    return out << s.name;
}

class RemoteAttributeKeyTest : public ::testing::TestWithParam<Spelling> {};

TEST_P(RemoteAttributeKeyTest, IsTheOneNameOfTheAttribute)
{
    const auto resolve = [](const std::string &host) {
        return host == "localhost" || host == "control.lab" ? std::string("127.0.0.1") : host;
    };
    EXPECT_EQ(Mensurex_ns::remote_attribute_key(GetParam().address, resolve), GetParam().key);
}

const char *const encoder = "tango://127.0.0.1:10000/p/peer/1/stream";

INSTANTIATE_TEST_SUITE_P(
    Spellings, RemoteAttributeKeyTest,
    ::testing::Values(Spelling{"Plain", {"127.0.0.1", "10000", "p/peer/1", "stream", true}, encoder},
                      Spelling{"HostByName", {"localhost", "10000", "p/peer/1", "stream", true}, encoder},
                      Spelling{"UpperCase", {"CONTROL.LAB", "10000", "P/Peer/1", "Stream", true}, encoder},
                      Spelling{"OtherPort", {"127.0.0.1", "10001", "p/peer/1", "stream", true},
                               "tango://127.0.0.1:10001/p/peer/1/stream"},
                      Spelling{"WithoutDatabase", {"127.0.0.1", "10000", "p/peer/1", "stream", false},
                               "tango://127.0.0.1:10000/p/peer/1/stream#dbase=no"}),
    [](const ::testing::TestParamInfo<Spelling> &info) { return std::string(info.param.name); });

}  // namespace
