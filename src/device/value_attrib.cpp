/*
 * Declares Value to Tango as a read-write double and passes its reads, writes and access checks to
 * the device, keeping no state here.
 */
#include "device/value_attrib.h"

#include "device/mensurex.h"

namespace Mensurex_ns {

ValueAttrib::ValueAttrib() : Tango::Attr("Value", Tango::DEV_DOUBLE, Tango::READ_WRITE, "None") {}

ValueAttrib::~ValueAttrib() = default;

void ValueAttrib::read(Tango::DeviceImpl *dev, Tango::Attribute &att)
{
    // The cast is unchecked at run time, so `dev` must be a Mensurex; write and is_allowed rely on
    // this too.
    static_cast<Mensurex *>(dev)->read_Value(att);
}

void ValueAttrib::write(Tango::DeviceImpl *dev, Tango::WAttribute &att)
{
    static_cast<Mensurex *>(dev)->write_Value(att);
}

bool ValueAttrib::is_allowed(Tango::DeviceImpl *dev, Tango::AttReqType ty)
{
    return static_cast<Mensurex *>(dev)->is_Value_allowed(ty);
}

}  // namespace Mensurex_ns
