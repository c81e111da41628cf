#include "device/remote/conversion.h"

#include <cfloat>
#include <cmath>
#include <iterator>
#include <limits>
#include <optional>
#include <sstream>
#include <vector>

#include "device/remote/error_stack.h"
#include "device/remote/reasons.h"
#include "device/remote/remote_description.h"
#include "common/remote_types.h"
#include "common/shown_text.h"

namespace Mensurex_ns {

std::string type_name(int type)
{
    if (type >= 0 && type < static_cast<int>(std::size(Tango::CmdArgTypeName)))
        return Tango::CmdArgTypeName[type];
    return "unknown type " + std::to_string(type);
}

namespace {

const char *const ORIGIN = "Mensurex";

std::string number_text(double value)
{
    std::ostringstream out;
    out.precision(17);
    out << value;
    return out.str();
}

[[noreturn]] void refuse(const char *reason, const std::string &description)
{
    Tango::Except::throw_exception(reason, description, ORIGIN);
}

std::string no_value_description(const std::string &attribute_name)
{
    return "Remote attribute " + attribute_name + " has quality ATTR_INVALID: it gave no value to read";
}

// A read the remote failed: the client gets the remote's own errors under
// the device's, so that it learns why (a controller switched off, say)
// rather than only that there was no value.
[[noreturn]] void refuse_failed_read(const Tango::DevErrorList &remote_errors, const std::string &attribute_name)
{
    std::string why;
    if (remote_errors.length() > 0)
        why = ": " + shown_text(remote_errors[0].reason.in()) + ": " + shown_text(remote_errors[0].desc.in());
    throw Tango::DevFailed(
        errors_with_ours_first(MENSUREX_NO_VALUE, no_value_description(attribute_name) + why, ORIGIN, remote_errors));
}

// A reading without a format holds no data at all: it says nothing of the
// attribute's format.
void require_numeric_scalar(Tango::AttrDataFormat format, const std::string &attribute_name)
{
    if (format == Tango::FMT_UNKNOWN)
        refuse(MENSUREX_NO_VALUE, "Remote attribute " + attribute_name + " gave a reading without data");
    if (format != Tango::SCALAR)
        refuse(MENSUREX_NOT_A_SCALAR, "Remote attribute " + attribute_name + " is a " + format_name(format) +
                                          ", not a scalar: Mensurex wraps numeric scalars only");
}

[[noreturn]] void refuse_type(int type, const std::string &attribute_name)
{
    refuse(MENSUREX_UNSUPPORTED_TYPE, "Remote attribute " + attribute_name + " is of type " + type_name(type) +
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
        refuse(MENSUREX_NO_VALUE, "Remote attribute " + attribute_name + " gave no " +
                                        type_name(reading.get_type()) + " value to read");
    return static_cast<double>(raw);
}

// The library gives a set-point only as a vector. Each thread keeps one of
// each type: a set-point is taken from every forwarded event, and a fresh
// vector cost an allocation each time.
template <typename T>
std::optional<double> extract_set_point(Tango::DeviceAttribute &reading)
{
    static thread_local std::vector<T> set;
    set.clear();
    try {
        if (!reading.extract_set(set) || set.size() != 1)
            return std::nullopt;
    } catch (Tango::DevFailed &) {
        return std::nullopt;
    }
    return static_cast<double>(set.front());
}

[[noreturn]] void refuse_out_of_range(double value, int type, const std::string &attribute_name,
                                      const std::string &range)
{
    refuse(MENSUREX_OUT_OF_RANGE, "The value " + number_text(value) + " is outside the range " + range +
                                        " of " + type_name(type) + " of remote attribute " + attribute_name +
                                        ": nothing written");
}

// Tango's code of each type the device converts.
struct TangoCode {
    int code;
    mensurex::remote::Type type;
};

constexpr TangoCode TANGO_CODES[] = {
    {Tango::DEV_BOOLEAN, mensurex::remote::Type::Boolean}, {Tango::DEV_SHORT, mensurex::remote::Type::Short},
    {Tango::DEV_LONG, mensurex::remote::Type::Long},       {Tango::DEV_FLOAT, mensurex::remote::Type::Float},
    {Tango::DEV_DOUBLE, mensurex::remote::Type::Double},   {Tango::DEV_USHORT, mensurex::remote::Type::UShort},
    {Tango::DEV_ULONG, mensurex::remote::Type::ULong},     {Tango::DEV_LONG64, mensurex::remote::Type::Long64},
    {Tango::DEV_ULONG64, mensurex::remote::Type::ULong64}, {Tango::DEV_UCHAR, mensurex::remote::Type::UChar},
};

std::optional<mensurex::remote::Type> remote_type(int type)
{
    for (const TangoCode &entry : TANGO_CODES)
        if (entry.code == type)
            return entry.type;
    return std::nullopt;
}

}  // namespace

double reading_to_double(Tango::DeviceAttribute &reading, const std::string &attribute_name)
{
    if (reading.has_failed())
        refuse_failed_read(reading.get_err_stack(), attribute_name);
    if (reading.get_quality() == Tango::ATTR_INVALID)
        refuse(MENSUREX_NO_VALUE, no_value_description(attribute_name));
    require_numeric_scalar(reading.get_data_format(), attribute_name);

    using mensurex::remote::Type;
    const int type = reading.get_type();
    const std::optional<Type> remote = remote_type(type);
    if (!remote)
        refuse_type(type, attribute_name);
    switch (*remote) {
    case Type::Boolean: return extract<bool>(reading, attribute_name);
    case Type::Short: return extract<Tango::DevShort>(reading, attribute_name);
    case Type::Long: return extract<Tango::DevLong>(reading, attribute_name);
    case Type::Float: return extract<Tango::DevFloat>(reading, attribute_name);
    case Type::Double: return extract<Tango::DevDouble>(reading, attribute_name);
    case Type::UShort: return extract<Tango::DevUShort>(reading, attribute_name);
    case Type::ULong: return extract<Tango::DevULong>(reading, attribute_name);
    case Type::Long64: return extract<Tango::DevLong64>(reading, attribute_name);
    case Type::ULong64: return extract<Tango::DevULong64>(reading, attribute_name);
    case Type::UChar: return extract<Tango::DevUChar>(reading, attribute_name);
    }
    refuse_type(type, attribute_name);
}

std::optional<double> set_point_of(Tango::DeviceAttribute &reading)
{
    if (reading.has_failed() || reading.get_quality() == Tango::ATTR_INVALID ||
        reading.get_data_format() != Tango::SCALAR || reading.get_written_dim_x() != 1)
        return std::nullopt;
    switch (reading.get_type()) {
    case Tango::DEV_BOOLEAN: return extract_set_point<bool>(reading);
    case Tango::DEV_SHORT: return extract_set_point<Tango::DevShort>(reading);
    case Tango::DEV_LONG: return extract_set_point<Tango::DevLong>(reading);
    case Tango::DEV_FLOAT: return extract_set_point<Tango::DevFloat>(reading);
    case Tango::DEV_DOUBLE: return extract_set_point<Tango::DevDouble>(reading);
    case Tango::DEV_USHORT: return extract_set_point<Tango::DevUShort>(reading);
    case Tango::DEV_ULONG: return extract_set_point<Tango::DevULong>(reading);
    case Tango::DEV_LONG64: return extract_set_point<Tango::DevLong64>(reading);
    case Tango::DEV_ULONG64: return extract_set_point<Tango::DevULong64>(reading);
    case Tango::DEV_UCHAR: return extract_set_point<Tango::DevUChar>(reading);
    default: return std::nullopt;
    }
}

RemoteReading take_reading(Tango::DeviceAttribute &reading, const std::string &attribute_name)
{
    RemoteReading taken;
    taken.raw = reading_to_double(reading, attribute_name);
    taken.time = reading.get_date();
    taken.quality = reading.get_quality();
    taken.set_point = set_point_of(reading);
    return taken;
}

Tango::DeviceAttribute value_for_write(const RemoteDescription &remote_attribute, double value,
                                       const std::string &attribute_name)
{
    using mensurex::remote::Type;
    require_numeric_scalar(remote_attribute.format, attribute_name);
    const int type = remote_attribute.data_type;
    const std::optional<Type> remote = remote_type(type);
    if (!remote)
        refuse_type(type, attribute_name);
    // The one conversion that mensurex-expr check applies too.
    const mensurex::remote::Conversion converted = mensurex::remote::convert_for_remote(value, *remote);
    if (converted.refusal == mensurex::remote::Refusal::not_finite)
        refuse(MENSUREX_INVALID_VALUE, "The value " + number_text(value) + " for remote attribute " +
                                             attribute_name + " is not a finite number: nothing written");
    if (converted.refusal == mensurex::remote::Refusal::out_of_range)
        refuse_out_of_range(value, type, attribute_name, mensurex::remote::range_text(*remote));

    const double sent = converted.sent;
    Tango::DeviceAttribute written;
    switch (*remote) {
    case Type::Boolean: written << static_cast<bool>(sent != 0.0); break;
    case Type::Short: written << static_cast<Tango::DevShort>(sent); break;
    case Type::Long: written << static_cast<Tango::DevLong>(sent); break;
    case Type::Float: written << static_cast<Tango::DevFloat>(sent); break;
    case Type::Double: written << sent; break;
    case Type::UShort: written << static_cast<Tango::DevUShort>(sent); break;
    case Type::ULong: written << static_cast<Tango::DevULong>(sent); break;
    case Type::Long64: written << static_cast<Tango::DevLong64>(sent); break;
    case Type::ULong64: written << static_cast<Tango::DevULong64>(sent); break;
    case Type::UChar: written << static_cast<Tango::DevUChar>(sent); break;
    }
    return written;
}

}  // namespace Mensurex_ns
