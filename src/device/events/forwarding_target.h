// What the forwarding of remote events asks of a device.
#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include "device/events/remote_event.h"
#include "device/remote/remote_reading.h"

namespace Mensurex_ns {

// The device side of forwarding. Every call but try_hold is made while
// holding what try_hold returned (the device's monitor), so a device sees
// the calls one at a time, and beside none of its own requests but the
// reads and writes in their remote round trips, which touch nothing of the
// device meanwhile.
class ForwardingTarget {
public:
    // Holds the device until destroyed.
    class Hold {
    public:
        virtual ~Hold() = default;
    };
    // How long from now the device wants wake() called, if at all.
    using Wake = std::optional<std::chrono::milliseconds>;

    virtual ~ForwardingTarget() = default;

    // Null when the device could not be held within its own time-out (a
    // long request holds it): the caller tries again. With `wait` false,
    // null at once when a request holds the device now.
    virtual std::unique_ptr<Hold> try_hold(bool wait) = 0;
    // Whether a start of the server (or a RestartServer's rebuild) is under
    // way, which holds the devices until all are built: a device found held
    // then may stay so for long, and no request ends it sooner.
    virtual bool held_by_start() const { return false; }
    virtual Wake deliver(const RemoteEvent &event) = 0;
    // Reads the remote attribute once; throws Tango::DevFailed.
    virtual RemoteReading read_once() = 0;
    // Asks the remote device whether it answers; throws Tango::DevFailed.
    virtual void ping() = 0;
    virtual Wake wake() = 0;
    // The subscription that the device joined while it could not be made
    // has been made: the device forwards from now on, starting with its
    // reading, which follows.
    virtual void subscription_made() {}
};

}  // namespace Mensurex_ns
