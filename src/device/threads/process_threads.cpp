#include "device/threads/process_threads.h"

#include <tango.h>

namespace Mensurex_ns {

WaitingThreads &waiting_threads()
{
    // Tango's monitors and the library identify threads by omniORB thread.
    static WaitingThreads *const threads =
        new WaitingThreads([] { omni_thread::create_dummy(); }, [] { omni_thread::release_dummy(); });
    return *threads;
}

}  // namespace Mensurex_ns
