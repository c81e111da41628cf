#include "device/threads/forwarding_pool.h"

#include <algorithm>
#include <utility>

namespace Mensurex_ns {

ForwardingPool::ForwardingPool(unsigned thread_count, std::function<void()> on_thread_start,
                               std::function<void()> on_thread_end)
    : workers(thread_count == 0 ? 1 : thread_count), on_thread_start(std::move(on_thread_start)),
      on_thread_end(std::move(on_thread_end))
{
    for (std::size_t i = 0; i < workers.size(); ++i)
        threads.emplace_back([this, i] { run(workers[i]); });
}

ForwardingPool::~ForwardingPool()
{
    {
        std::lock_guard<std::mutex> hold(mutex);
        stopping = true;
        for (Worker &worker : workers)
            worker.wake.notify_one();
    }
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
    if (lane.queued || lane.suspended || lane.tasks.empty())
        return;
    const Clock::time_point now = Clock::now();
    lane.queued = true;
    lane.ready_since = now;
    ready.push_back(lane.shared_from_this());
    if (!someone_is_free(now) || now - ready.front()->ready_since >= stall)
        wake_one();
}

// Under the mutex. One thread serves lanes faster than several, which
// contend for the library's locks and wake each other up (measured: twenty
// lanes took three times the CPU time on four threads than on one). So a
// thread that sleeps is woken only when no thread is free. A thread is free
// when it is woken already, or awake outside a task: it looks at the ready
// lanes before it sleeps. A thread in a task it started less than `stall`
// ago counts only while another thread watches it: a task can last for ever
// (waiting for a busy device, say), and lanes posted meanwhile with nobody
// to notice would wait as long.
bool ForwardingPool::someone_is_free(Clock::time_point now) const
{
    bool in_a_fresh_task = false;
    bool watched = false;
    for (const Worker &worker : workers) {
        if (worker.woken || (worker.awake && !worker.in_task))
            return true;
        in_a_fresh_task = in_a_fresh_task || (worker.in_task && now - worker.since < stall);
        watched = watched || worker.watching;
    }
    return in_a_fresh_task && watched;
}

// Under the mutex: when another thread has been in its task for less than
// `stall`, the time at which it will have been for that long.
std::optional<ForwardingPool::Clock::time_point> ForwardingPool::fresh_task_of_another(const Worker &self,
                                                                                       Clock::time_point now) const
{
    std::optional<Clock::time_point> until;
    for (const Worker &worker : workers)
        if (&worker != &self && worker.in_task && now - worker.since < stall && (!until || worker.since + stall > *until))
            until = worker.since + stall;
    return until;
}

// Under the mutex: one more thread, if one sleeps that is not woken yet.
void ForwardingPool::wake_one()
{
    for (Worker &worker : workers) {
        if (!worker.awake && !worker.woken) {
            worker.woken = true;
            worker.wake.notify_one();
            return;
        }
    }
}

// Under the mutex.
bool ForwardingPool::someone_is_woken() const
{
    for (const Worker &worker : workers)
        if (worker.woken)
            return true;
    return false;
}

// Under the mutex: whether a thread asleep will be up by `when`.
bool ForwardingPool::a_sleeper_wakes_by(Clock::time_point when) const
{
    for (const Worker &worker : workers)
        if (!worker.awake && (worker.woken || worker.until <= when))
            return true;
    return false;
}

// Under the mutex: a timer earlier than all others needs a thread that
// sleeps to work out again how long it sleeps. Threads that are awake look
// at the timers before they sleep.
void ForwardingPool::wake_a_sleeper_for_the_timers()
{
    for (Worker &worker : workers) {
        if (!worker.awake) {
            worker.until = Clock::time_point::min();
            worker.wake.notify_one();
            return;
        }
    }
}

// Under the mutex. Takes `task` unless the lane refuses it; a refused
// task is left to the caller, to be destroyed once the mutex is released.
bool ForwardingPool::queue_task(Lane &lane, Task &task)
{
    if (lane.closed || stopping)
        return false;
    lane.tasks.push_back(std::move(task));
    make_ready(lane);
    return true;
}

// Under the mutex. Returns the tasks of timers that can no longer run (their
// lane gone or closed), for the caller to destroy without the mutex.
std::vector<ForwardingPool::Task> ForwardingPool::fire_due_timers(Clock::time_point now)
{
    std::vector<Task> dropped;
    while (!timers.empty() && timers.begin()->first <= now) {
        Timer timer = std::move(timers.begin()->second);
        timers.erase(timers.begin());
        const std::shared_ptr<Lane> lane = timer.lane.lock();
        if (!lane) {
            dropped.push_back(std::move(timer.task));
            continue;
        }
        if (timer.task) {
            if (!queue_task(*lane, timer.task))
                dropped.push_back(std::move(timer.task));
        } else {
            // The end of a retry's wait.
            lane->suspended = false;
            make_ready(*lane);
        }
    }
    return dropped;
}

// A thread takes a ready lane unless another is in a task it started less
// than `stall` ago: it then watches that one, and takes over if it is still
// in that task by then, or if the first lane in line has waited for that
// long. So lanes waiting behind a task that takes long, or behind more work
// than one thread keeps up with, are served by another thread within
// `stall`. While tasks keep starting (a
// stream of events), one thread stays on watch, waking every `stall`, rather
// than being woken for every task.
void ForwardingPool::run(Worker &self)
{
    if (on_thread_start)
        on_thread_start();
    std::unique_lock<std::mutex> hold(mutex);
    while (!stopping) {
        const Clock::time_point now = Clock::now();
        std::vector<Task> dropped = fire_due_timers(now);
        if (!dropped.empty()) {
            hold.unlock();
            dropped.clear();
            hold.lock();
            continue;
        }
        std::optional<Clock::time_point> watch;
        if (!ready.empty()) {
            // Served by another thread, unless the first lane in line has
            // waited for `stall` already: that one does not keep up.
            const Clock::time_point overdue = ready.front()->ready_since + stall;
            watch = fresh_task_of_another(self, now);
            if (!watch || now >= overdue) {
                serve_one(self, hold);
                continue;
            }
            watch = std::min(*watch, overdue);
        } else if (now - last_task_start < linger && !someone_watches(self)) {
            watch = now + stall;
        }
        std::optional<Clock::time_point> until = watch;
        if (!timers.empty() && (!until || timers.begin()->first < *until))
            until = timers.begin()->first;
        self.awake = false;
        self.watching = watch.has_value();
        self.until = until ? *until : Clock::time_point::max();
        if (until)
            self.wake.wait_until(hold, *until);
        else
            self.wake.wait(hold);
        self.awake = true;
        self.watching = false;
        self.woken = false;
    }
    hold.unlock();
    if (on_thread_end)
        on_thread_end();
}

// Runs the next task of the first ready lane, the mutex released meanwhile.
void ForwardingPool::serve_one(Worker &self, std::unique_lock<std::mutex> &hold)
{
    std::shared_ptr<Lane> lane = std::move(ready.front());
    ready.pop_front();
    if (lane->tasks.empty()) {
        // Closed while it waited in line.
        lane->queued = false;
        return;
    }
    Task task = std::move(lane->tasks.front());
    lane->tasks.pop_front();
    self.in_task = true;
    self.since = Clock::now();
    last_task_start = self.since;
    // Lanes left waiting behind this task get a watch.
    if (!ready.empty() && !someone_is_woken() && !someone_watches(self))
        wake_one();
    // This thread may be the one that was to fire the next timer.
    if (!timers.empty() && !a_sleeper_wakes_by(timers.begin()->first))
        wake_a_sleeper_for_the_timers();
    hold.unlock();
    task();
    task = nullptr;
    hold.lock();
    self.in_task = false;
    // Back to the end of the line: lanes are served in turn.
    lane->queued = false;
    make_ready(*lane);
}

// Under the mutex.
bool ForwardingPool::someone_watches(const Worker &self) const
{
    for (const Worker &worker : workers)
        if (&worker != &self && worker.watching)
            return true;
    return false;
}

void ForwardingPool::Lane::post(Task task)
{
    std::lock_guard<std::mutex> hold(pool.mutex);
    pool.queue_task(*this, task);
}

void ForwardingPool::Lane::post_at(Clock::time_point when, Task task)
{
    std::lock_guard<std::mutex> hold(pool.mutex);
    if (closed || pool.stopping)
        return;
    const bool earliest = pool.timers.empty() || when < pool.timers.begin()->first;
    pool.timers.emplace(when, Timer{weak_from_this(), std::move(task)});
    if (earliest)
        pool.wake_a_sleeper_for_the_timers();
}

void ForwardingPool::Lane::suspend()
{
    std::lock_guard<std::mutex> hold(pool.mutex);
    suspended = true;
}

void ForwardingPool::Lane::resume()
{
    std::lock_guard<std::mutex> hold(pool.mutex);
    suspended = false;
    pool.make_ready(*this);
}

void ForwardingPool::Lane::retry_at(Clock::time_point when, Task task)
{
    std::lock_guard<std::mutex> hold(pool.mutex);
    if (closed || pool.stopping)
        return;
    tasks.push_front(std::move(task));
    suspended = true;
    const bool earliest = pool.timers.empty() || when < pool.timers.begin()->first;
    pool.timers.emplace(when, Timer{weak_from_this(), Task{}});
    if (earliest)
        pool.wake_a_sleeper_for_the_timers();
}

void ForwardingPool::Lane::park(Task task)
{
    std::lock_guard<std::mutex> hold(pool.mutex);
    if (closed || pool.stopping)
        return;
    tasks.push_front(std::move(task));
    suspended = true;
}

bool ForwardingPool::Lane::take_turn()
{
    std::lock_guard<std::mutex> hold(pool.mutex);
    if (closed || pool.stopping || queued || suspended || !tasks.empty())
        return false;
    // Served: no pool thread takes the lane until the turn ends.
    queued = true;
    return true;
}

void ForwardingPool::Lane::end_turn()
{
    std::lock_guard<std::mutex> hold(pool.mutex);
    queued = false;
    pool.make_ready(*this);
}

void ForwardingPool::Lane::close()
{
    // Destroyed once the mutex is released: a task may own what takes it.
    std::list<Task> dropped;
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
