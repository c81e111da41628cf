#include "device/events/tango_event_source.h"

#include "device/remote/conversion.h"
#include "device/remote/failure_kind.h"

#include <thread>
#include <utility>

namespace Mensurex_ns {

namespace {

// Runs on the library's event thread; for the reading that answers the
// subscription, on the subscribing one, and that one is dropped.
class Callback : public Tango::CallBack {
public:
    Callback(EventSource::Sink sink, std::string attribute_name)
        : sink(std::move(sink)), attribute_name(std::move(attribute_name)), subscriber(std::this_thread::get_id())
    {
    }

    void push_event(Tango::EventData *data) override
    {
        if (std::this_thread::get_id() == subscriber)
            return;
        RemoteEvent event;
        event.arrival = std::chrono::steady_clock::now();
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
        sink(std::move(event));
    }

private:
    EventSource::Sink sink;
    std::string attribute_name;
    std::thread::id subscriber;
};

class TangoEventSource : public EventSource {
public:
    explicit TangoEventSource(std::string attribute_name) : attribute_name(std::move(attribute_name)) {}

    ~TangoEventSource() override { unsubscribe(); }

    SubscribeOutcome subscribe(Sink sink) override
    {
        auto callback = std::make_unique<Callback>(std::move(sink), attribute_name);
        try {
            auto remote = std::make_unique<Tango::AttributeProxy>(attribute_name.c_str());
            // Stateful: a remote attribute that offers no change events
            // refuses here.
            id = remote->subscribe_event(Tango::CHANGE_EVENT, callback.get(), false);
            proxy = std::move(remote);
        } catch (Tango::DevFailed &e) {
            return may_pass(e) ? SubscribeOutcome::failed_for_now : SubscribeOutcome::refused;
        }
        this->callback = std::move(callback);
        return SubscribeOutcome::subscribed;
    }

    void unsubscribe() override
    {
        if (callback == nullptr)
            return;
        try {
            // Returns once a callback that is running has finished.
            proxy->unsubscribe_event(id);
            callback.reset();
            proxy.reset();
        } catch (Tango::DevFailed &) {
            // The library may still call it: both stay, deliberately leaked.
            (void)callback.release();
            (void)proxy.release();
        }
    }

private:
    std::string attribute_name;
    std::unique_ptr<Tango::AttributeProxy> proxy;
    std::unique_ptr<Callback> callback;
    int id = 0;
};

}  // namespace

std::unique_ptr<EventSource> tango_event_source(const std::string &attribute_name)
{
    return std::make_unique<TangoEventSource>(attribute_name);
}

}  // namespace Mensurex_ns
