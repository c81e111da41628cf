// Giving up a device's serialisation monitor for a while, and taking it
// back.
#pragma once

#include <tango.h>

#include "device/request_gate.h"

namespace Mensurex_ns {

// Tango serialises the requests to a device with its monitor (the
// BY_DEVICE model), held from before read_Value or write_Value until the
// reply is built; around read_Value it also holds the attribute's buffer
// mutex (the ATTR_BY_KERNEL model), which the reply keeps until it has been
// sent. A request lets go of both for its remote round trip, so that the
// requests of other clients run theirs meanwhile, and takes them back, in
// Tango's order (the monitor, then the buffer), before it touches the device
// again: a request holding the monitor waits for the buffer, so keeping the
// buffer while waiting for the monitor would deadlock. Nothing of the device
// is touched while they are let go, but what the request owns (copies of
// the proxy and the guard, the value it writes).
//
// Releases every level of the monitor that the calling thread holds, and
// takes back as many; a thread that does not hold it gives up nothing. A
// take-back that meets the monitor's time-out tries again: Tango builds the
// reply from the device's attribute, which must not happen beside another
// request. The main thread (omni_thread id 0, which a free monitor also
// shows as its owner) never lets go: it only builds the devices, before any
// request reaches them.
class MonitorRelease : public HeldWhileWaiting {
public:
    // `buffer`: the attribute's mutex that the calling thread holds, or null.
    explicit MonitorRelease(Tango::TangoMonitor &monitor, omni_mutex *buffer = nullptr)
        : monitor(monitor), buffer(buffer)
    {
    }
    void let_go() override;
    void take_back() override;

private:
    bool held_here();

    Tango::TangoMonitor &monitor;
    omni_mutex *buffer;
    long levels = 0;
    bool buffer_let_go = false;
};

// The monitor (and the buffer) let go for the scope of a remote round trip.
class MonitorLetGo {
public:
    MonitorLetGo(Tango::TangoMonitor &monitor, omni_mutex *buffer) : release(monitor, buffer) { release.let_go(); }
    ~MonitorLetGo() { release.take_back(); }
    MonitorLetGo(const MonitorLetGo &) = delete;
    MonitorLetGo &operator=(const MonitorLetGo &) = delete;

private:
    MonitorRelease release;
};

// The buffer mutex of `attr` when Tango holds it around the read of it.
inline omni_mutex *buffer_held_for_read(Tango::Attribute &attr)
{
    return attr.get_attr_serial_model() == Tango::ATTR_BY_KERNEL ? attr.get_attr_mutex() : nullptr;
}

}  // namespace Mensurex_ns
