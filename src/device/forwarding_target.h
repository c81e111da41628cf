// What the forwarding of remote events asks of a device, and the link that
// lets the forwarding threads reach a device for as long as it exists.
#pragma once

#include <tango.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "device/remote_conversion.h"

namespace Mensurex_ns {

// One event of the remote attribute, as a device is given it: a reading, or
// the errors that stand for one.
struct RemoteEvent {
    // A reading of the remote attribute (the one a device makes when it
    // starts forwarding, or its confirming one), not an event.
    bool from_read = false;
    bool failed = false;
    // Whether reading.time holds the remote's time: always for a reading,
    // for a failed one when it was of invalid quality.
    bool timed = false;
    RemoteReading reading;
    Tango::DevErrorList errors;
    std::chrono::steady_clock::time_point arrival{};
};

// The device side of forwarding. Every call but try_hold is made while
// holding what try_hold returned, so a device sees the calls one at a time
// and never beside its own requests.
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
    virtual Wake deliver(const RemoteEvent &event) = 0;
    // Reads the remote attribute once; throws Tango::DevFailed.
    virtual RemoteReading read_once() = 0;
    virtual Wake wake() = 0;
};

// The one link of a device to the forwarding threads; it outlives the
// device's memberships, so that a task of a membership the device has left
// (an Init replaced it) still finds the device, or finds it detached.
//
// Lock rule: the mutex guards `users` and `detaching`; it is never held
// while the device is, nor while waiting for it. detach() must not be called
// while holding the device: a use in progress may be waiting for it.
class TargetAnchor {
public:
    explicit TargetAnchor(ForwardingTarget &target) : target(&target) {}

    // Holds the device, waiting as long as it takes, and runs `work` on it;
    // false, with nothing run, once `abandoned()` is true or the anchor is
    // being detached.
    bool with_held_target(const std::function<bool()> &abandoned,
                          const std::function<void(ForwardingTarget &)> &work);

    enum class Outcome { ran, not_run, busy };
    // The same without waiting: `busy`, with nothing run, when a request
    // holds the device now.
    Outcome with_free_target(const std::function<bool()> &abandoned,
                             const std::function<void(ForwardingTarget &)> &work);

    // Returns once no use is in progress; none starts after that.
    void detach();

    // Counts a use of the target, false once the anchor is being detached;
    // each use that began ends with end_use().
    bool begin_use();
    void end_use();

private:
    bool stopping() const;

    mutable std::mutex mutex;
    std::condition_variable idle;
    ForwardingTarget *target;
    int users = 0;
    bool detaching = false;
};

}  // namespace Mensurex_ns
