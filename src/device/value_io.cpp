// The read and write paths of "Value".
#include <iostream>
#include <sstream>

#include "device/mensurex.h"
#include "device/remote_conversion.h"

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
    double result = 0.0;
    if (read_enabled) {
        read_input = read_remote_value();
        result = read_expression->evaluate();
    }
    *read_value_buffer = result;
    attr.set_value(read_value_buffer.get(), 1, 0, false);
}

double Mensurex::read_remote_value()
{
    Tango::DeviceAttribute reading = read_guard->run_repeatable("a read", "", [&] { return read_proxy->read(); });
    return reading_to_double(reading, attributeName_read);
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
    std::cout << "will writing " << value << std::endl;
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
