#include "device/request_gate.h"

namespace Mensurex_ns {

void RequestGate::enter(HeldWhileWaiting &held)
{
    std::unique_lock<std::mutex> lock(mutex);
    wait_letting_go(lock, changed, held, [this] { return request_may_enter(); });
    ++inside;
}

void RequestGate::leave()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        --inside;
    }
    changed.notify_all();
}

void RequestGate::close(HeldWhileWaiting &held)
{
    std::unique_lock<std::mutex> lock(mutex);
    if (closed && closed_by == std::this_thread::get_id())
        return;
    ++inits_waiting;
    wait_letting_go(lock, changed, held, [this] { return !closed && inside == 0; });
    --inits_waiting;
    closed = true;
    closed_by = std::this_thread::get_id();
}

void RequestGate::reopen()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!closed || closed_by != std::this_thread::get_id())
            return;
        closed = false;
        closed_by = std::thread::id();
    }
    changed.notify_all();
}

bool RequestGate::closed_for_init() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return closed;
}

std::size_t RequestGate::requests_inside() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return inside;
}

}  // namespace Mensurex_ns
