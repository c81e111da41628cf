#include "device/forwarding_pool.h"

#include <utility>

namespace Mensurex_ns {

ForwardingPool::ForwardingPool(unsigned thread_count, std::function<void()> on_thread_start,
                               std::function<void()> on_thread_end)
    : on_thread_start(std::move(on_thread_start)), on_thread_end(std::move(on_thread_end))
{
    for (unsigned i = 0; i < (thread_count == 0 ? 1 : thread_count); ++i)
        threads.emplace_back([this] { run(); });
}

ForwardingPool::~ForwardingPool()
{
    {
        std::lock_guard<std::mutex> hold(mutex);
        stopping = true;
    }
    wake.notify_all();
    for (std::thread &thread : threads)
        thread.join();
}

std::shared_ptr<ForwardingPool::Lane> ForwardingPool::make_lane()
{
    return std::make_shared<Lane>(*this);
}

// Under the mutex.
void ForwardingPool::make_ready(Lane &lane)
{
    if (lane.queued || lane.tasks.empty())
        return;
    lane.queued = true;
    ready.push_back(lane.shared_from_this());
    wake.notify_one();
}

// Under the mutex.
void ForwardingPool::queue_task(Lane &lane, Task task)
{
    if (lane.closed || stopping)
        return;
    lane.tasks.push_back(std::move(task));
    make_ready(lane);
}

// Under the mutex.
void ForwardingPool::fire_due_timers(Clock::time_point now)
{
    while (!timers.empty() && timers.begin()->first <= now) {
        Timer timer = std::move(timers.begin()->second);
        timers.erase(timers.begin());
        if (const std::shared_ptr<Lane> lane = timer.lane.lock())
            queue_task(*lane, std::move(timer.task));
    }
}

void ForwardingPool::run()
{
    if (on_thread_start)
        on_thread_start();
    std::unique_lock<std::mutex> hold(mutex);
    while (!stopping) {
        fire_due_timers(Clock::now());
        if (ready.empty()) {
            if (timers.empty())
                wake.wait(hold);
            else
                wake.wait_until(hold, timers.begin()->first);
            continue;
        }
        std::shared_ptr<Lane> lane = std::move(ready.front());
        ready.pop_front();
        if (lane->tasks.empty()) {
            // Closed while it waited in line.
            lane->queued = false;
            continue;
        }
        Task task = std::move(lane->tasks.front());
        lane->tasks.pop_front();
        hold.unlock();
        task();
        task = nullptr;
        hold.lock();
        // Back to the end of the line: lanes are served in turn.
        lane->queued = false;
        make_ready(*lane);
    }
    hold.unlock();
    if (on_thread_end)
        on_thread_end();
}

void ForwardingPool::Lane::post(Task task)
{
    std::lock_guard<std::mutex> hold(pool.mutex);
    pool.queue_task(*this, std::move(task));
}

void ForwardingPool::Lane::post_at(Clock::time_point when, Task task)
{
    std::lock_guard<std::mutex> hold(pool.mutex);
    if (closed || pool.stopping)
        return;
    const bool earliest = pool.timers.empty() || when < pool.timers.begin()->first;
    pool.timers.emplace(when, Timer{weak_from_this(), std::move(task)});
    if (earliest)
        pool.wake.notify_one();
}

void ForwardingPool::Lane::close()
{
    // Destroyed once the mutex is released: a task may own what takes it.
    std::deque<Task> dropped;
    std::vector<Task> dropped_timers;
    {
        std::lock_guard<std::mutex> hold(pool.mutex);
        closed = true;
        dropped.swap(tasks);
        for (auto it = pool.timers.begin(); it != pool.timers.end();) {
            if (it->second.lane.lock().get() == this) {
                dropped_timers.push_back(std::move(it->second.task));
                it = pool.timers.erase(it);
            } else {
                ++it;
            }
        }
    }
}

}  // namespace Mensurex_ns
