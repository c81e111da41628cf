// A subscription to the change events of one remote attribute.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "device/events/remote_event.h"

namespace Mensurex_ns {

class EventSource {
public:
    // Called for every event, one at a time, in the remote's order, on a
    // thread of the library's.
    using Sink = std::function<void(RemoteEvent)>;

    virtual ~EventSource() = default;

    // Subscribes; every event goes to `sink` until unsubscribe() returns.
    // False, with nothing subscribed, when the remote attribute offers no
    // change events (or cannot be reached).
    virtual bool subscribe(Sink sink) = 0;
    // Returns once a call of the sink that is running has finished.
    virtual void unsubscribe() = 0;
};

}  // namespace Mensurex_ns
