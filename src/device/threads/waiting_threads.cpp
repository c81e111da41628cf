#include "device/threads/waiting_threads.h"

#include <thread>
#include <utility>

namespace Mensurex_ns {

WaitingThreads::WaitingThreads(std::function<void()> on_thread_start, std::function<void()> on_thread_end,
                                     std::chrono::milliseconds linger)
    : on_thread_start(std::move(on_thread_start)), on_thread_end(std::move(on_thread_end)), linger(linger)
{
}

WaitingThreads::~WaitingThreads()
{
    std::unique_lock<std::mutex> lock(mutex);
    stopping = true;
    tasks.clear();
    work.notify_all();
    ended.wait(lock, [&] { return threads == 0; });
}

void WaitingThreads::run(Task task)
{
    std::lock_guard<std::mutex> lock(mutex);
    tasks.push_back(std::move(task));
    // Each queued task needs an idle thread of its own: one that is busy
    // may stay in its call for as long as the library lets it.
    if (idle >= tasks.size()) {
        work.notify_one();
        return;
    }
    ++threads;
    try {
        std::thread([this] { serve(); }).detach();
    } catch (...) {
        // No thread could be made (the process or the machine is out of
        // them): nothing is left queued or counted that no thread serves,
        // or the destructor would wait for it for ever.
        --threads;
        tasks.pop_back();
        throw;
    }
}

std::size_t WaitingThreads::thread_count() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return threads;
}

bool WaitingThreads::wait_until_idle(std::chrono::milliseconds bound)
{
    std::unique_lock<std::mutex> lock(mutex);
    return ended.wait_for(lock, bound, [&] { return tasks.empty() && idle == threads; });
}

void WaitingThreads::serve()
{
    if (on_thread_start)
        on_thread_start();
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        if (tasks.empty() && !stopping) {
            ++idle;
            ended.notify_all();
            const bool woken = work.wait_for(lock, linger, [&] { return !tasks.empty() || stopping; });
            --idle;
            if (!woken)
                break;
        }
        if (tasks.empty())
            break;
        Task task = std::move(tasks.front());
        tasks.pop_front();
        lock.unlock();
        task();
        task = nullptr;
        lock.lock();
    }
    lock.unlock();
    if (on_thread_end)
        on_thread_end();
    lock.lock();
    --threads;
    ended.notify_all();
}

}  // namespace Mensurex_ns
