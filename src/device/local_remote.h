// Whether a remote attribute is served by this server process itself, and
// whether the chain of such remotes comes back to the device: found from
// the server's device list and the devices' properties in the database,
// without calling any of the devices.
#pragma once

#include <string>
#include <vector>

#include "device/remote_loop.h"

namespace Mensurex_ns {

LocalRemote local_remote_of(const std::string &device, const std::vector<std::string> &remotes);

}  // namespace Mensurex_ns
