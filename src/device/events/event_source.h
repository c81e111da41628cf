// A subscription to the change events of one remote attribute.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "device/events/remote_event.h"

namespace Mensurex_ns {

// What became of a subscription: made; refused for what the remote
// attribute is (it offers no change events, it is not there); or failed for
// a reason that may pass (a time-out, a connection lost or never made, the
// remote or its database out of reach), so that the same subscription made
// later may succeed.
enum class SubscribeOutcome { subscribed, refused, failed_for_now };

class EventSource {
public:
    // Called for every event, one at a time, in the remote's order, on a
    // thread of the library's.
    using Sink = std::function<void(RemoteEvent)>;

    virtual ~EventSource() = default;

    // Subscribes; every event goes to `sink` until unsubscribe() returns.
    // Unless subscribed, nothing is left subscribed.
    virtual SubscribeOutcome subscribe(Sink sink) = 0;
    // Returns once a call of the sink that is running has finished.
    virtual void unsubscribe() = 0;
};

}  // namespace Mensurex_ns
