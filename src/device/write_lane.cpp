#include "device/write_lane.h"

#include <algorithm>

namespace Mensurex_ns {

std::uint64_t WriteLane::enter(std::uint64_t client, Clock::duration bound, HeldWhileWaiting &held)
{
    std::unique_lock<std::mutex> lock(mutex);
    const std::uint64_t ticket = next_ticket++;
    const Clock::time_point now = Clock::now();
    if (waiting.empty() && may_go(client, bound, now)) {
        in_flight.push_back({ticket, client, now});
        return ticket;
    }
    Waiting me{ticket, client, bound, {}, false};
    waiting.push_back(&me);
    hand_turns(now);
    wait_letting_go(lock, me.turn, held, [&me] { return me.granted; });
    return ticket;
}

void WriteLane::leave(std::uint64_t ticket)
{
    std::lock_guard<std::mutex> lock(mutex);
    const Clock::time_point now = Clock::now();
    const auto done =
        std::find_if(in_flight.begin(), in_flight.end(), [ticket](const InFlight &f) { return f.ticket == ticket; });
    if (done != in_flight.end()) {
        last_round_trip = now - done->since;
        measured = true;
        in_flight.erase(done);
    }
    hand_turns(now);
}

std::size_t WriteLane::in_flight_now() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return in_flight.size();
}

std::size_t WriteLane::waiting_now() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return waiting.size();
}

bool WriteLane::client_busy(std::uint64_t client) const
{
    return std::any_of(in_flight.begin(), in_flight.end(), [client](const InFlight &f) { return f.client == client; });
}

bool WriteLane::may_go(std::uint64_t client, Clock::duration bound, Clock::time_point now) const
{
    return !client_busy(client) && (in_flight.empty() || room_beside(bound, now));
}

// A write in flight for longer than the quarter is as telling as a slow one
// that ended: a remote that has just stopped answering stops the overlap at
// once, not after its first time-out.
bool WriteLane::room_beside(Clock::duration bound, Clock::time_point now) const
{
    if (!measured || in_flight.size() >= MOST_SIDE_BY_SIDE)
        return false;
    const Clock::duration quick = bound / 4;
    if (last_round_trip > quick)
        return false;
    return std::none_of(in_flight.begin(), in_flight.end(),
                        [now, quick](const InFlight &f) { return now - f.since > quick; });
}

// In ticket order: a write whose client has a write in flight is passed
// over, and the first that finds no room stops the round (no younger write
// takes the room it waits for). So a write is never handed its turn while an
// older one of its client waits: that one is either in flight by then, or
// stopped the round. Signalled under the mutex: a write removes nothing of
// its own before it holds the mutex again.
void WriteLane::hand_turns(Clock::time_point now)
{
    for (auto it = waiting.begin(); it != waiting.end();) {
        Waiting &next = **it;
        if (client_busy(next.client)) {
            ++it;
            continue;
        }
        if (!may_go(next.client, next.bound, now))
            return;
        in_flight.push_back({next.ticket, next.client, now});
        next.granted = true;
        next.turn.notify_one();
        it = waiting.erase(it);
    }
}

}  // namespace Mensurex_ns
