// The lanes whose device the server's start holds, parked until it is over.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

#include "device/threads/forwarding_pool.h"

namespace Mensurex_ns {

// A starting server holds every device until it has built them all; the
// lanes of thousands of devices retrying at the pace of a busy device kept
// the forwarding threads spinning through the start. So one lane at a time
// (the scout) looks again every `scout_delay`, and the others are parked
// until a device is held once the start is over: then every lane resumes, in
// its own order.
//
// Lock rule: the mutex guards `parked` and `scout_until`; a leaf, taken
// under no other lock of ours and holding none (the pool's mutex is taken
// by the lanes after it is released).
class StartParking {
public:
    static constexpr std::chrono::milliseconds scout_delay{20};

    // From a task of `lane`, whose device the start holds: `task` becomes
    // the lane's next task, parked, or retried after `scout_delay` when no
    // other lane scouts.
    void park(const std::shared_ptr<ForwardingPool::Lane> &lane, ForwardingPool::Task task);
    // A device was held: every parked lane resumes.
    void over();
    // Whether a lane waits for over(): asked first, it spares every event of
    // a started server the question whether the start still holds it.
    bool has_parked() const { return any_parked; }

private:
    std::mutex mutex;
    std::vector<std::weak_ptr<ForwardingPool::Lane>> parked;
    ForwardingPool::Clock::time_point scout_until{};
    std::atomic<bool> any_parked{false};
};

}  // namespace Mensurex_ns
