// Which events of a subscription to the remote attribute's change events
// are stale, so that Value's own events keep their order.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace Mensurex_ns {

// One event of the remote attribute as the catch-up rule sees it.
struct ArrivingEvent {
    // A reading of the remote attribute (the one Tango makes to answer the
    // subscription, or the device's confirming one), rather than an event
    // from the event channel.
    bool from_read = false;
    // Whether the event carries the remote's time (a reading, or one of
    // invalid quality); errors of the connection carry none.
    bool timed = false;
    std::int64_t time_us = 0;
    // The value and quality, compared only for timed events.
    double raw = 0.0;
    int quality = 0;
    std::chrono::steady_clock::time_point arrival{};
};

// A reading races with the event channel. Tango answers a subscription with
// a reading made once the channel is connected, while events published
// before it may still be on their way; so after an Init the first events
// from the channel can be older than the reading just forwarded (and the
// event it read comes a second time), and an event newer than the reading
// can even come through before it. Forwarded as they came, Value's
// subscribers and archivers would see Value go back in time at Inits during a
// stream of changes. The device's confirming reading races the same way.
//
// The rule: a reading older than an event already through is dropped, and
// so is one that repeats the last event's value and quality. Once a reading
// is through, events from the channel older than it are dropped, as is the
// one identical to it, until the first newer one. Both are bounded by
// `window`: catching up lasts at most that long after the reading, and
// concerns only times at most that far apart. The events in flight at a
// reading were published just before it, so they arrive and are stamped
// within the window; a remote that stamps events with times of its own (a
// replay, a clock far off) or whose clock steps back by more is forwarded as
// it comes.
class SubscriptionCatchUp {
public:
    static constexpr std::chrono::milliseconds window{2000};
    static constexpr std::int64_t window_us = 1000 * window.count();

    // Whether `event`, the next one of the subscription to arrive, is to be
    // forwarded.
    bool admit(const ArrivingEvent &event);

    // Starts over, for a new subscription.
    void restart();

private:
    bool admit_reading(const ArrivingEvent &event) const;
    bool admit_while_catching_up(const ArrivingEvent &event);
    bool repeats_last(const ArrivingEvent &event) const;
    void note_admitted(const ArrivingEvent &event);

    // The reading being caught up with, while catching up.
    std::optional<ArrivingEvent> reading;
    std::optional<ArrivingEvent> last_admitted;
    // The latest remote time admitted.
    std::optional<std::int64_t> newest_us;
};

}  // namespace Mensurex_ns
