// WaitingThreads::wait_until_idle, which the server's end relies on to let
// the remote calls still running leave the ORB before it is destroyed.
#include "device/threads/waiting_threads.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <system_error>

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

// In a process out of threads (here: an unprivileged user allowed no more
// processes), run() fails and leaves nothing counted or queued, so the
// destructor, which waits for every thread counted, returns: it waited for
// ever on a loaded machine that refused a thread. Exits 0 when so; killed
// after 10 s when the destructor hangs.
[[noreturn]] void run_without_a_thread_to_be_had()
{
    alarm(10);
    const rlimit none_more{1, 1};
    if (setgid(65534) != 0 || setuid(65534) != 0 || setrlimit(RLIMIT_NPROC, &none_more) != 0)
        std::_Exit(3);
    bool refused = false;
    {
        WaitingThreads threads;
        try {
            threads.run([] {});
        } catch (const std::system_error &) {
            refused = true;
        }
        if (threads.thread_count() != 0)
            std::_Exit(4);
    }
    std::_Exit(refused ? 0 : 5);
}

TEST(WaitingThreadsDeathTest, ANoThreadToBeHadIsTheCallersFailureAndLeavesNothingWaitedFor)
{
    EXPECT_EXIT(run_without_a_thread_to_be_had(), testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace Mensurex_ns
