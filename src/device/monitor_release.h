// Giving up a device's serialisation monitor for a while, and taking it
// back.
#pragma once

#include <tango.h>

#include "device/request_gate.h"

namespace Mensurex_ns {

// Tango serialises the requests to a device with its monitor (the
// BY_DEVICE model), held from before read_Value or write_Value until the
// reply is built. A request lets go of it for its remote round trip, so that
// the requests of other clients run theirs meanwhile, and takes it back
// before it touches the device again. Nothing of the device is touched
// while it is let go, but what the request owns (copies of the proxy and
// the guard, the value it writes).
//
// Releases every level of the monitor that the calling thread holds, and
// takes back as many; a thread that does not hold it gives up nothing. A
// take-back that meets the monitor's time-out tries again: Tango builds the
// reply from the device's attribute, which must not happen beside another
// request.
class MonitorRelease : public HeldWhileWaiting {
public:
    explicit MonitorRelease(Tango::TangoMonitor &monitor) : monitor(monitor) {}
    void let_go() override;
    void take_back() override;

private:
    bool held_here();

    Tango::TangoMonitor &monitor;
    long levels = 0;
};

// The monitor let go for the scope of a remote round trip.
class MonitorLetGo {
public:
    explicit MonitorLetGo(Tango::TangoMonitor &monitor) : release(monitor) { release.let_go(); }
    ~MonitorLetGo() { release.take_back(); }
    MonitorLetGo(const MonitorLetGo &) = delete;
    MonitorLetGo &operator=(const MonitorLetGo &) = delete;

private:
    MonitorRelease release;
};

}  // namespace Mensurex_ns
