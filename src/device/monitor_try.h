// Taking a device's monitor only when no other thread holds it.
#pragma once

#include <tango.h>

namespace Mensurex_ns {

// Holds `monitor`, as Tango's get_monitor() would, when it is free or the
// calling thread holds it already; false at once, holding nothing,
// otherwise. Released with the monitor's rel_monitor(). libtango 9.3.4 offers
// only a take that waits: reading the count first and then taking it left a
// request that came in between waited for, which the library's event thread
// must never do (the request may be unsubscribing, which waits for that
// thread's callback). A thread that is no omni_thread is refused: the
// monitor tells holders apart by their omni_thread.
bool try_get_monitor(Tango::TangoMonitor &monitor);

}  // namespace Mensurex_ns
