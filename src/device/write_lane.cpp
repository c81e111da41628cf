#include "device/write_lane.h"

namespace Mensurex_ns {

void WriteLane::enter(HeldWhileWaiting &held)
{
    std::unique_lock<std::mutex> lock(mutex);
    const std::uint64_t ticket = next_ticket++;
    wait_letting_go(lock, turn, held, [this, ticket] { return serving == ticket; });
}

void WriteLane::leave()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        ++serving;
    }
    turn.notify_all();
}

}  // namespace Mensurex_ns
