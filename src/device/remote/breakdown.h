// What a failed call to a remote shows of what happened to it, for texts
// that say so: a process that died is not reported as one that hangs.
#pragma once

#include <tango.h>

#include <string>

namespace Mensurex_ns {

enum class Breakdown {
    // No answer came within the call's bound.
    silent,
    // The connection was refused: nothing listens at the remote's address,
    // or its host cannot be reached.
    refused,
    // The connection was closed or reset during the call.
    lost,
    // Any other failure.
    other,
};

// Found from omniORB's minor code texts and the library's reasons.
Breakdown breakdown_of(const Tango::DevFailed &failure);

// Whether `failure`, which came `waited_ms` after the call, is a connection
// refused by the remote's host: nothing listened at its address. omniORB
// reports a connection attempt that timed out (a host that drops packets,
// a lost SYN over a lossy link) alike, but only after the attempt's bound.
bool refused_at_once(const Tango::DevFailed &failure, long waited_ms);

}  // namespace Mensurex_ns
