// The one name of the attribute, and of the device, that a proxy reaches.
#pragma once

#include <tango.h>

#include <string>

namespace Mensurex_ns {

// The key (remote_attribute_key) of the attribute `proxy` reads, as the
// library resolved its name; and that of its device, the same for every
// attribute of one device. Neither asks the remote.
std::string attribute_key(Tango::AttributeProxy &proxy);
std::string device_key(Tango::AttributeProxy &proxy);

}  // namespace Mensurex_ns
