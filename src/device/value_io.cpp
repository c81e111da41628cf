// The read and write paths of "Value".
#include <cmath>
#include <sstream>
#include <utility>

#include "device/console_line.h"
#include "device/remote/failure_text.h"
#include "device/mensurex.h"
#include "device/monitor_release.h"
#include "device/remote/call_bounds.h"
#include "device/remote/failure_kind.h"
#include "device/remote/reasons.h"
#include "device/remote/write_failure.h"
#include "device/remote/write_rights.h"
#include "device/requesting_client.h"
#include "device/value_quality.h"
#include "common/shown_text.h"

namespace Mensurex_ns {

namespace {

bool refused_before_any_remote_call(const std::string &reason)
{
    return reason == MENSUREX_INVALID_VALUE || reason == MENSUREX_OUT_OF_RANGE ||
           reason == MENSUREX_DEVICE_FAULT || reason == MENSUREX_NOT_WRITABLE;
}

}  // namespace

void Mensurex::read_attr_hardware(std::vector<long> &)
{
    DEBUG_STREAM << "Mensurex::read_attr_hardware(vector<long> &attr_list) entering... " << std::endl;
}

bool Mensurex::is_Value_allowed(Tango::AttReqType)
{
    return true;
}

[[noreturn]] void Mensurex::refuse_disabled(const char *reason, const std::string &description)
{
    Tango::Except::throw_exception(reason, description, "Mensurex");
}

// Refused writes are logged every time (a client asked for each); remote
// failures as the budget of their request and kind allows.
void Mensurex::log_request_failure(FailedRequest kind, const char *request, const Tango::DevFailed &failure)
{
    const FirstError error = first_error(failure);
    std::string left_out;
    if (!refused_before_any_remote_call(error.reason)) {
        const FailureLogBudget::Admission admission =
            remote_failures_logged.admit(kind, reason_chain(failure), std::chrono::steady_clock::now());
        if (!admission.logged)
            return;
        if (admission.left_out > 0)
            left_out = " (" + std::to_string(admission.left_out) + " more such failures since this was last logged)";
    }
    WARN_STREAM << logged_text(request + std::string(" failed: ") + failure_log_line(failure) + left_out)
                << std::endl;
}

void Mensurex::read_Value(Tango::Attribute &attr)
{
    DEBUG_STREAM << "Mensurex::read_Value(Tango::Attribute &attr) entering... " << std::endl;
    MonitorRelease monitor(get_dev_monitor(), buffer_held_for_read(attr));
    const GatePassage passage(request_gate, monitor);
    for (;;) {
        try {
            read_Value_from_remote(attr);
            return;
        } catch (const DirectionReplaced &) {
            // The remote was lost or connected again during the round trip:
            // read again, as a request that came after that change.
        } catch (Tango::DevFailed &e) {
            last_value_quality.reset();
            log_request_failure(FailedRequest::read, "a read of Value", e);
            throw;
        }
    }
}

// No value is ever made up: a read direction out of service fails, and one
// left empty on purpose (a write-only device) gives Tango's "no value",
// quality ATTR_INVALID: not an error, since nothing is wrong. A remote that
// refused the read for what its attribute is (gone, say) is learnt again at
// once: the device then answers as an initialisation would.
void Mensurex::read_Value_from_remote(Tango::Attribute &attr)
{
    if (read_direction.enabled && remotes_usable("")) {
        if (serve_polling_from_forwarding(attr))
            return;
        try {
            const RemoteReading reading = read_remote_value(RoundTrip::letting_go(buffer_held_for_read(attr)));
            if (!read_direction.relearn || remotes_usable("")) {
                set_Value_from(attr, reading);
                return;
            }
        } catch (Tango::DevFailed &e) {
            if (!refused_for_attribute(e))
                throw;
            read_direction.relearn = true;
            if (remotes_usable(""))
                throw;
        }
    }
    if (properties.attribute_read.empty() && !initialisation_failed) {
        *read_value_buffer = 0.0;
        attr.set_value_date_quality(read_value_buffer.get(), time(nullptr), Tango::ATTR_INVALID, 1, 0, false);
        last_value_quality = Tango::ATTR_INVALID;
        return;
    }
    refuse_disabled(MENSUREX_DEVICE_FAULT,
                    "Value has no reading: the device is in FAULT and its read direction out of service (" +
                        std::string(dev_status()) + ")");
}

// Value tells the truth about the reading it was made from: its time is the
// remote reading's, and so is its quality, unless Value's own limits give a
// worse one. A reading that is no number (a NaN, an infinity) and a reading
// the expression gives no value for have no value either (ATTR_INVALID),
// rather than the engine's error value shown as a number: not even an
// expression whose zero wins over a missing operand (x*0) makes one up.
void Mensurex::set_Value_from(Tango::Attribute &attr, const RemoteReading &reading)
{
    show_set_point(reading);
    read_direction.input = reading.raw;
    const double result =
        mensurex::has_value(reading.raw) ? read_direction.expression->evaluate_raw() : mensurex::NO_VALUE;
    *read_value_buffer = mensurex::has_value(result) ? result : mensurex::ERROR_VALUE;
    struct timeval when {};
    when.tv_sec = reading.time.tv_sec;
    when.tv_usec = reading.time.tv_usec;
    if (!mensurex::has_value(result)) {
        attr.set_value_date_quality(read_value_buffer.get(), when, Tango::ATTR_INVALID, 1, 0, false);
        last_value_quality = Tango::ATTR_INVALID;
        return;
    }
    attr.set_value_date_quality(read_value_buffer.get(), when, Tango::ATTR_VALID, 1, 0, false);
    combine_quality(attr, reading.quality);
    last_value_quality = attr.get_quality();
}

// The quality State reports is Value's now. Forwarded events bring every
// change of the remote's quality as it happens; without them nothing would
// end an alarm until someone read Value, so State reads the remote attribute
// once, as a read of Value would, bounded the same way.
void Mensurex::refresh_Value_quality()
{
    if (!read_direction.enabled || forwards_Value_events())
        return;
    try {
        set_Value_from(get_device_attr()->get_attr_by_name("Value"), read_remote_value());
    } catch (Tango::DevFailed &e) {
        last_value_quality.reset();
        log_request_failure(FailedRequest::read, "the read of Value's quality for State", e);
    }
}

// Also called by the forwarding and by State, which hold the device for the
// round trip: a reading of another type than the one learnt only marks the
// description for a request to learn again.
RemoteReading Mensurex::read_remote_value(RoundTrip trip)
{
    if (set_point_source == SetPointSource::read_along)
        return read_remote_value_and_set_point(trip);
    const Direction::InUse used = read_direction.in_use();
    Tango::DeviceAttribute reading = round_trip(trip, [&used] {
        return used.guard->run_repeatable("a read", "", [proxy = used.proxy] { return proxy->read(); });
    });
    require_still_serving(read_direction, used);
    note_remote_answered();
    if (reading_differs(reading, read_direction.description))
        read_direction.relearn = true;
    return take_reading(reading, used.guard->attribute_name());
}

void Mensurex::require_still_serving(const Direction &direction, const Direction::InUse &used) const
{
    if (!direction.still_serves(used))
        throw DirectionReplaced{};
}

void Mensurex::write_Value(Tango::WAttribute &attr)
{
    DEBUG_STREAM << "Mensurex::write_Value(Tango::WAttribute &attr) entering... " << std::endl;
    // Taken before the gate: a request that waits there lets go of the
    // monitor, and Tango stores the set-points of the writes that come
    // meanwhile in the same attribute.
    double set_point = 0.0;
    attr.get_write_value(set_point);
    MonitorRelease monitor(get_dev_monitor());
    const GatePassage passage(request_gate, monitor);
    const WriteTurn turn(write_lane, requesting_client(*this),
                         std::chrono::milliseconds(library_call_timeout(remote_timeout_ms)), monitor);
    write_direction.input = set_point;
    try {
        write_Value_to_remote();
        // Until a reading of the write attribute says otherwise, the
        // set-point is the one this client just wrote.
        clients_set_point_shown = true;
    } catch (Tango::DevFailed &e) {
        log_request_failure(FailedRequest::write, "a write of Value", e);
        throw;
    }
}

// A write that would go nowhere is refused, so that no client is told a
// set-point was applied when it was not.
void Mensurex::write_Value_to_remote()
{
    if (write_direction.enabled) {
        // The remote's rights are asked for once per write, and before the
        // audit: both go through the database's one proxy of the access
        // control service, which libtango connects again only a second
        // after a failure. Asked after the audit, the rights could come back
        // at the second that the audit's question had just missed, and the
        // first write after an outage went through unaudited.
        if (write_direction.proxy)
            refresh_write_rights(*write_direction.proxy);
        retry_pending_audit();
        if (write_remote_value(write_direction.expression->evaluate_raw()))
            return;
    }
    std::ostringstream set_point;
    set_point << write_direction.input;
    if (properties.attribute_write.empty() && !initialisation_failed)
        refuse_disabled(MENSUREX_NOT_WRITABLE, "Value cannot be written: AttributeName_write is empty, so the device "
                                                 "has no remote attribute to write; nothing was written (set-point " +
                                                     set_point.str() + ")");
    refuse_disabled(MENSUREX_DEVICE_FAULT,
                    "Value cannot be written: the device is in FAULT and its write direction out of service (" +
                        std::string(dev_status()) + "); nothing was written (set-point " + set_point.str() + ")");
}

// value is the write expression's result as the engine leaves it: any
// non-finite double is no value.
bool Mensurex::write_remote_value(double value)
{
    console_line("will writing ", mensurex::has_value(value) ? value : mensurex::ERROR_VALUE);
    // The engine's "no value" must never reach the hardware as a number.
    if (!mensurex::has_value(value)) {
        std::ostringstream description;
        description << "The write expression " << shown_text(properties.expression_write) << " gave no value (";
        // An overflow is worth naming: the set-point is then likely too large.
        if (std::isinf(value))
            description << "the value " << value << " is not finite";
        else
            description << "ERROR_VALUE";
        description << ") for the set-point " << write_direction.input << ": nothing written to "
                    << write_direction.guard->attribute_name();
        Tango::Except::throw_exception(MENSUREX_INVALID_VALUE, description.str(), "Mensurex::write_remote_value");
    }
    std::ostringstream request_text;
    request_text << "the write of " << value << " (set-point " << write_direction.input << ")";
    const std::string request = request_text.str();
    const std::string attribute = write_direction.guard->attribute_name();
    if (!remotes_usable_for_write(request, attribute))
        return false;
    Direction::InUse used = write_direction.in_use();
    try {
        send_write(value, request, used);
        return true;
    } catch (Tango::DevFailed &e) {
        // A write whose direction was replaced during its round trip was a
        // request before that change: its failure stands as it is.
        if (!refused_for_attribute(e) || !write_direction.still_serves(used))
            throw;
        // Refused for what the attribute is, so not applied: the remote
        // changed since it was learnt. Learnt again, the value is sent once
        // more, converted to what it is now; a refusal that no change
        // explains stands.
        const RemoteDescription refused_as = write_direction.description;
        write_direction.relearn = true;
        if (!remotes_usable_for_write(request, attribute))
            return false;
        if (write_direction.description == refused_as)
            throw;
        used = write_direction.in_use();
        send_write(value, request, used);
        return true;
    }
}

bool Mensurex::remotes_usable_for_write(const std::string &request, const std::string &attribute)
{
    try {
        return remotes_usable(NOTHING_WRITTEN);
    } catch (Tango::DevFailed &e) {
        throw unsent_write_failure(e, attribute, request);
    }
}

// One remote call, made without the device's monitor: the type to convert
// to is the one learnt at the connection. A write that may have reached the
// remote is never sent again.
void Mensurex::send_write(double value, const std::string &request, const Direction::InUse &used)
{
    Tango::DeviceAttribute written = value_for_write(write_direction.description, value, used.guard->attribute_name());
    std::string attribute = used.proxy->name();
    written.set_name(attribute);
    try {
        round_trip(RoundTrip::letting_go(nullptr), [&] {
            used.guard->run(request, MAY_STILL_APPLY, NOTHING_WRITTEN,
                            [proxy = used.proxy, written = std::move(written)]() mutable { proxy->write(written); });
        });
    } catch (Tango::DevFailed &e) {
        throw explained_write_failure(e, used.guard->attribute_name(), request);
    }
}

}  // namespace Mensurex_ns
