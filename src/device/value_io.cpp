// The read and write paths of "Value".
#include <sstream>
#include <utility>

#include "device/console_line.h"
#include "device/remote/failure_text.h"
#include "device/mensurex.h"
#include "device/remote/failure_kind.h"
#include "device/remote/reasons.h"
#include "device/remote/write_failure.h"
#include "device/value_quality.h"

namespace Mensurex_ns {

namespace {

// A remote failure of a read or write is logged at most this often: a
// polled Value of a remote that is down fails at every poll.
constexpr std::chrono::seconds REMOTE_FAILURE_LOG_INTERVAL{10};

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
// failures at most once per interval.
void Mensurex::log_request_failure(const char *request, const Tango::DevFailed &failure)
{
    const FirstError error = first_error(failure);
    if (!refused_before_any_remote_call(error.reason)) {
        const auto now = std::chrono::steady_clock::now();
        if (now - last_remote_failure_logged < REMOTE_FAILURE_LOG_INTERVAL)
            return;
        last_remote_failure_logged = now;
    }
    WARN_STREAM << request << " failed: " << failure_log_line(failure) << std::endl;
}

void Mensurex::read_Value(Tango::Attribute &attr)
{
    DEBUG_STREAM << "Mensurex::read_Value(Tango::Attribute &attr) entering... " << std::endl;
    try {
        read_Value_from_remote(attr);
    } catch (Tango::DevFailed &e) {
        last_value_quality.reset();
        log_request_failure("a read of Value", e);
        throw;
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
        try {
            const RemoteReading reading = read_remote_value();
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
// worse one. A reading the expression gives no value for has none either
// (ATTR_INVALID), rather than the engine's error value shown as a number.
void Mensurex::set_Value_from(Tango::Attribute &attr, const RemoteReading &reading)
{
    read_direction.input = reading.raw;
    *read_value_buffer = read_direction.expression->evaluate();
    struct timeval when {};
    when.tv_sec = reading.time.tv_sec;
    when.tv_usec = reading.time.tv_usec;
    if (mensurex::is_error_value(*read_value_buffer)) {
        attr.set_value_date_quality(read_value_buffer.get(), when, Tango::ATTR_INVALID, 1, 0, false);
        last_value_quality = Tango::ATTR_INVALID;
        return;
    }
    attr.set_value_date_quality(read_value_buffer.get(), when, Tango::ATTR_VALID, 1, 0, false);
    combine_quality(attr, reading.quality);
    last_value_quality = attr.get_quality();
}

// Also called by the forwarding, holding the device: a reading of another
// type than the one learnt only marks the description for a request to
// learn again.
RemoteReading Mensurex::read_remote_value()
{
    Tango::DeviceAttribute reading =
        read_direction.guard->run_repeatable("a read", "", [proxy = read_direction.proxy] { return proxy->read(); });
    if (reading_differs(reading, read_direction.description))
        read_direction.relearn = true;
    return take_reading(reading, properties.attribute_read);
}

void Mensurex::write_Value(Tango::WAttribute &attr)
{
    DEBUG_STREAM << "Mensurex::write_Value(Tango::WAttribute &attr) entering... " << std::endl;
    attr.get_write_value(write_direction.input);
    try {
        write_Value_to_remote();
    } catch (Tango::DevFailed &e) {
        log_request_failure("a write of Value", e);
        throw;
    }
}

// A write that would go nowhere is refused, so that no client is told a
// set-point was applied when it was not.
void Mensurex::write_Value_to_remote()
{
    if (write_direction.enabled && write_remote_value(write_direction.expression->evaluate()))
        return;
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

bool Mensurex::write_remote_value(double value)
{
    console_line("will writing ", value);
    // The engine's "no value" must never reach the hardware as a number.
    if (mensurex::is_error_value(value)) {
        std::ostringstream description;
        description << "The write expression " << properties.expression_write
                    << " gave no value (ERROR_VALUE) for the set-point " << write_direction.input
                    << ": nothing written to " << properties.attribute_write;
        Tango::Except::throw_exception(MENSUREX_INVALID_VALUE, description.str(), "Mensurex::write_remote_value");
    }
    std::ostringstream request_text;
    request_text << "the write of " << value << " (set-point " << write_direction.input << ")";
    const std::string request = request_text.str();
    const std::string attribute = write_direction.guard->attribute_name();
    if (!remotes_usable_for_write(request, attribute))
        return false;
    try {
        send_write(value, request);
        return true;
    } catch (Tango::DevFailed &e) {
        if (!refused_for_attribute(e))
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
        send_write(value, request);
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

// One remote call: the type to convert to is the one learnt at the
// connection. A write that may have reached the remote is never sent again.
void Mensurex::send_write(double value, const std::string &request)
{
    Tango::DeviceAttribute written = value_for_write(write_direction.description, value, properties.attribute_write);
    std::string attribute = write_direction.proxy->name();
    written.set_name(attribute);
    try {
        write_direction.guard->run(
            request, MAY_STILL_APPLY, NOTHING_WRITTEN,
            [proxy = write_direction.proxy, written = std::move(written)]() mutable { proxy->write(written); });
    } catch (Tango::DevFailed &e) {
        throw explained_write_failure(e, write_direction.guard->attribute_name(), request);
    }
}

}  // namespace Mensurex_ns
