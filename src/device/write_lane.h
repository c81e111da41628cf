// The writes of one device reach its remote one at a time.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>

#include "device/request_gate.h"

namespace Mensurex_ns {

// Writes of Value go through the lane one at a time, in the order in which
// the device took them (a ticket drawn under the monitor), while reads pass
// beside them. A remote serialises its own writes: sent side by side, a
// write waited at the remote behind the others, and that wait counted
// against its own bound (a write of 1.5 s behind one of a lost client timed
// out after 1.67 s, where waiting for its turn here it was answered).
//
// Each waiting write has a condition of its own, and a write that leaves
// wakes only the next one: a wake-up of every waiting write at each turn
// cost 32 clients of one device two thirds of their writes.
//
// Lock rule: the mutex guards the counters and the waiting writes; it is
// held only to look at or change them, and while a turn is signalled. A write waits for its turn with the monitor let go
// (HeldWhileWaiting); it is taken after the request gate and before the
// monitor.
class WriteLane {
public:
    void enter(HeldWhileWaiting &held);
    void leave();

private:
    std::mutex mutex;
    std::uint64_t next_ticket = 0;
    std::uint64_t serving = 0;
    // The waiting writes' conditions, by ticket.
    std::map<std::uint64_t, std::condition_variable *> waiting;
};

// A write's turn in the lane, for the scope of the write.
class WriteTurn {
public:
    WriteTurn(WriteLane &lane, HeldWhileWaiting &held) : lane(lane) { lane.enter(held); }
    ~WriteTurn() { lane.leave(); }
    WriteTurn(const WriteTurn &) = delete;
    WriteTurn &operator=(const WriteTurn &) = delete;

private:
    WriteLane &lane;
};

}  // namespace Mensurex_ns
