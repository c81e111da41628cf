#include "device/monitor_try.h"

namespace Mensurex_ns {

namespace {

// The monitor's count and holder are private to it. An explicit
// instantiation may name private members (the language's rule for explicit
// instantiations); each of these hands out a pointer to one of them, through
// a friend found by its tag.
template <typename Tag, typename Tag::type member>
struct Reach {
    friend typename Tag::type member_of(Tag) { return member; }
};

struct LockedCount {
    using type = long Tango::TangoMonitor::*;
    friend type member_of(LockedCount);
};

struct LockingThread {
    using type = omni_thread *Tango::TangoMonitor::*;
    friend type member_of(LockingThread);
};

template struct Reach<LockedCount, &Tango::TangoMonitor::locked_ctr>;
template struct Reach<LockingThread, &Tango::TangoMonitor::locking_thread>;

}  // namespace

bool try_get_monitor(Tango::TangoMonitor &monitor)
{
    omni_thread *const self = omni_thread::self();
    if (self == nullptr)
        return false;
    // The monitor's own mutex guards its count and holder, as in get_monitor().
    omni_mutex_lock synchronized(monitor);
    long &count = monitor.*member_of(LockedCount{});
    omni_thread *&holder = monitor.*member_of(LockingThread{});
    if (count > 0 && holder != self)
        return false;
    holder = self;
    ++count;
    return true;
}

}  // namespace Mensurex_ns
