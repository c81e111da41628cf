// The writes' lane without Tango: which writes go to the remote together,
// and in what order the waiting ones get their turn.
#include "device/write_lane.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "eventually.h"

namespace Mensurex_ns {
namespace {

using namespace std::chrono_literals;
using test::eventually;

// Quick: within 500 ms, which a loaded machine's thread start keeps.
constexpr auto BOUND = std::chrono::milliseconds(2000);

// The tests' threads hold no monitor.
class NothingHeld : public HeldWhileWaiting {
public:
    void let_go() override {}
    void take_back() override {}
};

// Writes entering on threads of their own, in the order they were started,
// each noting when it got its turn; a write leaves when the test says so.
class Writes {
public:
    // The slots never move while the threads use them.
    explicit Writes(WriteLane &lane) : lane(lane) { tickets.reserve(64); }
    ~Writes()
    {
        for (auto &thread : threads)
            thread.join();
    }

    // Starts a write of `client` and waits until it is in the lane.
    void start(std::uint64_t client)
    {
        const std::size_t inside = lane.in_flight_now() + lane.waiting_now();
        const std::size_t index = tickets.size();
        tickets.push_back(std::make_unique<Slot>());
        threads.emplace_back([this, client, index] {
            NothingHeld held;
            const std::uint64_t ticket = lane.enter(client, BOUND, held);
            {
                std::lock_guard<std::mutex> lock(mutex);
                granted.push_back(index);
            }
            Slot &slot = *tickets[index];
            std::unique_lock<std::mutex> lock(slot.mutex);
            slot.go.wait(lock, [&slot] { return slot.leave; });
            lock.unlock();
            lane.leave(ticket);
        });
        EXPECT_TRUE(eventually([&] { return lane.in_flight_now() + lane.waiting_now() == inside + 1; }));
    }

    void finish(std::size_t index)
    {
        Slot &slot = *tickets[index];
        {
            std::lock_guard<std::mutex> lock(slot.mutex);
            slot.leave = true;
        }
        slot.go.notify_one();
    }

    std::vector<std::size_t> turns()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return granted;
    }

    bool has_turn(std::size_t index)
    {
        const auto now = turns();
        return std::find(now.begin(), now.end(), index) != now.end();
    }

private:
    struct Slot {
        std::mutex mutex;
        std::condition_variable go;
        bool leave = false;
    };
    WriteLane &lane;
    std::vector<std::unique_ptr<Slot>> tickets;
    std::vector<std::thread> threads;
    std::mutex mutex;
    std::vector<std::size_t> granted;
};

// One quick write measured, so that writes of different clients may overlap.
void measure_quick(WriteLane &lane)
{
    NothingHeld held;
    lane.leave(lane.enter(99, BOUND, held));
}

TEST(WriteLane, TheFirstWriteGoesAloneThenClientsOverlapWhileTheRemoteIsQuick)
{
    WriteLane lane;
    {
        Writes writes(lane);
        writes.start(1);
        writes.start(2);
        ASSERT_TRUE(eventually([&] { return writes.has_turn(0); }));
        EXPECT_FALSE(writes.has_turn(1));  // nothing measured yet
        EXPECT_EQ(lane.waiting_now(), 1U);
        writes.finish(0);
        ASSERT_TRUE(eventually([&] { return writes.has_turn(1); }));
        writes.finish(1);
    }
    Writes writes(lane);
    writes.start(1);
    writes.start(2);
    writes.start(3);
    EXPECT_EQ(lane.in_flight_now(), 3U);
    for (std::size_t i = 0; i < 3; ++i)
        writes.finish(i);
}

TEST(WriteLane, OneClientsWritesGoOneAtATimeInTheDevicesOrder)
{
    WriteLane lane;
    measure_quick(lane);
    Writes writes(lane);
    for (int i = 0; i < 4; ++i)
        writes.start(7);
    EXPECT_EQ(lane.in_flight_now(), 1U);
    for (std::size_t i = 0; i < 4; ++i) {
        ASSERT_TRUE(eventually([&] { return writes.turns().size() == i + 1; }));
        EXPECT_EQ(lane.in_flight_now(), 1U);
        writes.finish(i);
    }
    ASSERT_TRUE(eventually([&] { return writes.turns().size() == 4; }));
    EXPECT_EQ(writes.turns(), (std::vector<std::size_t>{0, 1, 2, 3}));
}

// Slow: the last write took more than a quarter of the bound, or one in
// flight has been there for longer.
TEST(WriteLane, ASlowRemoteGetsTheWritesOfDifferentClientsOneAtATime)
{
    for (bool ended_slow : {true, false}) {
        SCOPED_TRACE(ended_slow ? "the last write was slow" : "a write in flight is slow");
        WriteLane lane;
        measure_quick(lane);
        Writes writes(lane);
        writes.start(1);
        if (ended_slow) {
            std::this_thread::sleep_for(BOUND / 4 + 20ms);
            writes.finish(0);
            ASSERT_TRUE(eventually([&] { return lane.in_flight_now() == 0; }));
            writes.start(2);
        } else {
            std::this_thread::sleep_for(BOUND / 4 + 20ms);
        }
        writes.start(3);
        EXPECT_EQ(lane.in_flight_now(), 1U);
        EXPECT_EQ(lane.waiting_now(), 1U);
        const std::size_t first = ended_slow ? 1 : 0;
        writes.finish(first);
        ASSERT_TRUE(eventually([&] { return writes.has_turn(first + 1); }));
        writes.finish(first + 1);
    }
}

TEST(WriteLane, AtMostSoManySideBySideAndTheOldestWaitingWriteGetsTheRoomFirst)
{
    WriteLane lane;
    measure_quick(lane);
    Writes writes(lane);
    const std::size_t most = WriteLane::MOST_SIDE_BY_SIDE;
    for (std::size_t i = 0; i < most; ++i)
        writes.start(100 + i);
    EXPECT_EQ(lane.in_flight_now(), most);
    writes.start(500);  // waits for room
    writes.start(600);  // younger, waits behind it
    EXPECT_EQ(lane.waiting_now(), 2U);
    writes.finish(0);
    ASSERT_TRUE(eventually([&] { return writes.has_turn(most); }));
    EXPECT_FALSE(writes.has_turn(most + 1));
    writes.finish(1);
    ASSERT_TRUE(eventually([&] { return writes.has_turn(most + 1); }));
    for (std::size_t i = 2; i < most + 2; ++i)
        writes.finish(i);
}

// A client's later write waits for its earlier one; another client's write
// behind it in the queue is not held up by that.
TEST(WriteLane, AWriteWaitingForItsOwnClientHoldsNoOtherClientBack)
{
    WriteLane lane;
    measure_quick(lane);
    Writes writes(lane);
    writes.start(1);
    writes.start(1);
    writes.start(2);
    ASSERT_TRUE(eventually([&] { return writes.has_turn(2); }));
    EXPECT_FALSE(writes.has_turn(1));
    for (std::size_t i = 0; i < 3; ++i) {
        ASSERT_TRUE(eventually([&] { return writes.has_turn(i); }));
        writes.finish(i);
    }
}

}  // namespace
}  // namespace Mensurex_ns
