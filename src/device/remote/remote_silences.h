// One state of silence per remote device in the process.
#pragma once

#include <memory>
#include <string>

#include "device/remote/guard.h"

namespace Mensurex_ns {

// The Silence that the guards of the devices of this process share for
// `key`: a remote device's canonical name and the devices' bound. A remote
// that stopped answering one device's request does not answer another's
// within the same bound, and requests to it are refused as one. Each device had its own: a frozen remote
// beside 10,000 polled devices left one call running per device (6,200
// threads waiting in the library's reconnection, and ends of the server of
// over a minute). Kept while a guard uses it.
//
// Lock rule: the registry's mutex guards its map only; a leaf.
std::shared_ptr<RemoteGuard::Silence> silence_of_remote(const std::string &key);

}  // namespace Mensurex_ns
