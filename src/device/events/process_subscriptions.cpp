#include "device/events/process_subscriptions.h"

#include "device/events/tango_event_source.h"
#include "device/threads/forwarding_pool.h"
#include "device/threads/process_threads.h"

namespace Mensurex_ns {

SharedSubscriptions &process_subscriptions()
{
    // Never destroyed: its threads may be waiting when the process exits.
    static ForwardingPool *const pool = new ForwardingPool(
        forwarding_threads, [] { omni_thread::create_dummy(); }, [] { omni_thread::release_dummy(); });
    static SharedSubscriptions *const registry = new SharedSubscriptions(*pool, waiting_threads(), tango_event_source);
    return *registry;
}

}  // namespace Mensurex_ns
