// The bounds on the time that the library's calls to a remote may take: the
// process-wide ones of omniORB and those of each proxy.
#pragma once

#include <tango.h>

namespace Mensurex_ns {

// How long the library's calls that have no timeout of their own may take
// (it makes such calls when it reconnects to a device), in every device of
// the server: libtango's own bound of a connection attempt.
constexpr long LIBRARY_CALL_BOUND_MS = Tango::NARROW_CLNT_TIMEOUT;
// Each remote call gets this share of Remote_timeout (see call_bounds.cpp).
constexpr long REMOTE_CALLS_PER_TIMEOUT = 3;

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
