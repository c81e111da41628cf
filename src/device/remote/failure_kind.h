// What a failed call to a remote tells: whether a write reached the remote,
// and whether the remote may have changed (restarted, or came back without
// the attribute, read-only or with another type).
#pragma once

#include <tango.h>

namespace Mensurex_ns {

// What became of a write whose call failed.
enum class WriteFate {
    // No connection could be made: the request never left this process.
    not_sent,
    // The remote (or the library on its behalf) refused it: nothing was
    // applied.
    refused,
    // The request went out and no reply came (a time-out, a connection lost
    // while waiting): the remote may apply it, or may have.
    maybe_applied,
};

WriteFate write_fate(const Tango::DevFailed &failure);

// The call never reached the remote device: a connection that could not be
// made, a device that is not exported.
bool never_reached_remote(const Tango::DevFailed &failure);

// A failure of the connection or of the remote's answer, as opposed to the
// remote's own refusal: the remote may have restarted meanwhile.
bool connection_broken(const Tango::DevFailed &failure);

// A failure that the same call made later may not meet: the connection
// (never made, lost, or timed out) or the database that names the remote,
// as opposed to a refusal for what the remote or its attribute is.
bool may_pass(const Tango::DevFailed &failure);

// The remote device answers but has no such attribute (any more).
bool attribute_missing(const Tango::DevFailed &failure);

// The remote refused the call for what the attribute is: absent, not
// writable, or of another data type than the one sent.
bool refused_for_attribute(const Tango::DevFailed &failure);

}  // namespace Mensurex_ns
