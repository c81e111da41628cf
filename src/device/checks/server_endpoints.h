// Whether a remote attribute's name reaches this server, however its host
// and port are spelled. Knows nothing of Tango: what the server listens on
// and which databases it is registered in come in as texts, and what a host
// name resolves to through HostFacts.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "device/remote/attribute_address.h"

namespace Mensurex_ns {

// A host and a port as they are written (in TANGO_HOST, in a name).
struct Endpoint {
    std::string host;
    std::string port;
};

// Where this server is reached.
struct ServerEndpoints {
    // Every database of TANGO_HOST (its list of hosts names one database
    // each, all on one schema); empty when the devices' definitions are not
    // in a database server (a file database, or none).
    std::vector<Endpoint> databases;
    // The port this server's devices are reached on without a database.
    std::string own_port;
};

// What the resolver says about host names.
struct HostFacts {
    // `host` is an address or a name of this machine.
    std::function<bool(const std::string &host)> is_this_machine;
    // `first` and `second` name one machine.
    std::function<bool(const std::string &first, const std::string &second)> same_host;
};

// The port that `text` names, read as libtango reads the port of a name:
// as a stream reads a number (white space first, a "+", leading zeros and
// anything after the digits are all taken: "0PORT", "+PORT", " PORT",
// "PORT.0" are PORT); none for a text that gives no port from 1 to 65535.
std::optional<unsigned> port_number(const std::string &text);

// The name whose parts are `address` reaches a device of this server: a
// name without host and port is this server's own database; one with
// "#dbase=no" is this machine at this server's port (omniORB takes digits
// only there: the other spellings could not connect, and are refused all
// the same); any other names one of this server's databases.
bool names_this_server(const AttributeAddress &address, const ServerEndpoints &server, const HostFacts &hosts);

}  // namespace Mensurex_ns
