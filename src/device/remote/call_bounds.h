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
// values that no property changes (RemoteGuard sets the connect timeout,
// which the library raises for a while when it reconnects to a database,
// back to the same value before every remote call).
void bound_library_calls();

// Bounds every call that `proxy` makes to its device so that one request
// to it, whatever the library does inside, ends within `milliseconds`.
// Also stops the library from sending a timed-out request a second time.
void bound_remote_calls(Tango::AttributeProxy &proxy, long milliseconds);
void bound_remote_calls(Tango::Connection &proxy, long milliseconds);

}  // namespace Mensurex_ns
