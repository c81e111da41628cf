// WaitingThreads::wait_until_idle, which the server's end relies on to let
// the remote calls still running leave the ORB before it is destroyed.
#include "device/threads/waiting_threads.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

namespace Mensurex_ns {
namespace {

using std::chrono::milliseconds;

TEST(WaitingThreadsIdle, IdleAtOnceWithNoTaskAndAfterEveryTaskEnded)
{
    WaitingThreads threads;
    EXPECT_TRUE(threads.wait_until_idle(milliseconds(0)));
    std::promise<void> done;
    threads.run([&] { done.set_value(); });
    done.get_future().wait();
    EXPECT_TRUE(threads.wait_until_idle(milliseconds(10000)));
    EXPECT_EQ(threads.thread_count(), 1u);  // idle, lingering
}

TEST(WaitingThreadsIdle, NotIdleWhileOneOfSeveralTasksStillRuns)
{
    WaitingThreads threads;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> quick;
    threads.run([released] { released.wait(); });
    threads.run([&] { quick.set_value(); });
    quick.get_future().wait();
    EXPECT_FALSE(threads.wait_until_idle(milliseconds(50)));
    release.set_value();
    EXPECT_TRUE(threads.wait_until_idle(milliseconds(10000)));
}

}  // namespace
}  // namespace Mensurex_ns
