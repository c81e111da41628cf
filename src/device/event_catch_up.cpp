#include "device/event_catch_up.h"

namespace Mensurex_ns {

bool SubscriptionCatchUp::admit(const ArrivingEvent &event)
{
    if (event.initial)
        return admit_initial(event);
    switch (phase) {
    case Phase::awaiting_reading:
        if (event.timed && (!channel_timed || event.time_us > newest_channel_us)) {
            channel_timed = true;
            newest_channel_us = event.time_us;
        }
        return true;
    case Phase::catching_up:
        return admit_while_catching_up(event);
    case Phase::caught_up:
        break;
    }
    return true;
}

bool SubscriptionCatchUp::admit_initial(const ArrivingEvent &event)
{
    // Only one reading answers a subscription; should another ever come,
    // it is forwarded as it comes.
    if (phase != Phase::awaiting_reading)
        return true;
    if (!event.timed) {
        phase = Phase::caught_up;
        return true;
    }
    if (channel_timed && newest_channel_us > event.time_us && newest_channel_us - event.time_us <= window_us) {
        phase = Phase::caught_up;
        return false;
    }
    phase = Phase::catching_up;
    reading = event;
    return true;
}

bool SubscriptionCatchUp::admit_while_catching_up(const ArrivingEvent &event)
{
    if (event.arrival - reading.arrival > window) {
        phase = Phase::caught_up;
        return true;
    }
    // An error of the connection says nothing of the order.
    if (!event.timed)
        return true;
    if (event.time_us < reading.time_us && reading.time_us - event.time_us <= window_us)
        return false;
    phase = Phase::caught_up;
    const bool same_as_reading = event.time_us == reading.time_us && event.raw == reading.raw &&
                                 event.quality == reading.quality;
    return !same_as_reading;
}

void SubscriptionCatchUp::restart()
{
    *this = SubscriptionCatchUp{};
}

}  // namespace Mensurex_ns
