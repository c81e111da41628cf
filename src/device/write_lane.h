// When a write of Value may go to the remote: the writes of one client one
// at a time, those of different clients side by side while the remote
// answers well within the bound.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "device/request_gate.h"

namespace Mensurex_ns {

// Each write draws a ticket under the monitor: the order in which the
// device took it. A write goes to the remote ("in flight") only when
// - no write of its own client is in flight or waiting before it, so that a
//   client's writes reach the remote one at a time, in the device's order;
// - and, when writes of other clients are in flight, the remote answers
//   well within the bound of a call (library_call_timeout, a third of
//   Remote_timeout): the last write took at most a quarter of it, none in
//   flight has been there longer, and fewer than MOST_SIDE_BY_SIDE are in
//   flight. A
//   remote serialises its own writes, so a write sent beside others waits
//   at the remote behind them, on its own bound: sent side by side to a
//   remote whose writes took 1.5 s, with Remote_timeout 5 s, the next write
//   timed out after 1.67 s, where waiting for its turn here it was
//   answered. The first write, before any was measured, goes alone.
// A write that may not go waits, in ticket order: a write of another client
// never overtakes an older one that waits only for room.
//
// Sent side by side without these limits, the writes of 8 clients
// (processes of their own) went 2.5 times as fast as one at a time in a
// quick benchmark; with them, 20,000 to 21,500 a second against 18,700 one
// at a time, on a loaded machine (doc/design.md has the figures).
//
// A write that leaves hands the turn to the waiting writes that may go now
// and wakes only them: a wake-up of every waiting write at each turn cost
// 32 clients two thirds of their writes.
//
// Lock rule: the mutex guards every member; it is held only to look at or
// change them and while a turn is signalled, never while the monitor is
// taken or a remote is asked. A write waits for its turn with the monitor
// let go (HeldWhileWaiting) and takes it back with the mutex released; the
// lane is entered after the request gate and before the monitor.
class WriteLane {
public:
    using Clock = std::chrono::steady_clock;
    // In alternating quick benchmarks on a loaded machine, 8 clients wrote
    // 23,500 and 26,100 times a second with 16, 18,200 and 13,300 with 4;
    // 32 clients about as many with either (10,400 to 14,800).
    static constexpr std::size_t MOST_SIDE_BY_SIDE = 16;

    // Waits for the turn of a write of `client` (requesting_client: equal
    // for the writes of one client) whose remote call is bounded by
    // `bound`; returns its ticket, for leave().
    std::uint64_t enter(std::uint64_t client, Clock::duration bound, HeldWhileWaiting &held);
    void leave(std::uint64_t ticket);

    // What the lane holds now, for the tests.
    std::size_t in_flight_now() const;
    std::size_t waiting_now() const;

private:
    struct InFlight {
        std::uint64_t ticket;
        std::uint64_t client;
        Clock::time_point since;
    };
    struct Waiting {
        std::uint64_t ticket;
        std::uint64_t client;
        Clock::duration bound;
        std::condition_variable turn;
        bool granted = false;
    };

    bool client_busy(std::uint64_t client) const;
    bool may_go(std::uint64_t client, Clock::duration bound, Clock::time_point now) const;
    bool room_beside(Clock::duration bound, Clock::time_point now) const;
    void hand_turns(Clock::time_point now);

    mutable std::mutex mutex;
    std::uint64_t next_ticket = 0;
    // Small vectors rather than maps: at most MOST_SIDE_BY_SIDE in flight and
    // a write per client waiting, and no allocation per write once grown.
    std::vector<InFlight> in_flight;
    // In ticket order; each lives on its write's stack and is removed, under
    // the mutex, by the write that hands it the turn.
    std::vector<Waiting *> waiting;
    bool measured = false;
    Clock::duration last_round_trip{};
};

// A write's turn in the lane, for the scope of the write.
class WriteTurn {
public:
    WriteTurn(WriteLane &lane, std::uint64_t client, WriteLane::Clock::duration bound, HeldWhileWaiting &held)
        : lane(lane), ticket(lane.enter(client, bound, held))
    {
    }
    ~WriteTurn() { lane.leave(ticket); }
    WriteTurn(const WriteTurn &) = delete;
    WriteTurn &operator=(const WriteTurn &) = delete;

private:
    WriteLane &lane;
    std::uint64_t ticket;
};

}  // namespace Mensurex_ns
