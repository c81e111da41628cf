// Forwarding of the remote attribute's own change events to the change and
// archive events of "Value", without polling Value.
#pragma once

#include <tango.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "device/remote_conversion.h"

namespace Mensurex_ns {

class Mensurex;

// One event of the remote attribute, as the device pushes it on: a reading,
// or the errors that stand for one.
struct RemoteEvent {
    std::uint64_t subscription = 0;
    // A reading of the remote attribute (the one that answered the
    // subscription, or the device's confirming one), not an event.
    bool from_read = false;
    bool failed = false;
    // Whether reading.time holds the remote's time: always for a reading,
    // for a failed one when it was of invalid quality.
    bool timed = false;
    RemoteReading reading;
    Tango::DevErrorList errors;
};

class EventQueue;

// Subscribes to the change events of the device's remote read attribute and
// hands each event to the device on a thread of its own, under the device's
// serialisation monitor.
//
// A fresh subscription can lose the events published just after the reading
// that answers it: the remote's publisher drops the events of a subscription
// it has not taken in yet, and it may take it in only after it answered that
// reading (seen on a loaded machine, the last change of a stream never came).
// So, `confirm_delay` after subscribing, the device reads the remote once
// more and forwards that reading when it shows a change.
//
// Tango runs event callbacks on its one event thread, and
// unsubscribe_event waits for a callback that is running. A callback that
// waited for the device monitor would therefore stall Init, which holds the
// monitor while it unsubscribes, until the monitor's time-out, and every
// other subscription of the process with it. The callback only converts the
// reading and queues it; the forwarding thread takes the monitor, so the
// conversion, the evaluation and the attribute's value are never touched by
// two threads at once. Events of a subscription that has been dropped are
// discarded under the monitor, so an Init never sees an event of the
// configuration it replaced.
class RemoteEventForwarder {
public:
    static constexpr std::chrono::milliseconds confirm_delay{500};

    explicit RemoteEventForwarder(Mensurex &device);
    ~RemoteEventForwarder();
    RemoteEventForwarder(const RemoteEventForwarder &) = delete;
    RemoteEventForwarder &operator=(const RemoteEventForwarder &) = delete;

    // Subscribes to the change events of `proxy`'s attribute, named
    // `attribute_name` in messages. True when the remote attribute offers
    // them (its device pushes them, or polls it with a change criterion);
    // false, with nothing subscribed, otherwise. Tango keeps a subscription
    // alive across restarts of the remote device.
    bool subscribe(Tango::AttributeProxy &proxy, const std::string &attribute_name);

    // Drops the subscription, if any; its queued events are discarded.
    void unsubscribe();

    // Whether `event` comes from the subscription in place now.
    bool is_current(const RemoteEvent &event) const;

private:
    class Subscription;

    void run();
    std::unique_ptr<Tango::AutoTangoMonitor> hold_device();
    void deliver(const RemoteEvent &event);
    void confirm(std::uint64_t subscription_number);

    Mensurex &device;
    std::shared_ptr<EventQueue> queue;
    Tango::AttributeProxy *proxy = nullptr;
    int subscription_id = 0;
    std::unique_ptr<Subscription> subscription;
    std::thread worker;
};

}  // namespace Mensurex_ns
