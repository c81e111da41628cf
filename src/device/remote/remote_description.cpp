#include "device/remote/remote_description.h"

#include <vector>

#include "device/remote/conversion.h"

namespace Mensurex_ns {

RemoteDescription description_of(const Tango::AttributeInfoEx &configuration)
{
    RemoteDescription description;
    description.data_type = configuration.data_type;
    description.format = configuration.data_format;
    description.writable = configuration.writable;
    return description;
}

RemoteDescription describe_remote(Tango::AttributeProxy &proxy)
{
    return description_of(proxy.get_config());
}

RemoteDescription describe_remote(Tango::DeviceProxy &device, const std::string &attribute)
{
    return description_of(device.get_attribute_config(attribute));
}

bool accepts_writes(const RemoteDescription &description)
{
    return description.writable == Tango::WRITE || description.writable == Tango::READ_WRITE ||
           description.writable == Tango::READ_WITH_WRITE;
}

// A reading without data (a failed one) has no type or format to compare.
bool reading_differs(Tango::DeviceAttribute &reading, const RemoteDescription &description)
{
    const Tango::AttrDataFormat format = reading.get_data_format();
    const int type = reading.get_type();
    if (format == Tango::FMT_UNKNOWN || type < 0)
        return false;
    return format != description.format || type != description.data_type;
}

std::string format_name(Tango::AttrDataFormat format)
{
    switch (format) {
    case Tango::SCALAR: return "SCALAR";
    case Tango::SPECTRUM: return "SPECTRUM";
    case Tango::IMAGE: return "IMAGE";
    default: return "an unknown format";
    }
}

std::string write_type_name(Tango::AttrWriteType writable)
{
    switch (writable) {
    case Tango::READ: return "READ";
    case Tango::READ_WITH_WRITE: return "READ_WITH_WRITE";
    case Tango::WRITE: return "WRITE";
    case Tango::READ_WRITE: return "READ_WRITE";
    default: return "an unknown write type";
    }
}

std::string description_change(const RemoteDescription &was, const RemoteDescription &now)
{
    std::vector<std::string> changes;
    if (was.data_type != now.data_type)
        changes.push_back("its type " + type_name(was.data_type) + " became " + type_name(now.data_type));
    if (was.format != now.format)
        changes.push_back("its format " + format_name(was.format) + " became " + format_name(now.format));
    if (was.writable != now.writable)
        changes.push_back("its write type " + write_type_name(was.writable) + " became " +
                          write_type_name(now.writable));
    std::string text;
    for (const std::string &change : changes)
        text += (text.empty() ? "" : ", ") + change;
    return text;
}

}  // namespace Mensurex_ns
