#include "device/events/event_catch_up.h"

namespace Mensurex_ns {

bool SubscriptionCatchUp::admit(const ArrivingEvent &event)
{
    bool admitted = true;
    if (event.from_read) {
        admitted = admit_reading(event);
        reading.reset();
        if (admitted && event.timed)
            reading = event;
    } else if (reading) {
        admitted = admit_while_catching_up(event);
    }
    if (admitted)
        note_admitted(event);
    return admitted;
}

bool SubscriptionCatchUp::admit_reading(const ArrivingEvent &event) const
{
    // A failed reading has nothing to compare; it is an error event.
    if (!event.timed)
        return true;
    if (newest_us && *newest_us > event.time_us && *newest_us - event.time_us <= window_us)
        return false;
    return !repeats_last(event);
}

bool SubscriptionCatchUp::admit_while_catching_up(const ArrivingEvent &event)
{
    if (event.arrival - reading->arrival > window) {
        reading.reset();
        return true;
    }
    // An error of the connection says nothing of the order.
    if (!event.timed)
        return true;
    if (event.time_us < reading->time_us && reading->time_us - event.time_us <= window_us)
        return false;
    const bool same_as_reading = event.time_us == reading->time_us && event.raw == reading->raw &&
                                 event.quality == reading->quality;
    reading.reset();
    return !same_as_reading;
}

// A reading that shows what the last event showed tells nothing new.
bool SubscriptionCatchUp::repeats_last(const ArrivingEvent &event) const
{
    return last_admitted && last_admitted->timed && last_admitted->raw == event.raw &&
           last_admitted->quality == event.quality;
}

void SubscriptionCatchUp::note_admitted(const ArrivingEvent &event)
{
    last_admitted = event;
    if (event.timed && (!newest_us || event.time_us > *newest_us))
        newest_us = event.time_us;
}

void SubscriptionCatchUp::restart()
{
    *this = SubscriptionCatchUp{};
}

}  // namespace Mensurex_ns
