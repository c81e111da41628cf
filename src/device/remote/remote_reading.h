// What a reading of the remote attribute gives the device.
#pragma once

#include <tango.h>

#include <optional>

namespace Mensurex_ns {

// A remote reading that holds a value: the value as a double, the time the
// remote device gave it and its quality (never ATTR_INVALID), and the
// attribute's set-point as a double when the reading carries one (that of a
// writable attribute).
struct RemoteReading {
    double raw = 0.0;
    Tango::TimeVal time{};
    Tango::AttrQuality quality = Tango::ATTR_VALID;
    std::optional<double> set_point;
};

}  // namespace Mensurex_ns
