// Whether a remote attribute is served by this server process itself, and
// whether the chain of such remotes comes back to the device: found from
// the server's device list and the devices' properties in the database,
// and, once a proxy is built, from the object it reached, without calling
// any of the devices.
#pragma once

#include <tango.h>

#include <string>
#include <utility>
#include <vector>

#include "device/checks/remote_loop.h"

namespace Mensurex_ns {

LocalRemote local_remote_of(const std::string &device, const std::vector<std::string> &remotes);

// An attribute name and the proxy built from it (null for none).
using BuiltProxy = std::pair<std::string, Tango::AttributeProxy *>;

// The first of `connections` whose proxy reaches a device of this server,
// whatever its name's spelling (the proxy's object is that device's own),
// as a loop of `device` to itself when it is `device`; none while no
// device it reaches is exported yet. Asks no device: the object references
// are looked up in this process.
LocalRemote connection_to_this_server(const std::string &device, const std::vector<BuiltProxy> &connections);

// Notes the names of the devices that the device class is about to build in
// this process, in place of those of the start before (a RestartServer):
// the first devices initialise before the later ones exist, and a remote
// among those is local too. Called by the class, before it builds them;
// safe beside local_remote_of on other threads.
void note_devices_to_build(const std::vector<std::string> &names);

}  // namespace Mensurex_ns
