// The events that Tango's polling sends of a reading of Value it took.
#pragma once

#include <tango.h>

#include <chrono>
#include <optional>

namespace Mensurex_ns {

// Tango's polling reads an attribute while holding the device, lets go of
// it, and only then compares the reading with the last event sent and sends
// the change and archive events it finds, from its copy. An event the device
// pushes in between makes that copy stale: the polling then sends it as a
// change, back in time, a repeat of an event already sent. So the device
// notes each reading the polling takes, and pushes nothing of its own until
// the polling has stored that reading in its buffer, which it does once its
// events are sent.
//
// Lock rule: used only while holding the device (its monitor); it takes the
// device's polling monitor (Tango's, a leaf) to look at the buffer.
class PollingSend {
public:
    // Longest wait for the polling to store a reading: past it, a reading
    // the polling dropped (its configuration changed meanwhile) holds up
    // nothing.
    static constexpr std::chrono::milliseconds bound{1000};

    explicit PollingSend(Tango::DeviceImpl &device, const char *attribute) : device(device), attribute(attribute) {}

    // Whether the calling thread is the one that polls the device.
    bool on_polling_thread() const;
    // Notes that the polling is reading the attribute now.
    void reading();
    // Whether the polling may still send events of the reading it took.
    bool sending();

private:
    // The time of the last reading stored in the polling buffer; empty when
    // the attribute is not polled.
    std::optional<double> last_stored() const;

    struct Reading {
        std::optional<double> stored_before;
        std::chrono::steady_clock::time_point since;
    };

    Tango::DeviceImpl &device;
    // Lower case, as Tango names its polled objects.
    const char *attribute;
    std::optional<Reading> in_flight;
};

}  // namespace Mensurex_ns
