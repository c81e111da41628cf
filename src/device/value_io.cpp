// The read and write paths of "Value".
#include <sstream>

#include "device/console_line.h"
#include "device/mensurex.h"
#include "device/value_quality.h"

namespace Mensurex_ns {

void Mensurex::read_attr_hardware(std::vector<long> &)
{
    DEBUG_STREAM << "Mensurex::read_attr_hardware(vector<long> &attr_list) entering... " << std::endl;
}

bool Mensurex::is_Value_allowed(Tango::AttReqType)
{
    return true;
}

void Mensurex::read_Value(Tango::Attribute &attr)
{
    DEBUG_STREAM << "Mensurex::read_Value(Tango::Attribute &attr) entering... " << std::endl;
    if (!read_enabled) {
        *read_value_buffer = 0.0;
        attr.set_value(read_value_buffer.get(), 1, 0, false);
        return;
    }
    set_Value_from(attr, read_remote_value());
}

// Value tells the truth about the reading it was made from: its time is the
// remote reading's, and so is its quality, unless Value's own limits give a
// worse one.
void Mensurex::set_Value_from(Tango::Attribute &attr, const RemoteReading &reading)
{
    read_input = reading.raw;
    *read_value_buffer = read_expression->evaluate();
    struct timeval when {};
    when.tv_sec = reading.time.tv_sec;
    when.tv_usec = reading.time.tv_usec;
    attr.set_value_date_quality(read_value_buffer.get(), when, Tango::ATTR_VALID, 1, 0, false);
    combine_quality(attr, reading.quality);
}

RemoteReading Mensurex::read_remote_value()
{
    Tango::DeviceAttribute reading = read_guard->run_repeatable("a read", "", [&] { return read_proxy->read(); });
    return take_reading(reading, attributeName_read);
}

void Mensurex::write_Value(Tango::WAttribute &attr)
{
    DEBUG_STREAM << "Mensurex::write_Value(Tango::WAttribute &attr) entering... " << std::endl;
    attr.get_write_value(write_input);
    if (!write_enabled)
        return;
    write_remote_value(write_expression->evaluate());
}

void Mensurex::write_remote_value(double value)
{
    console_line("will writing ", value);
    // The engine's "no value" must never reach the hardware as a number.
    if (mensurex::is_error_value(value)) {
        std::ostringstream description;
        description << "The write expression " << expression_write << " gave no value (ERROR_VALUE) for the set-point "
                    << write_input << ": nothing written to " << attributeName_write;
        Tango::Except::throw_exception("MENSUREX_INVALID_VALUE", description.str(), "Mensurex::write_remote_value");
    }
    // The remote type is learnt from a fresh reading on every write. A
    // write that timed out is not sent again: the remote may have applied it.
    const std::string not_written = ": nothing was written";
    Tango::DeviceAttribute reading = write_guard->run_repeatable("the read that comes before a write", not_written,
                                                                 [&] { return write_proxy->read(); });
    insert_converted(reading, value, attributeName_write);
    std::ostringstream request;
    request << "the write of " << value << " (set-point " << write_input << ")";
    write_guard->run(request.str(), ": the remote may still apply it", not_written, [&] { write_proxy->write(reading); });
}

}  // namespace Mensurex_ns
