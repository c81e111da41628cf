// The pool that hands forwarded events to devices: lanes in order, a busy
// or suspended lane that holds up no other, timers, and tasks it drops
// (no task is destroyed under the pool's mutex: doc/design.md, "Lock order").
#include "device/threads/forwarding_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "eventually.h"

namespace {

using namespace std::chrono_literals;
using Mensurex_ns::ForwardingPool;
using Mensurex_ns::test::eventually;

// A lane whose task suspends it runs nothing more until it is resumed, then
// the rest in order; the pool's threads serve the other lanes meanwhile.
TEST(ForwardingPoolTest, ASuspendedLaneWaitsInOrderUntilResumed)
{
    ForwardingPool pool(1);
    auto suspended = pool.make_lane();
    std::mutex mutex;
    std::vector<int> order;
    auto note = [&](int item) {
        std::lock_guard<std::mutex> hold(mutex);
        order.push_back(item);
    };
    auto seen = [&] {
        std::lock_guard<std::mutex> hold(mutex);
        return order;
    };
    suspended->post([&] { note(1); suspended->suspend(); });
    suspended->post([&] { note(2); });
    auto other = pool.make_lane();
    other->post([&] { note(10); });
    ASSERT_TRUE(eventually([&] { return seen() == std::vector<int>{1, 10}; }));
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(seen(), (std::vector<int>{1, 10}));
    suspended->post([&] { note(3); });
    std::thread([&] { suspended->resume(); }).join();
    EXPECT_TRUE(eventually([&] { return seen() == std::vector<int>{1, 10, 2, 3}; }));
}

// A task that is tried again later stays first in its lane: the tasks
// behind it wait, and other lanes do not.
TEST(ForwardingPoolTest, ARetriedTaskStaysFirstInItsLane)
{
    ForwardingPool pool(1);
    auto lane = pool.make_lane();
    std::mutex mutex;
    std::vector<std::string> order;
    auto note = [&](const std::string &item) {
        std::lock_guard<std::mutex> hold(mutex);
        order.push_back(item);
    };
    lane->post([&] {
        note("first try");
        lane->retry_at(ForwardingPool::Clock::now() + 30ms, [&] { note("second try"); });
    });
    lane->post([&] { note("next"); });
    auto other = pool.make_lane();
    other->post([&] { note("other lane"); });
    EXPECT_TRUE(eventually([&] {
        std::lock_guard<std::mutex> hold(mutex);
        return order == std::vector<std::string>{"first try", "other lane", "second try", "next"};
    }));
}

// A thread outside the pool takes a lane's turn only when nothing of the
// lane waits or runs; while it holds the turn no pool thread serves the
// lane, and what is posted meanwhile runs after it, in order.
TEST(ForwardingPoolTest, ATurnTakenOutsideThePoolKeepsTheLanesOrder)
{
    ForwardingPool pool(2);
    auto lane = pool.make_lane();
    std::mutex mutex;
    std::vector<int> order;
    auto note = [&](int item) {
        std::lock_guard<std::mutex> hold(mutex);
        order.push_back(item);
    };
    auto seen = [&] {
        std::lock_guard<std::mutex> hold(mutex);
        return order;
    };

    ASSERT_TRUE(lane->take_turn());
    EXPECT_FALSE(lane->take_turn()) << "two turns of one lane at once";
    lane->post([&] { note(2); });
    lane->post([&] { note(3); });
    std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(seen().empty()) << "a pool thread served the lane during the turn";
    note(1);
    lane->end_turn();
    ASSERT_TRUE(eventually([&] { return seen() == std::vector<int>{1, 2, 3}; }));

    // Refused while a task of the lane runs, or waits in line.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> running{false};
    lane->post([&, released] {
        running = true;
        released.wait();
    });
    ASSERT_TRUE(eventually([&] { return running.load(); }));
    EXPECT_FALSE(lane->take_turn()) << "taken while a task of the lane runs";
    lane->post([&] { note(4); });
    release.set_value();
    ASSERT_TRUE(eventually([&] { return seen().size() == 4 && lane->take_turn(); }));
    lane->end_turn();

    // A task that retries from the turn stays first in the lane.
    ASSERT_TRUE(lane->take_turn());
    lane->retry_at(ForwardingPool::Clock::now() + 20ms, [&] { note(5); });
    lane->post([&] { note(6); });
    lane->end_turn();
    EXPECT_TRUE(eventually([&] { return seen() == std::vector<int>{1, 2, 3, 4, 5, 6}; }));

    lane->close();
    EXPECT_FALSE(lane->take_turn()) << "a closed lane's turn taken";
}

TEST(ForwardingPoolTest, ALaneThatIsBusyHoldsUpNoOtherAndEachLaneKeepsItsOrder)
{
    ForwardingPool pool(2);
    auto blocked = pool.make_lane();
    std::mutex gate;
    std::unique_lock<std::mutex> closed_gate(gate);
    std::atomic<int> blocked_runs{0};
    blocked->post([&] { std::lock_guard<std::mutex> wait(gate); ++blocked_runs; });
    blocked->post([&] { ++blocked_runs; });

    std::vector<std::shared_ptr<ForwardingPool::Lane>> lanes;
    std::mutex mutex;
    std::map<int, std::vector<int>> seen;
    for (int lane = 0; lane < 20; ++lane) {
        lanes.push_back(pool.make_lane());
        for (int item = 0; item < 100; ++item)
            lanes.back()->post([&, lane, item] { std::lock_guard<std::mutex> hold(mutex); seen[lane].push_back(item); });
    }
    ASSERT_TRUE(eventually([&] {
        std::lock_guard<std::mutex> hold(mutex);
        return seen.size() == 20 && seen[19].size() == 100;
    }));
    for (auto &entry : seen) {
        std::vector<int> in_order(100);
        for (int item = 0; item < 100; ++item)
            in_order[item] = item;
        EXPECT_EQ(entry.second, in_order) << "lane " << entry.first;
    }
    EXPECT_EQ(blocked_runs, 0);
    closed_gate.unlock();
    EXPECT_TRUE(eventually([&] { return blocked_runs == 2; }));
    EXPECT_EQ(pool.thread_count(), 2u);
}

// Both threads sleep when the first task comes; the one woken for it is
// then in a task that never ends, and work posted right after, while that
// task is new, must still reach the other thread.
TEST(ForwardingPoolTest, WorkPostedJustAfterATaskThatNeverEndsStartedIsServedByAnotherThread)
{
    ForwardingPool pool(2);
    std::this_thread::sleep_for(150ms);
    std::mutex gate;
    std::unique_lock<std::mutex> closed_gate(gate);
    std::promise<void> started;
    auto blocked = pool.make_lane();
    blocked->post([&] { started.set_value(); std::lock_guard<std::mutex> wait(gate); });
    started.get_future().wait();
    std::atomic<bool> served{false};
    auto other = pool.make_lane();
    other->post([&] { served = true; });
    EXPECT_TRUE(eventually([&] { return served.load(); }));
    closed_gate.unlock();
}

// The thread that was to fire a timer goes into a task that never ends
// when the first timer falls due; the other thread sleeps with no deadline
// of its own, and must still be woken for the later timer, whether a task
// set it with post_at or with retry_at.
TEST(ForwardingPoolTest, ATimerFallsDueWhileTheThreadThatSetItsWaitIsStuckInATask)
{
    for (const bool by_retry : {false, true}) {
        SCOPED_TRACE(by_retry ? "retry_at" : "post_at");
        ForwardingPool pool(2);
        std::this_thread::sleep_for(150ms);
        std::mutex gate;
        std::unique_lock<std::mutex> closed_gate(gate);
        auto blocked = pool.make_lane();
        auto other = pool.make_lane();
        std::atomic<bool> served{false};
        const auto start = ForwardingPool::Clock::now();
        blocked->post_at(start + 20ms, [&] { std::lock_guard<std::mutex> wait(gate); });
        if (by_retry)
            other->post([&] { other->retry_at(start + 40ms, [&] { served = true; }); });
        else
            other->post_at(start + 40ms, [&] { served = true; });
        EXPECT_TRUE(eventually([&] { return served.load(); }));
        closed_gate.unlock();
    }
}

// A task that the pool drops may own the last reference to something that
// posts when it goes: it must not be destroyed under the pool's mutex.
struct PostsWhenDestroyed {
    std::shared_ptr<ForwardingPool::Lane> lane;
    std::atomic<bool> *destroyed;
    ~PostsWhenDestroyed()
    {
        lane->post([] {});
        *destroyed = true;
    }
};

TEST(ForwardingPoolTest, ADroppedTaskIsDestroyedWithoutThePoolsLock)
{
    const std::vector<std::string> ways{"posted to a closed lane", "timer of a lane gone"};
    for (const std::string &way : ways) {
        SCOPED_TRACE(way);
        // Left to leak if the pool deadlocks, so that the test fails
        // rather than hangs.
        auto *pool = new ForwardingPool(1);
        auto other = pool->make_lane();
        auto destroyed = std::make_shared<std::atomic<bool>>(false);
        std::thread([pool, other, destroyed, way] {
            auto owner = std::make_shared<PostsWhenDestroyed>();
            owner->lane = other;
            owner->destroyed = destroyed.get();
            auto lane = pool->make_lane();
            if (way == "posted to a closed lane") {
                lane->close();
                lane->post([owner = std::move(owner)] {});
            } else {
                lane->post_at(ForwardingPool::Clock::now() + 10ms, [owner = std::move(owner)] {});
                lane.reset();
            }
        }).detach();
        if (eventually([&] { return destroyed->load(); }, 2000ms))
            delete pool;
        else
            ADD_FAILURE() << "the pool deadlocked";
    }
}

TEST(ForwardingPoolTest, AClosedLaneRunsNothingMoreNorItsTimers)
{
    ForwardingPool pool(1);
    auto lane = pool.make_lane();
    std::atomic<int> runs{0};
    lane->post_at(ForwardingPool::Clock::now() + 20ms, [&] { ++runs; });
    lane->close();
    lane->post([&] { ++runs; });
    std::this_thread::sleep_for(60ms);
    EXPECT_EQ(runs, 0);
}

}  // namespace
