// One event of the remote attribute, as the forwarding hands it to a device.
#pragma once

#include <tango.h>

#include <chrono>

#include "device/remote/remote_reading.h"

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

}  // namespace Mensurex_ns
