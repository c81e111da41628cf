// The lanes of devices that a starting server holds: parked, not retried,
// until one lane (the scout) finds a device free; then every lane resumes
// with its parked task first and its later tasks behind it, in order.
#include "device/events/start_parking.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "eventually.h"

namespace {

using namespace std::chrono_literals;
using Mensurex_ns::ForwardingPool;
using Mensurex_ns::StartParking;
using Mensurex_ns::test::eventually;

class StartParkingTest : public ::testing::Test {
protected:
    static constexpr int lanes_count = 50;

    // The pool's threads read `lanes` while the test adds to it: it never
    // grows past what is reserved, so no element moves under them.
    StartParkingTest() { lanes.reserve(lanes_count); }

    // The first task of lane `i`: parks while the start holds the devices,
    // otherwise notes itself and tells the parking the start is over.
    void first_task(int i)
    {
        ++attempts;
        if (held) {
            parking.park(lanes[i], [this, i] { first_task(i); });
            return;
        }
        note(i, "first");
        parking.over();
    }

    void note(int lane, const char *what)
    {
        std::lock_guard<std::mutex> hold(mutex);
        order[lane].push_back(what);
    }

    int lanes_done()
    {
        std::lock_guard<std::mutex> hold(mutex);
        int done = 0;
        for (const auto &seen : order)
            done += seen.second == std::vector<std::string>{"first", "later"};
        return done;
    }

    ForwardingPool pool{4};
    StartParking parking;
    std::vector<std::shared_ptr<ForwardingPool::Lane>> lanes;
    std::atomic<bool> held{true};
    std::atomic<int> attempts{0};
    std::mutex mutex;
    std::map<int, std::vector<std::string>> order;
};

TEST_F(StartParkingTest, ParkedLanesAreNotRetriedAndAllResumeInOrderOnceTheStartIsOver)
{
    for (int i = 0; i < lanes_count; ++i) {
        lanes.push_back(pool.make_lane());
        lanes[i]->post([this, i] { first_task(i); });
        lanes[i]->post([this, i] { note(i, "later"); });
    }
    ASSERT_TRUE(eventually([&] { return attempts >= lanes_count; }));
    std::this_thread::sleep_for(10 * StartParking::scout_delay);
    // Only the scout looked again, once per scout_delay (with room for a
    // slow machine); every lane retrying would be ten times the lanes.
    EXPECT_LT(attempts, 2 * lanes_count);
    EXPECT_EQ(lanes_done(), 0);
    {
        std::lock_guard<std::mutex> hold(mutex);
        EXPECT_TRUE(order.empty());
    }
    held = false;
    EXPECT_TRUE(eventually([&] { return lanes_done() == lanes_count; }));
}

TEST_F(StartParkingTest, AClosedScoutsLaneLeavesTheNextParkingLaneToScout)
{
    lanes.push_back(pool.make_lane());
    lanes[0]->post([this] { first_task(0); });
    ASSERT_TRUE(eventually([&] { return attempts >= 1; }));
    // The scout's device is deleted: its lane goes.
    lanes[0]->close();
    std::this_thread::sleep_for(2 * StartParking::scout_delay);
    lanes.push_back(pool.make_lane());
    lanes[1]->post([this] { first_task(1); });
    lanes[1]->post([this] { note(1, "later"); });
    std::this_thread::sleep_for(2 * StartParking::scout_delay);
    held = false;
    EXPECT_TRUE(eventually([&] { return lanes_done() == 1; }));
}

}  // namespace
