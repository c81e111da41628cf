// Threads for work that may wait for as long as the library lets it, so
// that nobody else waits with it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace Mensurex_ns {

// Runs each task on a thread of its own: an idle one when there is one,
// otherwise a new one, so that a task stuck in a call the library does not
// bound (a database that answers late while the library reconnects to a
// device, a device monitor held by a long request) never delays another. A
// thread with nothing to do for `linger` ends: after an outage the threads
// it took go away by themselves.
//
// Lock rule: the one mutex guards the queue and the counts of threads;
// tasks run without it, and nothing waits while holding it, except the idle
// threads on their condition and wait_until_idle on its.
class WaitingThreads {
public:
    using Task = std::function<void()>;

    // `on_thread_start` and `on_thread_end` run on each thread, first and
    // last (e.g. to give it the identity a library needs).
    explicit WaitingThreads(std::function<void()> on_thread_start = {}, std::function<void()> on_thread_end = {},
                               std::chrono::milliseconds linger = std::chrono::seconds(10));
    // Waits for the threads to end; a task that is running finishes first.
    ~WaitingThreads();
    WaitingThreads(const WaitingThreads &) = delete;
    WaitingThreads &operator=(const WaitingThreads &) = delete;

    // Throws std::system_error, with nothing queued, when no thread can be
    // made for the task.
    void run(Task task);

    // The threads that exist now, busy or idle.
    std::size_t thread_count() const;

    // Waits, for at most `bound`, until no task runs or waits; true when
    // none does. The server's end calls it before the library destroys the
    // ORB: a call still in the ORB then crashed the process.
    bool wait_until_idle(std::chrono::milliseconds bound);

private:
    void serve();

    std::function<void()> on_thread_start;
    std::function<void()> on_thread_end;
    const std::chrono::milliseconds linger;
    mutable std::mutex mutex;
    std::condition_variable work;
    std::condition_variable ended;  // a thread ended or went idle
    std::deque<Task> tasks;
    std::size_t threads = 0;
    std::size_t idle = 0;
    bool stopping = false;
};

}  // namespace Mensurex_ns
