// The process's one registry of shared subscriptions to remote change events.
#pragma once

#include "device/events/shared_subscriptions.h"

namespace Mensurex_ns {

// The threads that hand forwarded events to devices: a fixed number,
// whatever the number of devices.
constexpr unsigned forwarding_threads = 4;

// The process's registry, on Tango event sources and a pool of
// `forwarding_threads` threads known to omniORB (Tango's monitors identify
// their owners by omniORB thread). Made at first use and kept until the
// process ends: devices leave it when they are deleted.
SharedSubscriptions &process_subscriptions();

}  // namespace Mensurex_ns
