// Value's change and archive events made from the remote attribute's own
// change events: what the device does with each event the forwarding hands
// it (shared_subscriptions.h), by Value's criteria.
#include <atomic>
#include <climits>
#include <optional>
#include <thread>

#include "device/class_rebuild.h"
#include "device/remote/failure_text.h"
#include "device/remote/reasons.h"
#include "device/mensurex.h"
#include "device/monitor_try.h"
#include "device/events/proxy_key.h"
#include "device/polling_send.h"
#include "device/events/remote_attribute_key.h"
#include "common/shown_text.h"
#include "device/events/process_subscriptions.h"

namespace Mensurex_ns {

namespace {

// Value's event criteria, as set now. Tango keeps them in members of the
// attribute that it offers no reader for (get_properties builds the whole
// configuration, too much for every event); this derived type only names
// them. "Not set" is INT_MAX, as Tango stores it.
struct EventCriteria {
    bool change = false;
    bool archive = false;
    // In ms; 0 when not set.
    int archive_period = 0;

    bool operator==(const EventCriteria &other) const
    {
        return change == other.change && archive == other.archive && archive_period == other.archive_period;
    }
};

class CriteriaOf : public Tango::Attribute {
public:
    static EventCriteria of(Tango::DeviceImpl &device, Tango::Attribute &attr)
    {
        const auto set = [](const double(&delta)[2]) { return delta[0] != INT_MAX || delta[1] != INT_MAX; };
        // Tango's own lock on the configuration, as its event checks take it.
        Tango::AutoTangoMonitor configuration(&device.get_att_conf_monitor());
        EventCriteria criteria;
        criteria.change = set(attr.*(&CriteriaOf::rel_change)) || set(attr.*(&CriteriaOf::abs_change));
        const int period = attr.*(&CriteriaOf::archive_period);
        criteria.archive_period = period > 0 && period != INT_MAX ? period : 0;
        criteria.archive = set(attr.*(&CriteriaOf::archive_rel_change)) ||
                           set(attr.*(&CriteriaOf::archive_abs_change)) || criteria.archive_period > 0;
        return criteria;
    }
};

bool same_time(const Tango::TimeVal &a, const Tango::TimeVal &b)
{
    return a.tv_sec == b.tv_sec && a.tv_usec == b.tv_usec && a.tv_nsec == b.tv_nsec;
}

// Whether a start of the server, or a RestartServer's rebuild, is under
// way: Tango holds the devices until it is over. Some devices are free
// early in a start; taking the first one held for the end of the start put
// the lanes of every other device back to a busy device's pace (690,000
// retries in the start of 4,000 devices).
bool start_in_progress()
{
    return Tango::Util::instance()->is_svr_starting() || rebuild_in_progress();
}

class MonitorHold : public ForwardingTarget::Hold {
public:
    explicit MonitorHold(Tango::DeviceImpl &device) : hold(&device) {}

private:
    Tango::AutoTangoMonitor hold;
};

// The device's monitor, taken by try_get_monitor. The device keeps one and
// hands it out at every event it is given on the library's event thread:
// released, it lets go of the monitor and stays.
class FreeMonitorHold : public ForwardingTarget::Hold {
public:
    explicit FreeMonitorHold(Tango::TangoMonitor &monitor) : monitor(monitor) {}
    void release() override { monitor.rel_monitor(); }
    FreeMonitorHold(const FreeMonitorHold &) = delete;
    FreeMonitorHold &operator=(const FreeMonitorHold &) = delete;

private:
    Tango::TangoMonitor &monitor;
};

}  // namespace

// The device's side of forwarding. Everything here runs while holding the
// device (its monitor): on a forwarding thread, or in init_device and
// delete_device.
class Mensurex::ValueForwarding : public ForwardingTarget {
public:
    explicit ValueForwarding(Mensurex &device)
        : device(device), anchor(std::make_shared<TargetAnchor>(*this)), polling(device, "value"),
          free_hold(device.get_dev_monitor())
    {
    }

    HoldPtr try_hold(bool wait) override
    {
        HoldPtr hold;
        if (!wait) {
            // Never waits: this may run on the library's event thread.
            if (!try_get_monitor(device.get_dev_monitor()))
                return nullptr;
            hold.reset(&free_hold);
        } else {
            try {
                hold = std::make_unique<MonitorHold>(device);
            } catch (Tango::DevFailed &) {
                // Held longer than the monitor's time-out by a request.
                return nullptr;
            }
        }
        // Busy, like a device that a request holds, while the polling may
        // still send the events of its last reading (polling_send.h), and
        // while an initialisation runs: an Init lets go of the monitor while
        // it waits for the requests inside to leave, and a forwarding thread
        // once read the remote through a device still joining.
        if (!polling.sending() && !device.request_gate.closed_for_init())
            return hold;
        hold.reset();
        if (wait)
            std::this_thread::sleep_for(POLLING_SEND_RETRY);
        return nullptr;
    }

    // A reading of Value by the polling while the remote's events are
    // forwarded: Value as the last event left it, so that the polling finds
    // no change to send of its own, and the forwarding waits until the
    // polling has sent what it found. False, with Value untouched, before the
    // first event.
    bool serve_polling(Tango::Attribute &attr);
    // The read remote answered a request; `returns` is how many times it
    // came back after a failure. A return since the last one seen renews
    // the subscription, which may be stale.
    void remote_answered(const RemoteReturns &returns);
    bool polling_reads() const { return polling.on_polling_thread(); }
    // Tango holds every device from its construction until the start of
    // the server (or a RestartServer) has built them all.
    bool held_by_start() const override { return start_in_progress(); }

    Wake deliver(const RemoteEvent &event) override;
    RemoteReading read_once() override { return device.read_remote_value(); }
    void ping() override { device.ping_read_remote(); }
    Wake wake() override;
    void subscription_made() override;

    void start(const std::string &key);
    void stop();
    void follow_new_criteria()
    {
        if (pushed_by)
            follow_criteria(value_attribute());
    }
    void detach() { anchor->detach(); }
    // Value's subscribers were sent something that did not come through
    // here (an error at an Init, the polling's events): the next reading is
    // news to them even when it repeats the last one forwarded.
    void forget_last_sent() { last_sent.reset(); }
    bool forwarding() const { return membership != nullptr && subscribed; }
    // For the log macros.
    log4tango::Logger *get_logger() { return device.get_logger(); }

private:
    struct Sent {
        double value;
        Tango::AttrQuality quality;
        Tango::TimeVal time;
    };

    // Found once: the attribute lives as long as the device, and a look-up
    // by name copies and lower-cases names at every event.
    Tango::Attribute &value_attribute()
    {
        if (value == nullptr)
            value = &device.get_device_attr()->get_attr_by_name("Value");
        return *value;
    }
    EventCriteria follow_criteria(Tango::Attribute &attr);
    Wake next_wake() const;
    bool repeats_last_sent(Tango::Attribute &attr, const RemoteReading &reading);
    void fire(Tango::Attribute &attr, const RemoteEvent &event, bool change);

    Mensurex &device;
    Tango::Attribute *value = nullptr;
    std::shared_ptr<TargetAnchor> anchor;
    std::unique_ptr<SharedSubscriptions::Membership> membership;
    // The membership's subscription is made: while it is not (it failed for
    // a reason that may pass, and is made again), Value's events are the
    // polling's, as for a device that forwards nothing.
    bool subscribed = false;
    // Whether Value's events are pushed by the device, and by which
    // criteria; reset when they go back to the polling.
    std::optional<EventCriteria> pushed_by;
    // The last event given to Value's subscribers, kept across Inits: an
    // Init's first reading of an unchanged remote is no news.
    std::optional<Sent> last_sent;
    std::optional<RemoteEvent> last_event;
    PollingSend polling;
    // What try_hold gives for the monitor taken without waiting.
    FreeMonitorHold free_hold;
    std::uint64_t returns_seen = 0;

    // How long a forwarding thread waiting for the device sleeps while the
    // polling sends.
    static constexpr std::chrono::milliseconds POLLING_SEND_RETRY{1};
};

// Tango checks the criteria of an event pushed by hand only when told to:
// so the device tells it when it starts forwarding and whenever a client
// sets Value's configuration. With none set, every remote event is
// forwarded: Tango would let none through but the first.
EventCriteria Mensurex::ValueForwarding::follow_criteria(Tango::Attribute &attr)
{
    const EventCriteria criteria = CriteriaOf::of(device, attr);
    if (!pushed_by || !(*pushed_by == criteria)) {
        attr.set_change_event(true, criteria.change);
        attr.set_archive_event(true, criteria.archive);
        pushed_by = criteria;
    }
    return criteria;
}

// Tango sends a periodic archive event when an archive event is asked for
// after the archive period has passed; the polling asks at every poll.
// Without polling, the device asks a tenth of the period after the last
// time, which keeps the records within a tenth of their period, but never
// more often than every 10 ms.
constexpr int ARCHIVE_CHECKS_PER_PERIOD = 10;
constexpr int MIN_ARCHIVE_CHECK_MS = 10;

ForwardingTarget::Wake Mensurex::ValueForwarding::next_wake() const
{
    if (!pushed_by || pushed_by->archive_period == 0)
        return std::nullopt;
    return std::chrono::milliseconds(std::max(MIN_ARCHIVE_CHECK_MS, pushed_by->archive_period / ARCHIVE_CHECKS_PER_PERIOD));
}

// Value as just set from `reading` against what was last sent: the same
// value, quality and time are the same event.
bool Mensurex::ValueForwarding::repeats_last_sent(Tango::Attribute &attr, const RemoteReading &reading)
{
    const Sent now{device.Value_buffer(), attr.get_quality(), reading.time};
    const bool repeated = last_sent && last_sent->value == now.value && last_sent->quality == now.quality &&
                          same_time(last_sent->time, now.time);
    last_sent = now;
    return repeated;
}

// Pushes `event` on, Value being set from it already when it holds a
// reading; an archive event only unless `change`.
void Mensurex::ValueForwarding::fire(Tango::Attribute &attr, const RemoteEvent &event, bool change)
{
    if (event.failed) {
        Tango::DevFailed failure(shown_errors(event.errors));
        if (change)
            attr.fire_change_event(&failure);
        attr.fire_archive_event(&failure);
        return;
    }
    if (change)
        attr.fire_change_event();
    attr.fire_archive_event();
}

ForwardingTarget::Wake Mensurex::ValueForwarding::deliver(const RemoteEvent &event)
{
    if (!device.reads_remote() || !forwarding())
        return std::nullopt;
    Tango::Attribute &attr = value_attribute();
    try {
        if (event.failed) {
            last_sent.reset();
            // Value holds no reading now: State must not keep an alarm of
            // the one before.
            device.forget_Value_quality();
        } else {
            device.set_Value_from(attr, event.reading);
            if (repeats_last_sent(attr, event.reading))
                return next_wake();
        }
        last_event = event;
        fire(attr, event, true);
    } catch (Tango::DevFailed &e) {
        ERROR_STREAM << logged_text("forwarding an event of " + shown_text(device.read_attribute_name()) +
                                    " failed: " + failure_log_line(e))
                     << std::endl;
    }
    return next_wake();
}

bool Mensurex::ValueForwarding::serve_polling(Tango::Attribute &attr)
{
    if (!forwarding() || !last_event)
        return false;
    polling.reading();
    if (last_event->failed)
        throw Tango::DevFailed(last_event->errors);
    device.set_Value_from(attr, last_event->reading);
    return true;
}

void Mensurex::ValueForwarding::remote_answered(const RemoteReturns &returns)
{
    if (!forwarding() || returns.count == returns_seen)
        return;
    returns_seen = returns.count;
    membership->renew(returns.last);
}

// A remote that does not answer in time holds the device for up to
// Remote_timeout at each ping, and its clients wait behind: while it is
// silent, the watch pings it only every SILENT_PING_INTERVAL.
constexpr std::chrono::seconds SILENT_PING_INTERVAL{5};

void Mensurex::ping_read_remote()
{
    const auto now = std::chrono::steady_clock::now();
    if (read_direction.guard->silent() && now - last_silent_ping < SILENT_PING_INTERVAL)
        Tango::Except::throw_exception(MENSUREX_REMOTE_TIMEOUT,
                                       "The remote attribute " + read_direction.guard->attribute_name() +
                                           " has not answered since it did not in time",
                                       "Mensurex::ping_read_remote");
    if (read_direction.guard->silent())
        last_silent_ping = now;
    read_direction.guard->run_repeatable("a ping", "", [proxy = read_direction.proxy] { return proxy->ping(); });
    note_remote_answered();
}

void Mensurex::note_remote_answered()
{
    if (value_forwarding)
        value_forwarding->remote_answered(read_remote_returns());
}

bool Mensurex::serve_polling_from_forwarding(Tango::Attribute &attr)
{
    return value_forwarding && value_forwarding->forwarding() && value_forwarding->polling_reads() &&
           value_forwarding->serve_polling(attr);
}

// Asks Tango for the archive event of Value as it stands: Tango sends it
// when the archive period has passed.
ForwardingTarget::Wake Mensurex::ValueForwarding::wake()
{
    if (!device.reads_remote() || !forwarding() || !last_event || !pushed_by || pushed_by->archive_period == 0)
        return std::nullopt;
    Tango::Attribute &attr = value_attribute();
    try {
        if (!last_event->failed)
            device.set_Value_from(attr, last_event->reading);
        fire(attr, *last_event, false);
    } catch (Tango::DevFailed &e) {
        ERROR_STREAM << logged_text("a periodic archive event of " + shown_text(device.read_attribute_name()) +
                                    " failed: " + failure_log_line(e))
                     << std::endl;
    }
    return next_wake();
}

// The device holds itself while it joins, so the membership's first reading
// waits until Value's events follow their criteria.
void Mensurex::ValueForwarding::start(const std::string &key)
{
    stop();
    returns_seen = device.read_remote_returns().count;
    membership = process_subscriptions().join(key, device.read_attribute_name(), anchor,
                                              std::chrono::milliseconds(device.remote_timeout_ms));
    if (membership && !membership->awaits_subscription())
        subscription_made();
}

// Value's events, the polling's until now, are pushed by the device.
void Mensurex::ValueForwarding::subscription_made()
{
    if (!membership || subscribed)
        return;
    subscribed = true;
    returns_seen = device.read_remote_returns().count;
    follow_criteria(value_attribute());
}

// Value's events go back to the polling.
void Mensurex::ValueForwarding::stop()
{
    membership.reset();
    subscribed = false;
    last_event.reset();
    if (pushed_by) {
        device.set_change_event("Value", false, true);
        device.set_archive_event("Value", false, true);
        pushed_by.reset();
    }
}

// Value's change and archive events are pushed by the device itself while
// the remote attribute, named through a database, offers change events;
// otherwise they come, as for any attribute, from the polling of Value.
void Mensurex::start_forwarding()
{
    if (!read_direction.enabled || !read_direction.proxy)
        return;
    // libtango 9.3.4 crashes the process (in its keep-alive thread's
    // reconnection) some seconds after a "#dbase=no" device it has event
    // subscriptions to comes back from a restart. Such a remote is served
    // through the polling of Value only.
    if (!read_direction.proxy->get_device_proxy()->is_dbase_used())
        return;
    if (!value_forwarding)
        value_forwarding.reset(new ValueForwarding(*this));
    value_forwarding->start(attribute_key(*read_direction.proxy));
}

void Mensurex::ValueForwardingDeleter::operator()(ValueForwarding *forwarding) const
{
    delete forwarding;
}

void Mensurex::stop_forwarding()
{
    if (value_forwarding)
        value_forwarding->stop();
}

// A client that subscribes is refused when Value's events are checked
// against criteria that are not set, so the device follows a new
// configuration at once rather than at the next remote event.
void Mensurex::follow_Value_criteria()
{
    const auto hold = std::make_unique<MonitorHold>(*this);
    if (value_forwarding)
        value_forwarding->follow_new_criteria();
}

void Mensurex::set_attribute_config_3(const Tango::AttributeConfigList_3 &new_conf)
{
    Tango::Device_5Impl::set_attribute_config_3(new_conf);
    follow_Value_criteria();
}

void Mensurex::set_attribute_config_4(const Tango::AttributeConfigList_3 &new_conf, const Tango::ClntIdent &client)
{
    Tango::Device_5Impl::set_attribute_config_4(new_conf, client);
    follow_Value_criteria();
}

void Mensurex::set_attribute_config_5(const Tango::AttributeConfigList_5 &new_conf, const Tango::ClntIdent &client)
{
    Tango::Device_5Impl::set_attribute_config_5(new_conf, client);
    follow_Value_criteria();
}

void Mensurex::forget_last_forwarded()
{
    if (value_forwarding)
        value_forwarding->forget_last_sent();
}

bool Mensurex::forwards_Value_events() const
{
    return value_forwarding && value_forwarding->forwarding();
}

void Mensurex::push_Value_events_by_hand(bool by_hand)
{
    set_change_event("Value", by_hand, !by_hand);
    set_archive_event("Value", by_hand, !by_hand);
}

void Mensurex::detach_forwarding()
{
    if (value_forwarding)
        value_forwarding->detach();
}

}  // namespace Mensurex_ns
