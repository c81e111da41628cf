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

// What an attribute name says about where the attribute is served.
struct AttributeAddress {
    // "host" and "port" of a "tango://host:port/" prefix; both empty without one.
    std::string host;
    std::string port;
    // The name carries "#dbase=no": host:port is the server itself, not a database.
    bool no_database = false;
    // The name's device part as written ("domain/family/member", or a device
    // alias), and the attribute ("" for an attribute alias, whose whole name
    // is then in `device`).
    std::string device;
    std::string attribute;
};

// The parts of `name`; false for a text that is not an attribute name.
bool parse_attribute_address(const std::string &name, AttributeAddress &address);

// `text` in lower case (ASCII letters only), as Tango compares device names.
std::string lower_case(std::string text);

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
