// Which stored layouts of the polling pool the server keeps: only those
// whose every item names one of its devices (libtango 9.3.4 splits a long
// line of it inside a name, and aborts at the next start on that name).
#include "device/polling_pool.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Mensurex_ns::layout_names_only_devices;

TEST(PollingPoolTest, AStoredLayoutIsKeptOnlyWhenEveryItemNamesADevice)
{
    const std::vector<std::string> devices{"test/pool/1", "test/pool/2", "Test/Pool/Three"};
    struct Case {
        const char *what;
        std::vector<std::string> layout;
        bool kept;
    };
    const std::vector<Case> cases{
        {"none stored", {}, true},
        {"one device a thread", {"test/pool/1", "test/pool/2"}, true},
        {"several on a thread, any case, spaces", {"test/pool/1, TEST/POOL/2", "test/pool/three"}, true},
        {"a line split inside a name", {"test/pool/1,test/po\\", "ol/2"}, false},
        {"a device the server no longer has", {"test/pool/1", "test/pool/9"}, false},
        {"an empty item", {"test/pool/1,,test/pool/2"}, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(layout_names_only_devices(c.layout, devices), c.kept) << c.what;
}

}  // namespace
