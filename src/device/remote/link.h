// Building attribute proxies that are safe to use, keep and delete.
#pragma once

#include <tango.h>

#include <memory>
#include <string>

namespace Mensurex_ns {

// The Tango name of the device that owns the attribute `attribute_name`,
// with the attribute name's "#dbase=..." option kept; empty for an
// attribute alias, whose device only the database knows.
std::string device_of_attribute(const std::string &attribute_name);

// A proxy to the remote attribute `attribute_name`. Throws what the
// AttributeProxy constructor throws and, when the remote device cannot be
// reached, the Tango::DevFailed (normally a Tango::ConnectionFailed) of the
// attempt to reach it; never returns a proxy built while its device was
// unreachable. The device is given `timeout_ms` to answer.
std::unique_ptr<Tango::AttributeProxy> connect_attribute(const std::string &attribute_name, long timeout_ms);

}  // namespace Mensurex_ns
