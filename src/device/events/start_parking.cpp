#include "device/events/start_parking.h"

#include <utility>

namespace Mensurex_ns {

void StartParking::park(const std::shared_ptr<ForwardingPool::Lane> &lane, ForwardingPool::Task task)
{
    const ForwardingPool::Clock::time_point now = ForwardingPool::Clock::now();
    bool scout = false;
    {
        std::lock_guard<std::mutex> hold(mutex);
        // The scout's own retry comes once its time is up, and scouts again;
        // so does any lane once a scout has gone (its device deleted).
        if (now >= scout_until) {
            scout_until = now + scout_delay;
            scout = true;
        } else {
            parked.push_back(lane);
            any_parked = true;
        }
    }
    if (scout)
        lane->retry_at(now + scout_delay, std::move(task));
    else
        lane->park(std::move(task));
}

void StartParking::over()
{
    if (!any_parked)
        return;
    std::vector<std::weak_ptr<ForwardingPool::Lane>> resumed;
    {
        std::lock_guard<std::mutex> hold(mutex);
        resumed.swap(parked);
        any_parked = false;
    }
    for (const std::weak_ptr<ForwardingPool::Lane> &weak : resumed)
        if (const std::shared_ptr<ForwardingPool::Lane> lane = weak.lock())
            lane->resume();
}

}  // namespace Mensurex_ns
