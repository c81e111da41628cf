// Taking a device's monitor without waiting: refused at once while another
// thread holds it, taken when it is free or held by the caller, and given
// back so that a waiting get_monitor() goes on.
#include "device/monitor_try.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "eventually.h"

namespace {

using namespace std::chrono_literals;
using Mensurex_ns::test::eventually;
using Mensurex_ns::try_get_monitor;

// Runs `body` on an omni_thread of its own, as the library's threads are.
class OmniRun : public omni_thread {
public:
    explicit OmniRun(std::function<void()> body) : body(std::move(body)) { start_undetached(); }
    void finish()
    {
        void *ignored = nullptr;
        join(&ignored);
    }

private:
    void *run_undetached(void *) override
    {
        body();
        return nullptr;
    }
    std::function<void()> body;
};

TEST(MonitorTryTest, RefusedAtOnceWhileAnotherThreadHoldsItAndTakenOnceFree)
{
    Tango::TangoMonitor monitor("device");
    monitor.timeout(5000);
    std::atomic<bool> held{false};
    std::atomic<bool> let_go{false};
    OmniRun *holder = new OmniRun([&] {
        monitor.get_monitor();
        held = true;
        while (!let_go)
            omni_thread::sleep(0, 1000000);
        monitor.rel_monitor();
    });
    ASSERT_TRUE(eventually([&] { return held.load(); }));

    std::atomic<int> outcome{-1};
    std::atomic<long> took_ms{0};
    OmniRun *trier = new OmniRun([&] {
        const auto start = std::chrono::steady_clock::now();
        outcome = try_get_monitor(monitor) ? 1 : 0;
        took_ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
                      .count();
        if (outcome == 1)
            monitor.rel_monitor();
    });
    trier->finish();
    EXPECT_EQ(outcome.load(), 0) << "taken while another thread held it";
    EXPECT_LT(took_ms.load(), 1000) << "waited for the holder";
    EXPECT_EQ(monitor.get_locking_ctr(), 1);

    let_go = true;
    holder->finish();
    ASSERT_EQ(monitor.get_locking_ctr(), 0);

    // Free: taken, also again by the thread that holds it, and given back
    // so that a thread waiting in get_monitor() goes on.
    std::atomic<bool> waiter_got_it{false};
    std::atomic<bool> tried_twice{false};
    OmniRun *taker = new OmniRun([&] {
        ASSERT_TRUE(try_get_monitor(monitor));
        ASSERT_TRUE(try_get_monitor(monitor)) << "refused to the thread that holds it";
        tried_twice = true;
        omni_thread::sleep(0, 50000000);
        EXPECT_FALSE(waiter_got_it.load()) << "another thread got in while it was held";
        monitor.rel_monitor();
        monitor.rel_monitor();
    });
    OmniRun *waiter = new OmniRun([&] {
        while (!tried_twice)
            omni_thread::sleep(0, 1000000);
        monitor.get_monitor();
        waiter_got_it = true;
        monitor.rel_monitor();
    });
    taker->finish();
    waiter->finish();
    EXPECT_TRUE(waiter_got_it.load());
    EXPECT_EQ(monitor.get_locking_ctr(), 0);
}

// The monitor tells its holders apart by their omni_thread: a thread without
// one could pass for another such thread, so it is refused.
TEST(MonitorTryTest, AThreadThatIsNoOmniThreadIsRefused)
{
    Tango::TangoMonitor monitor("device");
    std::thread([&] {
        ASSERT_EQ(omni_thread::self(), nullptr);
        EXPECT_FALSE(try_get_monitor(monitor));
    }).join();
    EXPECT_EQ(monitor.get_locking_ctr(), 0);
}

}  // namespace
