// Whether a remote attribute is served by this server process itself, and
// whether the chain of such remotes comes back to the device: found from
// the server's device list and the devices' properties in the database,
// without calling any of the devices.
#pragma once

#include <string>
#include <vector>

#include "device/checks/remote_loop.h"

namespace Mensurex_ns {

LocalRemote local_remote_of(const std::string &device, const std::vector<std::string> &remotes);

// Notes the names of the devices that the device class is about to build in
// this process, in place of those of the start before (a RestartServer):
// the first devices initialise before the later ones exist, and a remote
// among those is local too. Called by the class, before it builds them;
// safe beside local_remote_of on other threads.
void note_devices_to_build(const std::vector<std::string> &names);

}  // namespace Mensurex_ns
