#include "device/remote/call_bounds.h"

namespace Mensurex_ns {

static_assert(LIBRARY_CALL_BOUND_MS == Tango::NARROW_CLNT_TIMEOUT, "the library's own bound of a connection attempt");

// Measured with libtango 9.3.4 against a device that stopped answering
// (SIGSTOP): on an idle machine the first request after the device stopped
// costs two of the proxy's call timeouts (the request, then a second
// exchange on the same connection), and every later one costs one
// connection attempt, which omniORB bounds by its process-wide call
// timeout, not by the proxy's. On a loaded machine (other test suites
// running beside), requests at the start of an outage still reached their
// clients' 3-s timeout when each call had half of the default 2 s; with a
// third, none did. Each library call therefore gets a third of the
// device's remote timeout.
long library_call_timeout(long milliseconds)
{
    return milliseconds / REMOTE_CALLS_PER_TIMEOUT;
}

void bound_remote_calls(Tango::Connection &proxy, long milliseconds)
{
    const long per_call = library_call_timeout(milliseconds);
    proxy.set_timeout_millis(static_cast<int>(per_call));
    // A timed-out write may still be applied by the remote: sending it
    // again after a reconnection could apply it twice.
    proxy.set_transparency_reconnection(false);
}

void bound_remote_calls(Tango::AttributeProxy &proxy, long milliseconds)
{
    bound_remote_calls(*proxy.get_device_proxy(), milliseconds);
}

// omniORB's call timeout without an object, and its connect timeout, are
// process-wide: whatever one device set there would bound every other
// device's calls, and the library's own calls to the database and access
// control. They are set once, at start-up, to the library's own bound of a
// connection attempt, and no property changes them.
void bound_library_calls()
{
    omniORB::setClientCallTimeout(static_cast<CORBA::ULong>(LIBRARY_CALL_BOUND_MS));
    omniORB::setClientConnectTimeout(static_cast<CORBA::ULong>(LIBRARY_CALL_BOUND_MS));
}

void bound_new_connections()
{
    omniORB::setClientConnectTimeout(static_cast<CORBA::ULong>(LIBRARY_CALL_BOUND_MS));
}

}  // namespace Mensurex_ns
