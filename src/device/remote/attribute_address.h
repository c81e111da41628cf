// What the name of a remote attribute says about where it is served, read
// from the name alone.
#pragma once

#include <string>

namespace Mensurex_ns {

// What an attribute name says about where the attribute is served.
struct AttributeAddress {
    // "host" and "port" of a "tango://host:port/" (or "//host:port/")
    // prefix, as written; both empty without one.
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

}  // namespace Mensurex_ns
