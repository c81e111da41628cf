// The Mensurex device: one remote attribute seen through two expressions.
#pragma once

#include <tango.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/failure_log_budget.h"
#include "device/checks/configuration_check.h"
#include "device/direction.h"
#include "device/monitor_release.h"
#include "device/request_gate.h"
#include "device/write_lane.h"
#include "device/remote/conversion.h"
#include "device/remote/reconnector.h"
#include "device/remote/guard.h"
#include "device/remote/timeout_property.h"
#include "device/start_properties.h"
#include "expr/expression.h"

namespace Mensurex_ns {

// Lock rule: every member is touched only while the device's monitor (the
// Tango monitor of its BY_DEVICE serialisation model) is held. Tango takes
// it for the request and polling threads; the forwarding threads take it
// through ValueForwarding::try_hold, the reconnector before it calls
// reconnection_failed or reconnected.
//
// A read or a write of Value lets go of the monitor for its remote round
// trip (round_trip, MonitorLetGo), so that the requests of several clients
// wait for the remote together; meanwhile it touches nothing of the device,
// only what it owns (Direction::InUse: copies of the proxy and the guard,
// the value it writes). Once it holds the monitor again, a direction that
// was replaced meanwhile (a lost remote, a reconnection) makes a read start
// again and a write keep its outcome (require_still_serving). The engine's
// expressions and their inputs are only evaluated under the monitor.
//
// `request_gate` keeps Init and the device's deletion apart from the reads
// and writes: a request holds it from entry to reply, delete_device closes
// it (waiting, the monitor let go, until the requests inside have left) and
// init_device reopens it. The writes go through `write_lane`: a client's one
// at a time, in the order the device took them, those of different clients
// side by side while the remote answers well within the bound, reads beside
// them. Both are taken before the monitor: nobody waits for them while
// holding the monitor (RequestGate, WriteLane).
//
// Two things leave the monitor's reach beside a round trip: a remote call
// left running past its request owns copies of the proxy and the guard
// (shared pointers), and the guards' shared Silence has a mutex of its own
// (see RemoteGuard). The monitor is never taken while a lock of the
// forwarding (TargetAnchor, SharedSubscriptions) or of the reconnector is
// held; see doc/design.md, "Lock order".
class Mensurex : public Tango::Device_5Impl, public ReconnectionTarget {
public:
    // The class builds its devices with the second; nothing in this server
    // calls the other two, kept as the device's documented constructors.
    Mensurex(Tango::DeviceClass *cl, std::string &name);
    Mensurex(Tango::DeviceClass *cl, const char *name);
    Mensurex(Tango::DeviceClass *cl, const char *name, const char *description);
    ~Mensurex() override;

    void init_device() override;
    void delete_device() override;
    void always_executed_hook() override;
    void read_attr_hardware(std::vector<long> &attr_list) override;
    Tango::DevState dev_state() override;
    Tango::ConstDevString dev_status() override;

    virtual void read_Value(Tango::Attribute &attr);
    virtual void write_Value(Tango::WAttribute &attr);
    virtual bool is_Value_allowed(Tango::AttReqType type);

    // Refreshes the property texts from the database, or from `stored`,
    // what the start read of it for this device. A property that is gone
    // from it keeps its value, and is named in kept_property_notices.
    void get_device_property(std::optional<StoredProperties> stored = std::nullopt);

    // Whether a remote call lets go of the device's monitor while it waits
    // for the remote: only the reads and writes of Value do, inside the
    // request gate (a read also lets go of Value's buffer, see
    // MonitorRelease); the forwarding and State hold the device throughout.
    struct RoundTrip {
        bool lets_go = false;
        omni_mutex *value_buffer = nullptr;
        static RoundTrip holding_device() { return {}; }
        static RoundTrip letting_go(omni_mutex *value_buffer) { return {true, value_buffer}; }
    };
    RemoteReading read_remote_value(RoundTrip trip = RoundTrip::holding_device());

    // Value's forwarded events follow its criteria as soon as they are set.
    void set_attribute_config_3(const Tango::AttributeConfigList_3 &new_conf) override;
    void set_attribute_config_4(const Tango::AttributeConfigList_3 &new_conf, const Tango::ClntIdent &client) override;
    void set_attribute_config_5(const Tango::AttributeConfigList_5 &new_conf, const Tango::ClntIdent &client) override;

    // Called by the reconnector, under the device's monitor, with the
    // outcome of an attempt for the initialisation numbered `run`; an
    // outcome for an earlier run is dropped.
    void reconnection_failed(std::uint64_t run, const std::string &attribute_name, const Tango::DevFailed &failure,
                             long next_attempt_ms, bool retried) override;
    std::optional<UnusableConnection> reconnected(std::uint64_t run, RemoteConnection read,
                                                  RemoteConnection write) override;
    // The device's monitor, for the reconnector's thread.
    std::unique_ptr<Hold> hold_for_reconnection() override;

private:
    // The constructors' init_device, under the device's monitor as an Init's.
    void init_device_holding_itself();
    // The forwarding of the remote attribute's change events to Value's
    // (value_events.cpp).
    class ValueForwarding;
    struct ValueForwardingDeleter {
        void operator()(ValueForwarding *forwarding) const;
    };
    // What the forwarding asks of the device, beside the public reads.
    bool reads_remote() const { return read_direction.enabled; }
    const std::string &read_attribute_name() const { return properties.attribute_read; }
    double Value_buffer() const { return *read_value_buffer; }
    void forget_Value_quality() { last_value_quality.reset(); }
    RemoteReturns read_remote_returns() const { return read_direction.guard ? read_direction.guard->returns() : RemoteReturns{}; }

    // A direction replaced during a request's round trip
    // (require_still_serving); caught by read_Value, which reads again.
    struct DirectionReplaced {};
    void require_still_serving(const Direction &direction, const Direction::InUse &used) const;
    template <typename Call>
    auto round_trip(RoundTrip trip, Call call) -> decltype(call())
    {
        if (!trip.lets_go)
            return call();
        const MonitorLetGo let_go(get_dev_monitor(), trip.value_buffer);
        return call();
    }
    // Reads and writes of Value against Init and deletion, and the writes'
    // turns; see the lock rule.
    RequestGate request_gate;
    WriteLane write_lane;

    // Tango builds the reply to a read from this storage after read_Value
    // returns, so it belongs to the device, not to the request.
    std::unique_ptr<double> read_value_buffer;

    // The device properties, fetched at every initialisation.
    Configuration properties;
    // The notices of the properties that the last initialisation found
    // removed from the database and whose earlier value it kept; and what
    // Status adds about them, whatever the state.
    std::vector<std::string> kept_property_notices;
    std::string kept_properties_status;

    Direction read_direction{properties.attribute_read, properties.expression_read, "reading", "Expression_read"};
    Direction write_direction{properties.attribute_write, properties.expression_write, "writing",
                              "Expression_write"};
    // What the device answers when a remote does not answer in time.
    long remote_timeout_ms = DEFAULT_REMOTE_TIMEOUT_MS;
    // Why the last state request gave FAULT when a remote did not answer it
    // in time; empty otherwise. Shown as the status meanwhile.
    std::string remote_state_problem;
    // Why dev_state gave the state it gave, when the state alone does not
    // say it; and the status text dev_status returns, kept for Tango to copy.
    std::string state_explanation;
    std::string composed_status;

    // Set when this run of init_device failed: such a device reports FAULT
    // even while its remote devices are fine, since it serves neither
    // direction as configured.
    bool initialisation_failed = false;

    // Numbers the runs of init_device: a connection made by the reconnector
    // for one run is never installed in a later one.
    std::uint64_t initialisation_run = 0;
    // Connects, on a thread of its own, the remotes that could not be reached
    // at initialisation. Lives as long as the device, like the forwarder.
    std::unique_ptr<Reconnector> reconnector;
    // The quality of the last value Value was given (by a read, the polling
    // or a forwarded event); empty while none holds, e.g. after a failed
    // read. State is ALARM while it is ATTR_ALARM or ATTR_WARNING.
    std::optional<Tango::AttrQuality> last_value_quality;
    // Which remote failures of reads, writes and state requests are logged:
    // a polled Value of a remote that is down fails at every poll.
    FailureLogBudget remote_failures_logged;
    // When the forwarding's watch last pinged the read remote while it was
    // silent.
    std::chrono::steady_clock::time_point last_silent_ping{};

    // Value's set-point, the remote write attribute's in Value's units
    // (value_set_point.cpp). Where it comes from is chosen at each
    // initialisation once the proxies are there.
    enum class SetPointSource {
        // No write attribute: Value shows no set-point (NaN). Also without
        // a read attribute, when Value's readings carry none at all.
        none,
        // The write attribute is the one read: every reading carries it.
        reading,
        // Another attribute of the same device: read with the read attribute,
        // in the same request.
        read_along,
        // An attribute of another device: read at initialisation only.
        initialisation,
    };
    SetPointSource set_point_source = SetPointSource::none;
    // The write attribute's set-point as last read (raw), for the last two
    // sources; empty when it had none.
    std::optional<double> write_set_point;
    // Set by a client's write while the set-point comes from another
    // attribute: the client's own set-point stays shown until that attribute
    // is read again (by the next read of Value, or the next initialisation),
    // rather than the one read before the write.
    bool clients_set_point_shown = false;
    // Value's writable side, found once: it lives as long as the device, and
    // a look-up by name copies and lower-cases names at every event.
    Tango::WAttribute *value_set_point = nullptr;

    // Set while Value's events are pushed by the device although nothing is
    // forwarded: an Init dropped the forwarding, or could not reach a remote
    // that may offer events; until the forwarding is made again, or the
    // remote refuses it. Its subscribers are told meanwhile.
    bool value_events_await_forwarding = false;

    // Set when this run's audit of the access rules failed (the service
    // could not be asked): it is tried again before each write until it
    // has been made, so that no one writes through the device unaudited
    // for longer than the service is away.
    bool audit_pending = false;

    void complete_initialisation();
    bool build_expressions();
    void tell_forwarded_subscribers();
    // Whether the remote read attribute may offer events to forward: it is
    // named through a database.
    bool may_forward_Value_events() const;
    void fail_connection(const std::string &prefix, const std::string &attribute_name,
                         const Tango::DevFailed *failure, const std::string &retry_note);
    void fail_connection(const std::string &status);
    [[noreturn]] void refuse_disabled(const char *reason, const std::string &description);
    void log_request_failure(FailedRequest kind, const char *request, const Tango::DevFailed &failure);
    Tango::DevState combined_state();
    void refresh_Value_quality();

    bool read_properties_or_report();
    void report_kept_properties();
    // Reports a configuration refused, and puts both directions out of service.
    void refuse_configuration(const Refusal &refusal);
    void audit_access();
    void retry_pending_audit();
    // Made at the first forwarding and kept as long as the device: a
    // forwarding thread may be waiting for the monitor that an Init holds,
    // and what was last sent must outlive an Init.
    std::unique_ptr<ValueForwarding, ValueForwardingDeleter> value_forwarding;

    void connect_proxies(std::string &proxy_name);
    void share_read_proxy();
    void connect_proxy(Direction &direction, std::string &proxy_name);
    bool connect_or_report();
    void require_usable_remotes(std::string &proxy_name);
    bool refuse_own_server();
    void fail_initialisation(const std::string &status);
    void fail_configuration(const std::string &status);
    bool build_direction(Direction &direction);
    void guard_remotes();
    Tango::DevState remote_state(const std::shared_ptr<Tango::AttributeProxy> &proxy, RemoteGuard &guard);
    void read_Value_from_remote(Tango::Attribute &attr);
    void write_Value_to_remote();
    // Writes `value`, what the write expression made of the set-point;
    // false when the write direction was found out of service meanwhile.
    bool write_remote_value(double value);
    // remotes_usable before `request` to `attribute` is sent: a failure
    // says nothing was written.
    bool remotes_usable_for_write(const std::string &request, const std::string &attribute);
    void send_write(double value, const std::string &request, const Direction::InUse &used);

    // What the remote attributes are (remote_check.cpp). The description a
    // connection gave is compared with what the device served, and a change
    // logged.
    void learn(Direction &direction, const RemoteDescription &now);
    // Learns again each direction's remote attribute that may have changed
    // (its remote failed since, or a reading showed another type), before a
    // request relies on it; false when one can no longer serve, and then the
    // device is in FAULT, both directions out of service, and connects again
    // by itself. Throws when the remote cannot be asked: it is asked again
    // at the next request. `consequence` ends the message of a time-out.
    bool remotes_usable(const std::string &consequence);
    bool direction_usable(Direction &direction, const std::string &consequence);
    // Puts the device in FAULT for `failure` of the remote attribute
    // `attribute_name`, and connects again with the back-off.
    void lose_remote(const std::string &attribute_name, const Tango::DevFailed &failure);
    void retry_connection();
    // The status of a connection that failed with `failure` and is tried
    // again in `next_attempt_ms`.
    static std::string retried_connection_status(const std::string &attribute_name, const Tango::DevFailed &failure,
                                                 long next_attempt_ms);
    void set_Value_from(Tango::Attribute &attr, const RemoteReading &reading);
    void choose_set_point_source();
    RemoteReading read_remote_value_and_set_point(RoundTrip trip);
    // Value's set-point as the remote gave it with `reading`.
    void show_set_point(const RemoteReading &reading);
    // Forwards the remote attribute's change events as Value's while the
    // remote offers them; callable again once the read proxy is there.
    // Called while holding the device.
    void start_forwarding();
    void stop_forwarding();
    // Whether the remote attribute's events are forwarded as Value's now.
    bool forwards_Value_events() const;
    // Serves a read of the polling from the forwarded events while there
    // are some: Value's change and archive events are one stream.
    bool serve_polling_from_forwarding(Tango::Attribute &attr);
    // The read remote answered: the forwarding renews its subscription when
    // the remote came back since it last looked.
    void note_remote_answered();
    // Pings the read remote device, as the forwarding's watch does.
    void ping_read_remote();
    // Value's subscribers were sent what forwarding did not send them.
    void forget_last_forwarded();
    // Value's change and archive events pushed by the device (true) or
    // made by the polling's criteria (false).
    void push_Value_events_by_hand(bool by_hand);
    // Waits until no forwarding thread uses the device, and keeps them off
    // it from then on; not while holding the device.
    void detach_forwarding();
    void follow_Value_criteria();
};

}  // namespace Mensurex_ns
