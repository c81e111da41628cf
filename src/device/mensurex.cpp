// The device's life: construction, init_device (properties, their checks,
// the proxies, the expressions, the forwarding of events), its release, and
// State and Status. A failure of an initialisation never leaves
// init_device: the device is put in FAULT with a status that says why, and
// the server stays in service. The read and write paths of Value are in
// value_io.cpp, the forwarding of its events in value_events.cpp.
#include "device/mensurex.h"

#include <new>

#include "device/checks/access_audit.h"
#include "device/class_rebuild.h"
#include "device/checks/configuration_check.h"
#include "device/console_line.h"
#include "device/events/process_subscriptions.h"
#include "device/events/proxy_key.h"
#include "device/remote/database_probe.h"
#include "device/remote/error_stack.h"
#include "device/remote/failure_text.h"
#include "common/lower_case.h"
#include "device/checks/local_remote.h"
#include "device/remote/attribute_address.h"
#include "device/remote/reasons.h"
#include "device/remote/link.h"
#include "device/remote/reconnector.h"
#include "device/remote/remote_silences.h"
#include "device/checks/statuses.h"
#include "common/shown_text.h"
#include "expr/warnings.h"

namespace Mensurex_ns {

Mensurex::Mensurex(Tango::DeviceClass *cl, std::string &name)
    : Tango::Device_5Impl(cl, name.c_str(), "A TANGO device", Tango::UNKNOWN, NOT_INITIALISED)
{
    init_device_holding_itself();
}

Mensurex::Mensurex(Tango::DeviceClass *cl, const char *name)
    : Tango::Device_5Impl(cl, name, "A TANGO device", Tango::UNKNOWN, NOT_INITIALISED)
{
    init_device_holding_itself();
}

Mensurex::Mensurex(Tango::DeviceClass *cl, const char *name, const char *description)
    : Tango::Device_5Impl(cl, name, description, Tango::UNKNOWN, NOT_INITIALISED)
{
    init_device_holding_itself();
}

// A forwarding thread may take the device as soon as init_device has joined
// a subscription, and run the membership's first reading while init_device
// still sets up the forwarding. An Init runs init_device under the monitor,
// which keeps it waiting; Tango takes it at a start only once it exports the
// device, after the constructor, so the device holds itself meanwhile (seen
// with ThreadSanitizer: members of the forwarding read and written at once,
// and the first reading of a device at a start dropped as not forwarding yet).
void Mensurex::init_device_holding_itself()
{
    Tango::AutoTangoMonitor hold(&get_dev_monitor());
    init_device();
}

namespace {

// Tango deletes every device of the server, one after the other, at a
// RestartServer (on its restart thread) and at shutdown. A forwarding thread
// that pushes an event of a device while Tango deletes another one races
// with the library (the server crashed so), so then no device of the
// process is reached by the forwarding from the first deletion on.
bool whole_server_goes()
{
    if (dynamic_cast<Tango::ServRestartThread *>(omni_thread::self()) != nullptr)
        return true;
    return Tango::Util::instance()->is_svr_shutting_down();
}

}  // namespace

namespace {

// Reopens the request gate when init_device ends, however it ends.
struct GateReopening {
    RequestGate &gate;
    explicit GateReopening(RequestGate &gate) : gate(gate) {}
    ~GateReopening() { gate.reopen(); }
};

}  // namespace

Mensurex::~Mensurex()
{
    device_deleted();
    // The reconnecting thread goes first (it may be about to start the
    // forwarding), then forwarding lets go of the device: a forwarding
    // thread may be about to use what delete_device releases.
    reconnector.reset();
    if (whole_server_goes())
        process_subscriptions().close_all();
    detach_forwarding();
    delete_device();
}

// Releases what init_device built, so that a re-initialisation starts from
// nothing and memory stays flat over any number of Init commands. Each
// expression goes before the variable it refers to. The read buffer stays:
// init_device replaces it, and a read must find it even when a
// re-initialisation stopped early on a database failure.
void Mensurex::delete_device()
{
    // No read or write is inside the device from here until init_device
    // ends (or the device is gone).
    MonitorRelease monitor(get_dev_monitor());
    request_gate.close(monitor);
    if (reconnector)
        reconnector->cancel();
    last_value_quality.reset();
    if (forwards_Value_events())
        value_events_await_forwarding = true;
    stop_forwarding();
    read_direction.release();
    write_direction.release();
    remote_state_problem.clear();
    set_point_source = SetPointSource::none;
    write_set_point.reset();
}

void Mensurex::always_executed_hook() {}

// Every failure of an initialisation reaches the device's Tango log, where
// an operator finds it when the console goes nowhere (under Starter).
void Mensurex::fail_initialisation(const std::string &status)
{
    ERROR_STREAM << logged_text("initialisation failed: " + status) << std::endl;
    set_status(escaped_text(status));
    set_state(Tango::FAULT);
    initialisation_failed = true;
}

void Mensurex::fail_configuration(const std::string &status)
{
    read_direction.enabled = false;
    write_direction.enabled = false;
    fail_initialisation(status);
}

void Mensurex::refuse_configuration(const Refusal &refusal)
{
    if (refusal.logged)
        ERROR_STREAM << logged_text(refusal.status) << std::endl;
    console_line(refusal.console);
    fail_configuration(refusal.status);
}

// Builds the proxy of each direction whose attribute name is set. The name
// whose proxy is being built is kept in `proxy_name` for the messages of a
// failure.
void Mensurex::connect_proxies(std::string &proxy_name)
{
    connect_proxy(read_direction, proxy_name);
    if (read_direction.proxy && write_direction.attribute_name == read_direction.attribute_name)
        share_read_proxy();
    else
        connect_proxy(write_direction, proxy_name);
}

// Both directions on one attribute, as most devices have it: one proxy
// serves both (its calls are those of one device, under its monitor, with
// one bound), so that an initialisation connects once, not twice.
void Mensurex::share_read_proxy()
{
    write_direction.proxy = read_direction.proxy;
    learn(write_direction, read_direction.description);
    write_direction.enabled = true;
    console_line("connected to ", shown_text(write_direction.attribute_name), " for ", write_direction.purpose);
}

void Mensurex::connect_proxy(Direction &direction, std::string &proxy_name)
{
    if (direction.attribute_name.empty()) {
        direction.enabled = false;
        console_line("NOT connected to ");
        return;
    }
    proxy_name = direction.attribute_name;
    RemoteConnection connection = connect_attribute(proxy_name, remote_timeout_ms);
    direction.proxy = std::move(connection.proxy);
    learn(direction, connection.description);
    direction.enabled = true;
    console_line("connected to ", shown_text(proxy_name), " for ", direction.purpose);
}

// What each connected direction will do with its attribute is possible
// (writing, for the write direction). The attribute whose check fails is
// named in `proxy_name`.
void Mensurex::require_usable_remotes(std::string &proxy_name)
{
    for (Direction *direction : {&read_direction, &write_direction}) {
        if (!direction->enabled)
            continue;
        proxy_name = direction->attribute_name;
        require_usable(direction->description, proxy_name,
                       direction == &write_direction ? RemoteUse::writing : RemoteUse::reading);
    }
}

// Fetches the properties; when the database cannot be asked (its host cut
// off, for instance), reports it and returns false. The device then serves
// nothing rather than a configuration that may not be the one asked for:
// an Init is how an operator applies new properties.
bool Mensurex::read_properties_or_report()
{
    try {
        // The start's own reading of the database answered for its devices.
        std::optional<StoredProperties> stored = take_start_properties(device_name);
        if (!stored)
            require_database_answer(remote_timeout_ms);
        get_device_property(std::move(stored));
        report_kept_properties();
        return true;
    } catch (Tango::DevFailed &e) {
        ERROR_STREAM << logged_text(failure_log_line(e)) << std::endl;
        const FirstError error = first_error(e);
        const std::string status = properties_unreadable(shown_text(error.reason), shown_text(error.description));
        console_line(status);
        kept_properties_status.clear();
        fail_configuration(status);
        return false;
    }
}

// Guards each direction with the silence of its remote device, which the
// devices of the process with the same Remote_timeout share: a device that
// stopped answering a read will not answer a write either, nor another
// device's request within the same bound. A device with a bound of its own
// keeps it: a shorter one's time-out says nothing of what it would get.
// (connect_attribute has bounded the proxies' calls by the remote timeout.)
void Mensurex::guard_remotes()
{
    const auto silence_of = [this](Tango::AttributeProxy &proxy) {
        return silence_of_remote(device_key(proxy) + " " + std::to_string(remote_timeout_ms));
    };
    if (read_direction.proxy) {
        read_direction.guard = std::make_shared<RemoteGuard>(shown_text(properties.attribute_read), remote_timeout_ms,
                                                             silence_of(*read_direction.proxy));
        read_direction.learnt_at_breaks = read_direction.guard->connection_breaks();
    }
    if (write_direction.proxy) {
        write_direction.guard =
            std::make_shared<RemoteGuard>(shown_text(properties.attribute_write), remote_timeout_ms,
                                          silence_of(*write_direction.proxy));
        write_direction.learnt_at_breaks = write_direction.guard->connection_breaks();
    }
}

// Reports a proxy that could not be built for `attribute_name`: the status
// is `prefix` (the text an operator's tools may look for), the attribute's
// name, why, and `note` (when the device tries again by itself, when).
void Mensurex::fail_connection(const std::string &prefix, const std::string &attribute_name,
                               const Tango::DevFailed *failure, const std::string &note)
{
    std::string status = prefix + " for " + shown_text(attribute_name);
    if (failure != nullptr)
        status += ": " + failure_summary(*failure);
    fail_connection(status + note);
}

void Mensurex::fail_connection(const std::string &status)
{
    read_direction.disconnect();
    write_direction.disconnect();
    fail_configuration(status);
}

bool Mensurex::may_forward_Value_events() const
{
    AttributeAddress remote;
    return parse_attribute_address(properties.attribute_read, remote) && !remote.no_database;
}

// The subscribers of forwarded events, whose remote could not be reached
// at this Init, get an error event instead of silence, and stay subscribed
// (Value's events stay the device's to push) until the remote is back. So
// does a remote that may offer events and has not been reached yet (after a
// power cut, Mensurex may start before it): Tango takes a subscription to
// events the device pushes whether or not Value is polled, so a client can
// subscribe now, gets an error event, and values once the remote is back.
void Mensurex::tell_forwarded_subscribers()
{
    if (!value_events_await_forwarding && !may_forward_Value_events())
        return;
    value_events_await_forwarding = true;
    try {
        push_Value_events_by_hand(true);
        Tango::DevFailed failure(errors_with_ours_first(MENSUREX_DEVICE_FAULT, "Value has no reading: " + get_status(),
                                                        "Mensurex::init_device"));
        Tango::Attribute &attr = get_device_attr()->get_attr_by_name("Value");
        attr.fire_change_event(&failure);
        attr.fire_archive_event(&failure);
        forget_last_forwarded();
    } catch (Tango::DevFailed &e) {
        WARN_STREAM << logged_text("telling Value's subscribers failed: " + failure_log_line(e)) << std::endl;
    }
}

// Builds the proxies; on failure reports it, disables both directions and
// returns false. Every refusal of a proxy is a problem of this device's
// configuration or of its remote device, never a reason to fail the
// device's construction and take the whole server down. A remote that
// cannot be reached is tried again by the reconnector until it answers.
bool Mensurex::connect_or_report()
{
    std::string proxy_name;
    try {
        connect_proxies(proxy_name);
        if (refuse_own_server())
            return false;
        require_usable_remotes(proxy_name);
        guard_remotes();
        return true;
    } catch (std::bad_alloc &) {
        ERROR_STREAM << "std::bad_alloc caught during AttributeProxy initialisation" << std::endl;
        fail_connection(initialization_error(OUT_OF_MEMORY_STATUS), proxy_name, nullptr, "");
        console_line(initialization_error(OUT_OF_MEMORY_STATUS + std::string(" : ") + shown_text(proxy_name)));
    } catch (Tango::DevFailed &e) {
        ERROR_STREAM << logged_text(failure_log_line(e)) << std::endl;
        const FirstError error = first_error(e);
        if (worth_connecting_again(e)) {
            // A remote that cannot be reached, or that answers without the
            // attribute or with it read-only, may be fixed without an Init.
            fail_connection(retried_connection_status(proxy_name, e, Reconnector::first_delay.count()));
            console_line(dynamic_cast<Tango::ConnectionFailed *>(&e) != nullptr
                             ? initialization_error(CONNECTION_FAILED_STATUS + std::string(": ") +
                                                    shown_text(proxy_name))
                             : initialization_error(shown_text(error.reason) + ": " + shown_text(proxy_name)));
            retry_connection();
        } else if (dynamic_cast<Tango::WrongNameSyntax *>(&e) != nullptr && is_name_syntax_reason(error.reason)) {
            fail_connection(initialization_error(WRONG_NAME_STATUS), proxy_name, &e, "");
        } else {
            // E.g. a remote device that the database does not define, or
            // an attribute name that the library refused as it came (it
            // throws the syntax error's type for more than syntax).
            fail_connection(proxy_refused(shown_text(error.reason), shown_text(error.description)), proxy_name,
                            nullptr, "");
            console_line(proxy_refused(shown_text(error.reason), shown_text(proxy_name)));
        }
    }
    return false;
}

// Tango checks access in the client, against the device it calls: whoever
// may write this device writes the remote with this server's rights. The
// users for whom that is more than the rules give them on the remote are
// named in the log, at every initialisation.
void Mensurex::audit_access()
{
    AttributeAddress remote;
    if (!write_direction.enabled || !parse_attribute_address(properties.attribute_write, remote) || remote.no_database)
        return;
    try {
        const std::vector<DeputyWriter> writers =
            deputy_writers(device_name, lower_case(remote.device), remote_timeout_ms);
        if (!writers.empty())
            WARN_STREAM << logged_text("Access control: these users may write Value but not the remote attribute " +
                                       shown_text(properties.attribute_write) +
                                       "; they write it through this device with the rights of this server's OS "
                                       "user: " + shown_text(deputy_list(writers)))
                        << std::endl;
        if (audit_pending)
            WARN_STREAM << "Access control: the rules were audited once the service answered again" << std::endl;
        audit_pending = false;
    } catch (Tango::DevFailed &e) {
        // Said once per run: the retries of a service still away add nothing.
        if (!audit_pending) {
            const FirstError error = first_error(e);
            WARN_STREAM << logged_text("Access control: the rules could not be audited (" + shown_text(error.reason) +
                                       ": " + shown_text(error.description) +
                                       "); the audit is tried again before each write")
                        << std::endl;
        }
        audit_pending = true;
    }
}

void Mensurex::retry_pending_audit()
{
    if (audit_pending)
        audit_access();
}

// Parses one direction's expression over its own variable; false when the
// engine finds the text unusable. The texts go to the engine whole, however
// long they are.
bool Mensurex::build_direction(Direction &direction)
{
    const std::string &text = direction.expression_text;
    direction.variable = std::make_unique<mensurex::Variable>(properties.variable_name.c_str(), &direction.input);
    mensurex::Variable *const variables[] = {direction.variable.get()};
    direction.expression = std::make_unique<mensurex::Expression>(text.c_str(), 1, variables, 0, nullptr);
    // Legal but likely not meant (log10(x) is log(10*x)): logged, never refused.
    for (const mensurex::ExpressionWarning &warning : mensurex::expression_warnings(text, 1, variables, 0, nullptr))
        WARN_STREAM << logged_text(direction.expression_property + std::string(": ") +
                                   shown_text(mensurex::warning_line(warning)))
                    << std::endl;
    if (!direction.expression->has_error(nullptr)) {
        // Only evaluated from now on: the compiled code of its parts is not
        // needed (it was most of the expression's memory).
        direction.expression->drop_inner_code();
        return true;
    }
    console_line("expression ", shown_text(text), " is not valid...");
    fail_initialisation("expression " + shown_text(text) + " is not valid");
    return false;
}

void Mensurex::init_device()
{
    const GateReopening reopening(request_gate);
    INFO_STREAM << "Mensurex::Mensurex() create device " << device_name << std::endl;

    // Every run starts where construction started, so that a successful
    // re-initialisation does not keep reporting an earlier failure.
    set_state(Tango::UNKNOWN);
    set_status(NOT_INITIALISED);
    initialisation_failed = false;
    audit_pending = false;
    ++initialisation_run;
    // Tango's Init has done this already; the first run and any other
    // caller get the same clean start.
    delete_device();

    read_value_buffer = std::make_unique<double>(0.0);
    if (!read_properties_or_report())
        return;

    const std::optional<Refusal> refusal = refusal_before_connecting(properties, remote_timeout_ms, [this] {
        return local_remote_of(device_name, {properties.attribute_read, properties.attribute_write});
    });
    if (refusal) {
        refuse_configuration(*refusal);
        return;
    }

    if (!connect_or_report())
        return;
    complete_initialisation();
}

// The connected remotes are checked again before any call to them, by the
// object they reached rather than by their names: a name that reaches an
// object of this server, however it is spelt (through a database on the
// same schema that TANGO_HOST does not list, say), is a call on the
// caller's thread; to the device itself, it recurses until the stack is
// gone or, beside the monitor, hangs the server. The reconnector connects
// seconds or days after the Init checked the names, and the object is what
// it found then. Such a remote is dropped and refused as at initialisation.
// The names are not searched again here: the reconnector's thread must not
// walk the class's device list while the server builds it.
bool Mensurex::refuse_own_server()
{
    const LocalRemote local =
        connection_to_this_server(device_name, {{properties.attribute_read, read_direction.proxy.get()},
                                                {properties.attribute_write, write_direction.proxy.get()}});
    const std::optional<Refusal> refusal = refusal_of_local(local);
    if (!refusal)
        return false;
    read_direction.disconnect();
    write_direction.disconnect();
    refuse_configuration(*refusal);
    return true;
}

// What follows the connection of the proxies, at initialisation or once the
// reconnector could build them.
void Mensurex::complete_initialisation()
{
    choose_set_point_source();
    if (build_expressions()) {
        audit_access();
        if (read_direction.enabled)
            start_forwarding();
    }
    if (value_events_await_forwarding && !forwards_Value_events()) {
        push_Value_events_by_hand(false);
        forget_last_forwarded();
    }
    value_events_await_forwarding = false;
}

// Checks the expression properties and parses both expressions; false when
// the configuration stops the initialisation.
bool Mensurex::build_expressions()
{
    const auto echo = [](const std::string &line) { console_line(line); };
    if (const std::optional<Refusal> refusal = refusal_of_expressions(properties, echo)) {
        refuse_configuration(*refusal);
        return false;
    }

    if (read_direction.enabled)
        read_direction.enabled = build_direction(read_direction);
    if (write_direction.enabled)
        write_direction.enabled = build_direction(write_direction);
    return true;
}

void Mensurex::reconnection_failed(std::uint64_t run, const std::string &attribute_name,
                                   const Tango::DevFailed &failure, long next_attempt_ms, bool retried)
{
    if (run != initialisation_run)
        return;
    // A refusal that no fix of the remote can mend ends the attempts: it is
    // reported as at initialisation. Any other is reported as an
    // initialisation gives it, with the next attempt.
    const FirstError error = first_error(failure);
    const std::string status =
        escaped_text(retried ? retried_connection_status(attribute_name, failure, next_attempt_ms)
                             : proxy_refused(shown_text(error.reason), shown_text(error.description)) + " for " +
                                   shown_text(attribute_name));
    WARN_STREAM << logged_text("connecting again failed: " + status) << std::endl;
    set_status(status);
    set_state(Tango::FAULT);
}

namespace {

class MonitorHold : public ReconnectionTarget::Hold {
public:
    explicit MonitorHold(Tango::DeviceImpl &device) : hold(&device) {}

private:
    Tango::AutoTangoMonitor hold;
};

}  // namespace

std::unique_ptr<ReconnectionTarget::Hold> Mensurex::hold_for_reconnection()
{
    return std::make_unique<MonitorHold>(*this);
}

std::optional<UnusableConnection> Mensurex::reconnected(std::uint64_t run, RemoteConnection read,
                                                        RemoteConnection write)
{
    if (run != initialisation_run)
        return std::nullopt;
    read_direction.proxy = std::move(read.proxy);
    write_direction.proxy = std::move(write.proxy);
    read_direction.enabled = read_direction.proxy != nullptr;
    write_direction.enabled = write_direction.proxy != nullptr;
    if (refuse_own_server())
        return std::nullopt;
    if (read_direction.enabled)
        learn(read_direction, read.description);
    if (write_direction.enabled)
        learn(write_direction, write.description);
    std::string proxy_name;
    try {
        require_usable_remotes(proxy_name);
    } catch (Tango::DevFailed &e) {
        // Still out of service, as before this attempt; the reconnector
        // tries again after its next delay, as for a remote still down.
        read_direction.release();
        write_direction.release();
        return UnusableConnection{proxy_name, e};
    }
    if (read_direction.enabled)
        console_line("connected to ", shown_text(properties.attribute_read), " for reading");
    if (write_direction.enabled)
        console_line("connected to ", shown_text(properties.attribute_write), " for writing");
    WARN_STREAM << logged_text("connected again to " +
                               shown_text(read_direction.enabled ? properties.attribute_read
                                                                 : properties.attribute_write) +
                               (read_direction.enabled && write_direction.enabled
                                    ? " and " + shown_text(properties.attribute_write)
                                    : std::string()) +
                               ": the device serves without an Init")
                << std::endl;
    guard_remotes();
    // As at the start of a run of init_device.
    set_state(Tango::UNKNOWN);
    set_status(NOT_INITIALISED);
    initialisation_failed = false;
    complete_initialisation();
    return std::nullopt;
}

// A remote device that cannot be asked is a failure of this device too,
// named in the status with why.
Tango::DevState Mensurex::remote_state(const std::shared_ptr<Tango::AttributeProxy> &proxy, RemoteGuard &guard)
{
    try {
        const Tango::DevState state =
            guard.run_repeatable("a state request", "", [proxy] { return proxy->state(); });
        remote_state_problem.clear();
        note_remote_answered();
        return state;
    } catch (Tango::DevFailed &e) {
        log_request_failure(FailedRequest::state, "a state request", e);
        const FirstError error = first_error(e);
        const bool timed_out = error.reason == MENSUREX_REMOTE_TIMEOUT;
        remote_state_problem = escaped_text(timed_out ? error.description
                                                      : "The device is in FAULT state: the device of the remote "
                                                        "attribute " + guard.attribute_name() +
                                                            " cannot be asked for its state: " + failure_summary(e));
        return Tango::FAULT;
    }
}

// The remote side's state: the read attribute's device when it is not ON,
// otherwise the write attribute's device; the device's own stored state
// when it has no remote at all. Sets state_explanation for a state that
// comes from a remote device and is not ON.
Tango::DevState Mensurex::combined_state()
{
    auto from_remote = [&](Tango::DevState state, const std::string &name) {
        if (state == Tango::FAULT && !remote_state_problem.empty())
            state_explanation = remote_state_problem;
        else if (state != Tango::ON)
            state_explanation = std::string("The device is in ") + Tango::DevStateName[state] +
                                " state: the state of the device of the remote attribute " + name + ".";
        return state;
    };
    if (read_direction.proxy) {
        const Tango::DevState read_side =
            from_remote(remote_state(read_direction.proxy, *read_direction.guard), read_direction.guard->attribute_name());
        if (read_side != Tango::ON || !write_direction.proxy)
            return read_side;
    }
    if (write_direction.proxy)
        return from_remote(remote_state(write_direction.proxy, *write_direction.guard),
                           write_direction.guard->attribute_name());
    return get_state();
}

Tango::DevState Mensurex::dev_state()
{
    (void)Tango::DeviceImpl::dev_state();
    DEBUG_STREAM << "Mensurex::dev_state(): entering... !" << std::endl;

    state_explanation.clear();
    if (initialisation_failed)
        return Tango::FAULT;
    const Tango::DevState state = combined_state();
    // A remote that failed since it was learnt (a state request over a new
    // connection, say) is learnt again: a State request finds a remote that
    // came back unusable as a read or write would. One that cannot be asked
    // is what `state` says already, and is not asked again.
    if (state != Tango::FAULT) {
        try {
            if (!remotes_usable(""))
                return Tango::FAULT;
        } catch (Tango::DevFailed &) {
        }
    }
    if (state == Tango::ON)
        refresh_Value_quality();
    // As for any Tango device with an attribute in alarm.
    if (state == Tango::ON && last_value_quality &&
        (*last_value_quality == Tango::ATTR_ALARM || *last_value_quality == Tango::ATTR_WARNING)) {
        state_explanation = std::string("The device is in ALARM state: Value's last reading has quality ") +
                            (*last_value_quality == Tango::ATTR_ALARM ? "ATTR_ALARM" : "ATTR_WARNING") +
                            ", while the remote device is ON.";
        return Tango::ALARM;
    }
    return state;
}

// Agrees with dev_state: the status of a failed initialisation, or why the
// state is what it is; then what the last initialisation kept of removed
// properties.
Tango::ConstDevString Mensurex::dev_status()
{
    std::string status;
    if (!initialisation_failed) {
        const Tango::DevState state = dev_state();
        if (!initialisation_failed)
            status = state_explanation.empty() ? state_status(Tango::DevStateName[state]) : state_explanation;
    }
    if (initialisation_failed)
        status = Tango::DeviceImpl::dev_status();
    composed_status = status + kept_properties_status;
    return composed_status.c_str();
}

}  // namespace Mensurex_ns
