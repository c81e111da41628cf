#include "device/write_lane.h"

namespace Mensurex_ns {

void WriteLane::enter(HeldWhileWaiting &held)
{
    std::unique_lock<std::mutex> lock(mutex);
    const std::uint64_t ticket = next_ticket++;
    if (serving == ticket)
        return;
    std::condition_variable turn;
    waiting[ticket] = &turn;
    wait_letting_go(lock, turn, held, [this, ticket] { return serving == ticket; });
    waiting.erase(ticket);
}

// Signalled under the mutex: the next write removes its condition, which
// lives on its stack, only once it holds the mutex again.
void WriteLane::leave()
{
    std::lock_guard<std::mutex> lock(mutex);
    ++serving;
    const auto next = waiting.find(serving);
    if (next != waiting.end())
        next->second->notify_one();
}

}  // namespace Mensurex_ns
