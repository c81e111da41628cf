// The read and write paths of "Value".
#include <sstream>
#include <utility>

#include "device/console_line.h"
#include "device/remote/failure_text.h"
#include "device/mensurex.h"
#include "device/remote/reasons.h"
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
    try {
        read_Value_from_remote(attr);
    } catch (Tango::DevFailed &e) {
        last_value_quality.reset();
        log_request_failure(FailedRequest::read, "a read of Value", e);
        throw;
    }
}

// No value is ever made up: a read direction out of service fails, and one
// left empty on purpose (a write-only device) gives Tango's "no value",
// quality ATTR_INVALID: not an error, since nothing is wrong.
void Mensurex::read_Value_from_remote(Tango::Attribute &attr)
{
    if (read_direction.enabled) {
        set_Value_from(attr, read_remote_value());
        return;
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

RemoteReading Mensurex::read_remote_value()
{
    Tango::DeviceAttribute reading =
        read_direction.guard->run_repeatable("a read", "", [proxy = read_direction.proxy] { return proxy->read(); });
    return take_reading(reading, read_direction.guard->attribute_name());
}

void Mensurex::write_Value(Tango::WAttribute &attr)
{
    DEBUG_STREAM << "Mensurex::write_Value(Tango::WAttribute &attr) entering... " << std::endl;
    attr.get_write_value(write_direction.input);
    try {
        write_Value_to_remote();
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
        write_remote_value(write_direction.expression->evaluate());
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

void Mensurex::write_remote_value(double value)
{
    console_line("will writing ", value);
    // The engine's "no value" must never reach the hardware as a number.
    if (mensurex::is_error_value(value)) {
        std::ostringstream description;
        description << "The write expression " << shown_text(properties.expression_write)
                    << " gave no value (ERROR_VALUE) for the set-point " << write_direction.input
                    << ": nothing written to " << write_direction.guard->attribute_name();
        Tango::Except::throw_exception(MENSUREX_INVALID_VALUE, description.str(), "Mensurex::write_remote_value");
    }
    // The remote type is learnt from a fresh reading on every write. A
    // write that timed out is not sent again: the remote may have applied it.
    const std::string not_written = ": nothing was written";
    Tango::DeviceAttribute reading = write_direction.guard->run_repeatable(
        "the read that comes before a write", not_written, [proxy = write_direction.proxy] { return proxy->read(); });
    insert_converted(reading, value, write_direction.guard->attribute_name());
    std::ostringstream request;
    request << "the write of " << value << " (set-point " << write_direction.input << ")";
    write_direction.guard->run(
        request.str(), ": the remote may still apply it", not_written,
        [proxy = write_direction.proxy, reading = std::move(reading)]() mutable { proxy->write(reading); });
}

}  // namespace Mensurex_ns
