// A proxy's rights under access control. Libtango asks the access control
// service for them once, when a proxy connects, and keeps the answer: a
// look-up that failed (the service down or restarting during an Init)
// leaves the proxy read-only for good, every write refused with
// API_ReadOnlyMode long after the service is back. (A server cannot start
// while the service is away: the database refuses its export, so the
// database's own proxy of the service exists and is asked again.)
#pragma once

#include <tango.h>

namespace Mensurex_ns {

// When `proxy` holds read-only rights, asks the access control service of
// its device's database again and gives the proxy the answer. A look-up
// that fails leaves the rights as they were: the write is then refused as
// before. Thread-safe.
void refresh_write_rights(Tango::AttributeProxy &proxy);

}  // namespace Mensurex_ns
