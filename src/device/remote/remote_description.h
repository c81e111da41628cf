// What the device knows of a remote attribute's kind: its data type, format
// and writability, learnt from its configuration once per connection (and
// again whenever the remote may have changed), so that a write needs no read
// to learn the type.
#pragma once

#include <tango.h>

#include <string>

namespace Mensurex_ns {

struct RemoteDescription {
    int data_type = Tango::DATA_TYPE_UNKNOWN;
    Tango::AttrDataFormat format = Tango::FMT_UNKNOWN;
    Tango::AttrWriteType writable = Tango::READ;

    bool operator==(const RemoteDescription &other) const
    {
        return data_type == other.data_type && format == other.format && writable == other.writable;
    }
    bool operator!=(const RemoteDescription &other) const { return !(*this == other); }
};

RemoteDescription description_of(const Tango::AttributeInfoEx &configuration);

// Asks the remote device for the attribute's configuration: one call,
// bounded as every call of `proxy`.
RemoteDescription describe_remote(Tango::AttributeProxy &proxy);
// The same through the attribute's device.
RemoteDescription describe_remote(Tango::DeviceProxy &device, const std::string &attribute);

// Whether a write to the attribute can be taken by the remote.
bool accepts_writes(const RemoteDescription &description);

// Whether a reading, by its own type and format, shows an attribute of
// another kind than `description` says.
bool reading_differs(Tango::DeviceAttribute &reading, const RemoteDescription &description);

// What changed from `was` to `now`, e.g. "its type DevDouble became DevLong";
// empty when nothing did.
std::string description_change(const RemoteDescription &was, const RemoteDescription &now);

// Tango's names: "SCALAR", "READ_WRITE".
std::string format_name(Tango::AttrDataFormat format);
std::string write_type_name(Tango::AttrWriteType writable);

}  // namespace Mensurex_ns
