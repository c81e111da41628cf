// The library's subscriptions to remote change events.
#pragma once

#include <memory>
#include <string>

#include "device/events/event_source.h"

namespace Mensurex_ns {

// A subscription, through a proxy of its own, to the change events of the
// attribute `attribute_name`. Each event's reading is converted on the
// library's event thread, which touches no device. The reading the library
// makes to answer a subscription is not handed on: each member of a shared
// subscription makes one of its own.
std::unique_ptr<EventSource> tango_event_source(const std::string &attribute_name);

}  // namespace Mensurex_ns
