// A fixed set of threads that serves any number of lanes of work.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace Mensurex_ns {

// The work of one lane runs in the order it was posted, one item at a time,
// on whichever of the pool's threads is free, or on a thread outside the
// pool that takes the lane's turn (take_turn): lanes are served in turn, so a
// lane with a long queue delays the others by one item at most, and the
// number of threads never depends on the number of lanes. Work goes to one
// thread while it keeps up; the others take over lanes when it is stuck in
// one task (see someone_is_free).
//
// Lock rule: the pool's one mutex guards every lane's queue and flags, the
// ready lanes, the timers and what each thread is doing. Tasks run without
// it, so a task may post to any lane, its own included; nothing here waits
// while holding it, and no task is destroyed under it (a task may own what
// posts to or closes a lane when it goes).
class ForwardingPool {
public:
    using Clock = std::chrono::steady_clock;
    using Task = std::function<void()>;
    class Lane;

    // `on_thread_start` and `on_thread_end` run on each thread, first and
    // last (e.g. to give it the identity a library needs).
    explicit ForwardingPool(unsigned thread_count, std::function<void()> on_thread_start = {},
                            std::function<void()> on_thread_end = {});
    // Lets the tasks that are running finish, drops the others, joins.
    ~ForwardingPool();
    ForwardingPool(const ForwardingPool &) = delete;
    ForwardingPool &operator=(const ForwardingPool &) = delete;

    std::shared_ptr<Lane> make_lane();
    std::size_t thread_count() const { return threads.size(); }

private:
    // What a thread is doing, for the choice of waking another.
    // Each thread has its own condition variable, so that the pool knows
    // which thread it woke: a shared one with a count of wake-ups on their
    // way drifted when a thread was woken twice before it got the mutex, and
    // a count left too high kept every thread asleep while work waited.
    struct Worker {
        std::condition_variable wake;
        bool awake = true;
        // Woken, and not up yet.
        bool woken = false;
        // Asleep until another thread's task has lasted `stall`.
        bool watching = false;
        bool in_task = false;
        Clock::time_point since{};
        // While asleep: when its wait ends by itself.
        Clock::time_point until = Clock::time_point::max();
    };
    static constexpr std::chrono::milliseconds stall{5};
    static constexpr std::chrono::milliseconds linger{100};

    struct Timer {
        std::weak_ptr<Lane> lane;
        Task task;
    };

    void run(Worker &self);
    bool someone_is_free(Clock::time_point now) const;
    bool someone_watches(const Worker &self) const;
    std::optional<Clock::time_point> fresh_task_of_another(const Worker &self, Clock::time_point now) const;
    void wake_one();
    void wake_a_sleeper_for_the_timers();
    bool someone_is_woken() const;
    bool a_sleeper_wakes_by(Clock::time_point when) const;
    void serve_one(Worker &self, std::unique_lock<std::mutex> &hold);
    bool queue_task(Lane &lane, Task &task);
    void make_ready(Lane &lane);
    std::vector<Task> fire_due_timers(Clock::time_point now);

    std::mutex mutex;
    std::deque<std::shared_ptr<Lane>> ready;
    std::multimap<Clock::time_point, Timer> timers;
    bool stopping = false;
    std::vector<Worker> workers;
    Clock::time_point last_task_start{};
    std::vector<std::thread> threads;
    std::function<void()> on_thread_start;
    std::function<void()> on_thread_end;
};

class ForwardingPool::Lane : public std::enable_shared_from_this<Lane> {
public:
    explicit Lane(ForwardingPool &pool) : pool(pool) {}

    void post(Task task);
    // Posts `task` at `when`, unless the lane is closed by then.
    void post_at(Clock::time_point when, Task task);
    // Drops the tasks waiting and refuses new ones; a task that is running
    // finishes. Does not wait for it.
    void close();
    // From a task of the lane: its later tasks wait, in order, until
    // resume() (from any thread), while the task's work goes on elsewhere.
    void suspend();
    void resume();
    // From a task of the lane: `task` becomes the lane's next task, run no
    // sooner than `when`; the lane's later tasks wait behind it.
    void retry_at(Clock::time_point when, Task task);
    // From a task of the lane: `task` becomes the lane's next task, run
    // once resume() is called; the lane's later tasks wait behind it.
    void park(Task task);

    // From a thread outside the pool: takes the lane's turn when nothing of
    // it waits or runs, and the caller runs the lane's next task itself, as a
    // pool thread would, then calls end_turn(); tasks posted meanwhile wait
    // behind it. False, with nothing taken, otherwise: the work is posted.
    // Running an event where it arrives spares the hand-off to a pool thread
    // (a wake-up and a switch per event, most of the forwarding's cost).
    bool take_turn();
    void end_turn();

private:
    friend class ForwardingPool;
    ForwardingPool &pool;
    // A list, not a deque: a lane holds a task or two at a time and is idle
    // most of the time, and a deque keeps a 512-byte block (and its map)
    // for good, per lane, that is per forwarding device; a list holds
    // nothing while it is empty.
    std::list<Task> tasks;
    // In the ready list or being served: one thread at a time serves a lane.
    bool queued = false;
    bool suspended = false;
    Clock::time_point ready_since{};
    bool closed = false;
};

}  // namespace Mensurex_ns
