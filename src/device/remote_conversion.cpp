#include "device/remote_conversion.h"

#include <cfloat>
#include <cmath>
#include <iterator>
#include <limits>
#include <sstream>

namespace Mensurex_ns {

std::string type_name(int type)
{
    // The bounds test keeps a type code outside Tango's table from indexing past it: -1 gives
    // "unknown type -1".
    if (type >= 0 && type < static_cast<int>(std::size(Tango::CmdArgTypeName)))
        return Tango::CmdArgTypeName[type];
    return "unknown type " + std::to_string(type);
}

namespace {

const char *const ORIGIN = "Mensurex";

std::string number_text(double value)
{
    std::ostringstream out;
    // 17 significant digits tell any two doubles apart, so a refused value just past a limit
    // doesn't print as the limit itself. The price is that 0.1 prints as 0.10000000000000001.
    out.precision(17);
    out << value;
    return out.str();
}

// Being noreturn lets callers end a branch here without returning a value, as the default case of
// reading_to_double does through refuse_type.
[[noreturn]] void refuse(const char *reason, const std::string &description)
{
    Tango::Except::throw_exception(reason, description, ORIGIN);
}

void require_numeric_scalar(Tango::DeviceAttribute &reading, const std::string &attribute_name)
{
    if (reading.get_data_format() != Tango::SCALAR)
        refuse("MENSUREX_NOT_A_SCALAR",
               "Remote attribute " + attribute_name + " is not a scalar: Mensurex wraps numeric scalars only");
}

[[noreturn]] void refuse_type(int type, const std::string &attribute_name)
{
    refuse("MENSUREX_UNSUPPORTED_TYPE", "Remote attribute " + attribute_name + " is of type " + type_name(type) +
                                            ", not a numeric scalar type");
}

template <typename T>
double extract(Tango::DeviceAttribute &reading, const std::string &attribute_name)
{
    T raw{};
    bool extracted = false;
    try {
        extracted = (reading >> raw);
    } catch (Tango::DevFailed &) {
        extracted = false;
    }
    if (!extracted)
        refuse("MENSUREX_NO_VALUE", "Remote attribute " + attribute_name + " gave no " +
                                        type_name(reading.get_type()) + " value to read");
    return static_cast<double>(raw);
}

[[noreturn]] void refuse_out_of_range(double value, int type, const std::string &attribute_name,
                                      const std::string &range)
{
    refuse("MENSUREX_OUT_OF_RANGE", "The value " + number_text(value) + " is outside the range " + range +
                                        " of " + type_name(type) + " of remote attribute " + attribute_name +
                                        ": nothing written");
}

// Truncation toward zero, refused outside T's range: wrapping a value into
// the type would drive an unrelated number to the hardware.
template <typename T>
T to_integer(double value, int type, const std::string &attribute_name)
{
    const double truncated = std::trunc(value);
    const double lowest = static_cast<double>(std::numeric_limits<T>::min());
    // max() + 1, a power of two, exact as a double even for 64 bits.
    const double beyond = std::ldexp(1.0, std::numeric_limits<T>::digits);
    if (!(truncated >= lowest && truncated < beyond))
        refuse_out_of_range(value, type, attribute_name,
                            "[" + std::to_string(std::numeric_limits<T>::min()) + ", " +
                                std::to_string(std::numeric_limits<T>::max()) + "]");
    return static_cast<T>(truncated);
}

}  // namespace

double reading_to_double(Tango::DeviceAttribute &reading, const std::string &attribute_name)
{
    if (reading.get_quality() == Tango::ATTR_INVALID)
        refuse("MENSUREX_NO_VALUE",
               "Remote attribute " + attribute_name + " has quality ATTR_INVALID: it gave no value to read");
    require_numeric_scalar(reading, attribute_name);

    const int type = reading.get_type();
    switch (type) {
    case Tango::DEV_BOOLEAN: return extract<bool>(reading, attribute_name);
    case Tango::DEV_SHORT: return extract<Tango::DevShort>(reading, attribute_name);
    case Tango::DEV_LONG: return extract<Tango::DevLong>(reading, attribute_name);
    case Tango::DEV_FLOAT: return extract<Tango::DevFloat>(reading, attribute_name);
    case Tango::DEV_DOUBLE: return extract<Tango::DevDouble>(reading, attribute_name);
    case Tango::DEV_USHORT: return extract<Tango::DevUShort>(reading, attribute_name);
    case Tango::DEV_ULONG: return extract<Tango::DevULong>(reading, attribute_name);
    case Tango::DEV_LONG64: return extract<Tango::DevLong64>(reading, attribute_name);
    case Tango::DEV_ULONG64: return extract<Tango::DevULong64>(reading, attribute_name);
    case Tango::DEV_UCHAR: return extract<Tango::DevUChar>(reading, attribute_name);
    default: refuse_type(type, attribute_name);
    }
}

RemoteReading take_reading(Tango::DeviceAttribute &reading, const std::string &attribute_name)
{
    RemoteReading taken;
    // The conversion goes first because it throws for a reading without a usable value. Time and
    // quality are thus taken only from a reading that gave one, and the quality is never
    // ATTR_INVALID.
    taken.raw = reading_to_double(reading, attribute_name);
    taken.time = reading.get_date();
    taken.quality = reading.get_quality();
    return taken;
}

void insert_converted(Tango::DeviceAttribute &reading, double value, const std::string &attribute_name)
{
    require_numeric_scalar(reading, attribute_name);
    const int type = reading.get_type();
    if (!std::isfinite(value))
        refuse("MENSUREX_INVALID_VALUE", "The value " + number_text(value) + " for remote attribute " +
                                             attribute_name + " is not a finite number: nothing written");

    switch (type) {
    case Tango::DEV_BOOLEAN: reading << static_cast<bool>(value != 0.0); break;
    case Tango::DEV_SHORT: reading << to_integer<Tango::DevShort>(value, type, attribute_name); break;
    case Tango::DEV_LONG: reading << to_integer<Tango::DevLong>(value, type, attribute_name); break;
    case Tango::DEV_FLOAT:
        if (std::fabs(value) > FLT_MAX)
            refuse_out_of_range(value, type, attribute_name, "[-" + number_text(FLT_MAX) + ", " +
                                                                 number_text(FLT_MAX) + "]");
        reading << static_cast<Tango::DevFloat>(value);
        break;
    case Tango::DEV_DOUBLE: reading << value; break;
    case Tango::DEV_USHORT: reading << to_integer<Tango::DevUShort>(value, type, attribute_name); break;
    case Tango::DEV_ULONG: reading << to_integer<Tango::DevULong>(value, type, attribute_name); break;
    case Tango::DEV_LONG64: reading << to_integer<Tango::DevLong64>(value, type, attribute_name); break;
    case Tango::DEV_ULONG64: reading << to_integer<Tango::DevULong64>(value, type, attribute_name); break;
    case Tango::DEV_UCHAR: reading << to_integer<Tango::DevUChar>(value, type, attribute_name); break;
    default: refuse_type(type, attribute_name);
    }
}

}  // namespace Mensurex_ns
