// The attribute "Value": every access is handed to the device.
#pragma once

#include <tango.h>

namespace Mensurex_ns {

class ValueAttrib : public Tango::Attr {
public:
    ValueAttrib();
    ~ValueAttrib() override;

    void read(Tango::DeviceImpl *dev, Tango::Attribute &att) override;
    void write(Tango::DeviceImpl *dev, Tango::WAttribute &att) override;
    bool is_allowed(Tango::DeviceImpl *dev, Tango::AttReqType ty) override;
};

}  // namespace Mensurex_ns
