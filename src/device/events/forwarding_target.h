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
    // Holds the device until released. A hold made for the occasion is
    // deleted at its release; a device may instead hand out one it keeps,
    // which costs no allocation on the path of every event.
    class Hold {
    public:
        virtual ~Hold() = default;
        virtual void release() { delete this; }
    };
    struct Release {
        Release() = default;
        // So that a std::unique_ptr of a hold is a HoldPtr.
        template <typename Made>
        Release(std::default_delete<Made>)
        {
        }
        void operator()(Hold *hold) const { hold->release(); }
    };
    using HoldPtr = std::unique_ptr<Hold, Release>;
    // How long from now the device wants wake() called, if at all.
    using Wake = std::optional<std::chrono::milliseconds>;

    virtual ~ForwardingTarget() = default;

    // Null when the device could not be held within its own time-out (a
    // long request holds it): the caller tries again. With `wait` false,
    // null at once when a request holds the device now.
    virtual HoldPtr try_hold(bool wait) = 0;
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
