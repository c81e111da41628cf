// The library's subscriptions to remote change events, and the process's one
// registry of them.
#pragma once

#include <memory>
#include <string>

#include "device/event_source.h"
#include "device/shared_subscriptions.h"

namespace Mensurex_ns {

// A subscription, through a proxy of its own, to the change events of the
// attribute `attribute_name`. Each event's reading is converted on the
// library's event thread, which touches no device. The reading the library
// makes to answer a subscription is not handed on: each member of a shared
// subscription makes one of its own.
std::unique_ptr<EventSource> tango_event_source(const std::string &attribute_name);

// The threads that hand forwarded events to devices: a fixed number,
// whatever the number of devices.
constexpr unsigned forwarding_threads = 4;

// The process's registry, on Tango event sources and a pool of
// `forwarding_threads` threads known to omniORB (Tango's monitors identify
// their owners by omniORB thread). Made at first use and kept until the
// process ends: devices leave it when they are deleted.
SharedSubscriptions &process_subscriptions();

}  // namespace Mensurex_ns
