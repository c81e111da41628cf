// Keeps a device's Init apart from its requests, which no longer exclude
// one another.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>

namespace Mensurex_ns {

// What a thread gives up while it waits at the gate and takes back before
// it goes on: the device's monitor. A request inside the gate needs the
// monitor to finish, so nobody may wait at the gate holding it.
class HeldWhileWaiting {
public:
    virtual ~HeldWhileWaiting() = default;
    virtual void let_go() = 0;
    virtual void take_back() = 0;
};

// Waits on `changed` until `ready()` holds, with `held` given up meanwhile
// and the lock released while `held` is taken back; returns with the lock
// held and `ready()` true, which `held` then also holds.
template <typename Ready>
void wait_letting_go(std::unique_lock<std::mutex> &lock, std::condition_variable &changed, HeldWhileWaiting &held,
                     Ready ready)
{
    while (!ready()) {
        lock.unlock();
        held.let_go();
        lock.lock();
        changed.wait(lock, ready);
        lock.unlock();
        // Another thread may change what `ready` looks at before this one
        // holds `held` again: looked at once more, holding both.
        held.take_back();
        lock.lock();
    }
}

// A reader/writer gate: requests (reads and writes of Value) pass through
// it together, an Init alone. An Init that comes waits until the requests
// inside have left and keeps new ones out meanwhile, so that no request
// ever uses a proxy or an expression that an Init replaces, and a stream
// of requests cannot hold an Init off for ever.
//
// Lock rule: the mutex guards every member; it is held only to look at or
// change them, never while the device's monitor is taken or a remote is
// asked. A thread waits at the gate only after letting go of the monitor
// (HeldWhileWaiting), and takes the monitor back with the mutex released:
// the gate comes before the monitor in the lock order.
class RequestGate {
public:
    // A request enters: at once unless an Init is under way or waiting.
    void enter(HeldWhileWaiting &held);
    void leave();

    // An Init closes the gate: it waits until no request is inside, and
    // holds the gate until reopen(). Closing again from the thread that
    // closed it changes nothing (Tango's Init runs delete_device, which
    // init_device runs again).
    void close(HeldWhileWaiting &held);
    void reopen();

    std::size_t requests_inside() const;
    // Closed by an Init (or the first initialisation, at construction)
    // until it ends.
    bool closed_for_init() const;

private:
    bool request_may_enter() const { return !closed && inits_waiting == 0; }

    mutable std::mutex mutex;
    std::condition_variable changed;
    std::size_t inside = 0;
    std::size_t inits_waiting = 0;
    bool closed = false;
    std::thread::id closed_by;
};

// A request's passage through the gate, for the scope of the request.
class GatePassage {
public:
    GatePassage(RequestGate &gate, HeldWhileWaiting &held) : gate(gate) { gate.enter(held); }
    ~GatePassage() { gate.leave(); }
    GatePassage(const GatePassage &) = delete;
    GatePassage &operator=(const GatePassage &) = delete;

private:
    RequestGate &gate;
};

}  // namespace Mensurex_ns
