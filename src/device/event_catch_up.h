// Which events of a fresh subscription to the remote attribute's change
// events are stale, so that Value's own events never go back in time.
#pragma once

#include <chrono>
#include <cstdint>

namespace Mensurex_ns {

// One event of the remote attribute as the catch-up rule sees it.
struct ArrivingEvent {
    // The reading Tango makes on the subscribing thread to answer the
    // subscription, rather than an event from the event channel.
    bool initial = false;
    // Whether the event carries the remote's time (a reading, or one of
    // invalid quality); errors of the connection carry none.
    bool timed = false;
    std::int64_t time_us = 0;
    // The value and quality, compared only for timed readings.
    double raw = 0.0;
    int quality = 0;
    std::chrono::steady_clock::time_point arrival{};
};

// Tango answers a subscription with a reading of the remote attribute, made
// once the event channel is connected, while the events published before that
// reading may still be on their way through the channel. So after an Init the
// first events from the channel can be older than the reading just forwarded
// (and the event it read comes a second time), and an event newer than the
// reading can even come through before it. Forwarded as they came, Value's
// subscribers and archivers would see Value go back in time at every Init
// during a stream of changes.
//
// The rule: once the initial reading is in, events from the channel older
// than it are dropped, as is the one identical to it, until the first newer
// one; an initial reading older than an event already through is dropped.
// Both are bounded by `window`: catching up lasts at most that long after
// the initial reading, and concerns only times at most that far apart. The
// events in flight at a subscription were published during it, so they
// arrive and are stamped within the window; a remote that stamps events
// with times of its own (a replay, a clock far off) or whose clock steps
// back by more is forwarded as it comes.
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
    enum class Phase { awaiting_reading, catching_up, caught_up };

    bool admit_initial(const ArrivingEvent &event);
    bool admit_while_catching_up(const ArrivingEvent &event);

    Phase phase = Phase::awaiting_reading;
    bool channel_timed = false;
    std::int64_t newest_channel_us = 0;
    ArrivingEvent reading;
};

}  // namespace Mensurex_ns
