// The process's threads that wait for the library, with the identity the
// library needs on each.
#pragma once

#include "device/threads/waiting_threads.h"

namespace Mensurex_ns {

// For the remote calls that a request must not wait for beyond its bound,
// and for the forwarded events of a device that a request holds. Made at
// first use and never destroyed: a thread may still be waiting for a remote
// when the process exits.
WaitingThreads &waiting_threads();

}  // namespace Mensurex_ns
