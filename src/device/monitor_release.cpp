#include "device/monitor_release.h"

namespace Mensurex_ns {

// The owner is read under the monitor's own mutex: only its owner changes
// it while it is held, so the answer stands for the calling thread.
bool MonitorRelease::held_here()
{
    omni_thread *self = omni_thread::self();
    if (self == nullptr || self->id() == 0)
        return false;
    omni_mutex_lock look(monitor);
    return monitor.get_locking_thread_id() == self->id();
}

void MonitorRelease::let_go()
{
    levels = held_here() ? monitor.get_locking_ctr() : 0;
    // The buffer is only let go with the monitor: a thread that does not
    // hold the monitor was not let in by Tango.
    buffer_let_go = levels > 0 && buffer != nullptr;
    if (buffer_let_go)
        buffer->unlock();
    for (long level = 0; level < levels; ++level)
        monitor.rel_monitor();
}

void MonitorRelease::take_back()
{
    long taken = 0;
    while (taken < levels) {
        try {
            monitor.get_monitor();
            ++taken;
        } catch (Tango::DevFailed &) {
            // Another thread held it longer than its time-out: the request
            // cannot go on without it.
        }
    }
    levels = 0;
    if (buffer_let_go)
        buffer->lock();
    buffer_let_go = false;
}

}  // namespace Mensurex_ns
