// Building attribute proxies that are safe to use, keep and delete.
#pragma once

#include <tango.h>

#include <memory>
#include <string>

#include "device/remote/remote_description.h"

namespace Mensurex_ns {

// The Tango name of the device that owns the attribute `attribute_name`,
// with the attribute name's "#dbase=..." option kept; empty for an
// attribute alias, whose device only the database knows.
std::string device_of_attribute(const std::string &attribute_name);

// What a direction does with its remote attribute.
enum class RemoteUse { reading, writing };

// A proxy to a remote attribute and what the attribute was when it was made.
struct RemoteConnection {
    std::unique_ptr<Tango::AttributeProxy> proxy;
    RemoteDescription description;
};

// A proxy to the remote attribute `attribute_name`, its calls bounded for a
// remote timeout of `timeout_ms`, and the attribute's description. Throws what
// the AttributeProxy constructor throws and, when the remote device cannot
// be reached, the Tango::DevFailed (normally a Tango::ConnectionFailed) of
// the attempt to reach it; never returns a proxy built while its device was
// unreachable. An attribute that the device answers without is refused with
// reason MENSUREX_ATTRIBUTE_MISSING: such a remote is retried like one that
// cannot be reached (worth_connecting_again). Whether the attribute can
// serve its use is the caller's to ask (require_usable), once it knows the
// proxy reached no object of this server: that refusal is the truer one.
RemoteConnection connect_attribute(const std::string &attribute_name, long timeout_ms);

// Refuses an attribute that `description` shows unusable for `use` (not
// writable, for writing) with reason MENSUREX_REMOTE_READ_ONLY, which is
// worth connecting again for.
void require_usable(const RemoteDescription &description, const std::string &attribute_name, RemoteUse use);

// The refusal of a remote device that answers without the attribute
// `attribute_name`, made from the library's `failure`.
Tango::DevFailed missing_attribute_failure(const std::string &attribute_name, const Tango::DevFailed &failure);

// Whether a connection that failed this way may succeed later without a
// new configuration: the remote cannot be reached, or answers without the
// attribute or with it read-only (a server restarted with another
// configuration).
bool worth_connecting_again(const Tango::DevFailed &failure);

}  // namespace Mensurex_ns
