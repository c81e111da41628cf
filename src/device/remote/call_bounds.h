// The bounds on the time that the library's calls to a remote may take: the
// process-wide ones of omniORB and those of each proxy.
#pragma once

#include <tango.h>

#include "device/remote/timeout_property.h"

namespace Mensurex_ns {

// The bound of one library call for a device whose remote timeout is
// `milliseconds`.
long library_call_timeout(long milliseconds);

// Sets omniORB's process-wide timeouts, before any device starts, to
// values that no property changes (bound_new_connections sets the connect
// timeout back to the same value before every remote call).
void bound_library_calls();

// omniORB's bound of a call that must open a new connection is one
// process-wide setting, which replaces the call's own timeout, and which
// the library raises to 20 s while it (re)connects to a database on any
// thread: a device's call made meanwhile waited 20 s for a host that had
// been cut off. Set back to the library's own bound before every remote or
// database call of a device, the same for every device.
void bound_new_connections();

// Bounds every call that `proxy` makes to its device so that one request
// to it, whatever the library does inside, ends within `milliseconds`.
// Also stops the library from sending a timed-out request a second time.
void bound_remote_calls(Tango::AttributeProxy &proxy, long milliseconds);
void bound_remote_calls(Tango::Connection &proxy, long milliseconds);

}  // namespace Mensurex_ns
