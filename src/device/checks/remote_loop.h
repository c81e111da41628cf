// Remote attributes that this server serves itself: a call to one of them
// runs on the calling thread (a collocated call), which no timeout bounds,
// and a chain of such calls that comes back to its device never ends.
// Knows nothing of Tango: the server's device list and properties come in
// through the lookups.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace Mensurex_ns {

// The lookups of one server. `local_device` gives the device of this server
// (lower case) that serves the attribute named by its argument, or "" when
// another process serves it; `remotes_of` gives the remote attribute names
// configured on a device of this server ("" entries are ignored).
struct LocalLookups {
    std::function<std::string(const std::string &attribute_name)> local_device;
    std::function<std::vector<std::string>(const std::string &device)> remotes_of;
};

// The first remote of `device` (named by `remotes`) that this server serves,
// and, when a chain of remotes served by this server leads from it back to
// `device`, that chain.
struct LocalRemote {
    // The remote attribute name as configured; "" when none is local.
    std::string attribute_name;
    // The device of this server that serves it.
    std::string served_by;
    // `device`, the devices the chain goes through, and `device` again;
    // empty when no chain comes back.
    std::vector<std::string> loop;
};

LocalRemote find_local_remote(const std::string &device, const std::vector<std::string> &remotes,
                              const LocalLookups &lookups);

// "a -> b -> a".
std::string chain_text(const std::vector<std::string> &chain);

}  // namespace Mensurex_ns
