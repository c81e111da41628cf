#include "device/remote_events.h"

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>

#include "device/event_catch_up.h"
#include "device/mensurex.h"

namespace Mensurex_ns {

namespace {

ArrivingEvent arriving(const RemoteEvent &event)
{
    ArrivingEvent seen;
    seen.from_read = event.from_read;
    seen.timed = event.timed;
    seen.time_us = static_cast<std::int64_t>(event.reading.time.tv_sec) * 1000000 + event.reading.time.tv_usec;
    seen.raw = event.reading.raw;
    seen.quality = static_cast<int>(event.reading.quality);
    seen.arrival = std::chrono::steady_clock::now();
    return seen;
}

}  // namespace

// What the event callbacks and the forwarding thread share. Callbacks hold
// it too, so that one Tango could still call after a failed unsubscription
// never reaches a queue that is gone. Events come in from two threads (the
// initial reading from the subscribing one), so the catch-up rule runs here,
// under the queue's lock, in the order they come.
class EventQueue {
public:
    void push(RemoteEvent event)
    {
        std::lock_guard<std::mutex> hold(mutex);
        if (event.subscription != current || stopping)
            return;
        if (!catch_up.admit(arriving(event)))
            return;
        events.push_back(std::move(event));
        ready.notify_one();
    }

    // Asks for a confirming reading of the current subscription at `when`.
    void schedule_confirmation(std::chrono::steady_clock::time_point when)
    {
        std::lock_guard<std::mutex> hold(mutex);
        confirmation_due = true;
        confirmation_time = when;
        ready.notify_one();
    }

    enum class Next { event, confirmation, stop };

    // Waits for the next event, or for the confirmation of the subscription
    // (numbered in `confirmed`) to be due, or for the queue to stop.
    Next next(RemoteEvent &event, std::uint64_t &confirmed)
    {
        std::unique_lock<std::mutex> hold(mutex);
        for (;;) {
            if (stopping)
                return Next::stop;
            if (!events.empty()) {
                event = std::move(events.front());
                events.pop_front();
                return Next::event;
            }
            if (confirmation_due && std::chrono::steady_clock::now() >= confirmation_time) {
                confirmation_due = false;
                confirmed = current;
                return Next::confirmation;
            }
            if (confirmation_due)
                ready.wait_until(hold, confirmation_time);
            else
                ready.wait(hold);
        }
    }

    // Ends the current subscription's run of events: those queued are
    // dropped, later ones refused. Returns the number of the next one.
    std::uint64_t next_subscription()
    {
        std::lock_guard<std::mutex> hold(mutex);
        events.clear();
        catch_up.restart();
        confirmation_due = false;
        return ++current;
    }

    std::uint64_t current_subscription() const
    {
        std::lock_guard<std::mutex> hold(mutex);
        return current;
    }

    void stop()
    {
        std::lock_guard<std::mutex> hold(mutex);
        stopping = true;
        events.clear();
        ready.notify_all();
    }

    bool is_stopping() const
    {
        std::lock_guard<std::mutex> hold(mutex);
        return stopping;
    }

private:
    mutable std::mutex mutex;
    std::condition_variable ready;
    std::deque<RemoteEvent> events;
    std::uint64_t current = 0;
    SubscriptionCatchUp catch_up;
    bool confirmation_due = false;
    std::chrono::steady_clock::time_point confirmation_time{};
    bool stopping = false;
};

// The Tango callback of one subscription: runs on Tango's event thread (and,
// for the reading that answers the subscription, on the subscribing one),
// converts the reading (which touches nothing of the device) and queues it.
class RemoteEventForwarder::Subscription : public Tango::CallBack {
public:
    // Made on the thread that then subscribes.
    Subscription(std::shared_ptr<EventQueue> queue, std::uint64_t number, std::string attribute_name)
        : queue(std::move(queue)), number(number), attribute_name(std::move(attribute_name)),
          subscriber(std::this_thread::get_id())
    {
    }

    void push_event(Tango::EventData *data) override
    {
        RemoteEvent event;
        event.subscription = number;
        event.from_read = std::this_thread::get_id() == subscriber;
        if (data->err || data->attr_value == nullptr) {
            event.failed = true;
            event.errors = data->errors;
        } else {
            try {
                event.reading = take_reading(*data->attr_value, attribute_name);
                event.timed = true;
            } catch (Tango::DevFailed &e) {
                event.failed = true;
                event.errors = e.errors;
                event.timed = data->attr_value->get_quality() == Tango::ATTR_INVALID;
                event.reading.time = data->attr_value->get_date();
                event.reading.quality = data->attr_value->get_quality();
            }
        }
        queue->push(std::move(event));
    }

private:
    std::shared_ptr<EventQueue> queue;
    std::uint64_t number;
    std::string attribute_name;
    std::thread::id subscriber;
};

RemoteEventForwarder::RemoteEventForwarder(Mensurex &device)
    : device(device), queue(std::make_shared<EventQueue>()), worker([this] { run(); })
{
}

RemoteEventForwarder::~RemoteEventForwarder()
{
    unsubscribe();
    queue->stop();
    worker.join();
}

bool RemoteEventForwarder::subscribe(Tango::AttributeProxy &remote, const std::string &attribute_name)
{
    unsubscribe();
    auto callback = std::make_unique<Subscription>(queue, queue->current_subscription(), attribute_name);
    try {
        // Stateful: a remote attribute that offers no change events refuses
        // here, and Value then needs polling like any attribute.
        subscription_id = remote.subscribe_event(Tango::CHANGE_EVENT, callback.get(), false);
    } catch (Tango::DevFailed &) {
        queue->next_subscription();
        return false;
    }
    proxy = &remote;
    subscription = std::move(callback);
    queue->schedule_confirmation(std::chrono::steady_clock::now() + confirm_delay);
    return true;
}

void RemoteEventForwarder::unsubscribe()
{
    queue->next_subscription();
    if (subscription == nullptr)
        return;
    try {
        // Returns once a callback that is running has finished.
        proxy->unsubscribe_event(subscription_id);
        subscription.reset();
    } catch (Tango::DevFailed &) {
        // Tango may still hold the callback: it stays, refused by the queue.
        (void)subscription.release();
    }
    proxy = nullptr;
}

bool RemoteEventForwarder::is_current(const RemoteEvent &event) const
{
    return event.subscription == queue->current_subscription();
}

void RemoteEventForwarder::run()
{
    // Tango's monitor identifies its owner by omniORB thread.
    omni_thread::create_dummy();
    RemoteEvent event;
    std::uint64_t confirmed = 0;
    for (;;) {
        const EventQueue::Next next = queue->next(event, confirmed);
        if (next == EventQueue::Next::stop)
            break;
        if (next == EventQueue::Next::event)
            deliver(event);
        else
            confirm(confirmed);
    }
    omni_thread::release_dummy();
}

// Waits for the device's monitor for as long as it takes (it times out while
// a request holds it for long, e.g. on a slow remote); null once the
// forwarder is stopping.
std::unique_ptr<Tango::AutoTangoMonitor> RemoteEventForwarder::hold_device()
{
    while (!queue->is_stopping()) {
        try {
            return std::make_unique<Tango::AutoTangoMonitor>(&device);
        } catch (Tango::DevFailed &) {
        }
    }
    return nullptr;
}

// Pushes the event on, unless the subscription it came from was dropped
// while the device was busy.
void RemoteEventForwarder::deliver(const RemoteEvent &event)
{
    const auto hold = hold_device();
    if (hold == nullptr || !is_current(event))
        return;
    device.push_Value_event(event);
}

// Reads the remote (bounded like any read of Value) and queues the reading;
// the catch-up rule lets it through only when it shows a change. A failed
// read changes nothing: the channel reports a remote that is down.
void RemoteEventForwarder::confirm(std::uint64_t subscription_number)
{
    RemoteEvent reading;
    reading.subscription = subscription_number;
    reading.from_read = true;
    reading.timed = true;
    {
        const auto hold = hold_device();
        if (hold == nullptr || !is_current(reading))
            return;
        try {
            reading.reading = device.read_remote_value();
        } catch (Tango::DevFailed &) {
            return;
        }
    }
    queue->push(std::move(reading));
}

namespace {

// libtango 9.3.4 keeps one channel per remote event in a process: once a
// second subscription to the same remote attribute is dropped and made
// again (an Init of one of two devices on it), the other one receives
// nothing more. So one device per server forwards a given remote attribute;
// the others on it are served through polling.
class ForwardedAttributes {
public:
    bool claim(const std::string &name)
    {
        std::lock_guard<std::mutex> hold(mutex);
        return names.insert(key(name)).second;
    }

    void release(const std::string &name)
    {
        std::lock_guard<std::mutex> hold(mutex);
        names.erase(key(name));
    }

private:
    static std::string key(std::string name)
    {
        std::transform(name.begin(), name.end(), name.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        return name;
    }

    std::mutex mutex;
    std::set<std::string> names;
};

ForwardedAttributes &forwarded_attributes()
{
    static ForwardedAttributes registry;
    return registry;
}

}  // namespace

// Runs under the device's monitor, on the forwarding thread.
void Mensurex::push_Value_event(const RemoteEvent &event)
{
    if (!read_enabled)
        return;
    Tango::Attribute &attr = get_device_attr()->get_attr_by_name("Value");
    try {
        if (event.failed) {
            Tango::DevFailed failure(event.errors);
            attr.fire_change_event(&failure);
            attr.fire_archive_event(&failure);
            return;
        }
        set_Value_from(attr, event.reading);
        attr.fire_change_event();
        attr.fire_archive_event();
    } catch (Tango::DevFailed &e) {
        ERROR_STREAM << "forwarding an event of " << attributeName_read << " failed: " << e << std::endl;
    }
}

// Whether the device pushes Value's change and archive events itself (with
// no criteria checked), or Tango's polling sends them by their criteria.
void Mensurex::push_Value_events_by_hand(bool by_hand)
{
    set_change_event("Value", by_hand, !by_hand);
    set_archive_event("Value", by_hand, !by_hand);
}

// Value's change and archive events are pushed by the device itself while
// the remote attribute, named through a database, offers change events;
// otherwise they come, as for any attribute, from the polling of Value.
void Mensurex::start_forwarding()
{
    // libtango 9.3.4 crashes the process (in its keep-alive thread's
    // reconnection) some seconds after a "#dbase=no" device it has event
    // subscriptions to comes back from a restart. Such a remote is served
    // through the polling of Value only.
    if (attributeName_read.find("#dbase=no") != std::string::npos)
        return;
    if (!forwarded_attributes().claim(attributeName_read))
        return;
    if (!event_forwarder)
        event_forwarder = std::make_unique<RemoteEventForwarder>(*this);
    push_Value_events_by_hand(true);
    if (event_forwarder->subscribe(*read_proxy, attributeName_read)) {
        forwarded_name = attributeName_read;
    } else {
        push_Value_events_by_hand(false);
        forwarded_attributes().release(attributeName_read);
    }
}

void Mensurex::stop_forwarding()
{
    if (event_forwarder)
        event_forwarder->unsubscribe();
    if (!forwarded_name.empty()) {
        push_Value_events_by_hand(false);
        forwarded_attributes().release(forwarded_name);
        forwarded_name.clear();
    }
}

}  // namespace Mensurex_ns
