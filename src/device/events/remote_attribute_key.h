// The one name of a remote attribute, however a property spells it.
#pragma once

#include <functional>
#include <string>

namespace Mensurex_ns {

// Where a remote attribute is, as the library resolved its name: the
// database (or, without one, the device's own server) by host and port, the
// device's real name (an alias resolved) and the attribute's.
struct RemoteAttributeAddress {
    std::string host;
    std::string port;
    std::string device;
    std::string attribute;
    bool through_database = true;
};

// A host name as an address, so that two names of one host meet; the name
// itself when it does not resolve.
std::string numeric_host(const std::string &host);

// "tango://HOST:PORT/domain/family/member/attribute", folded to lower case
// (Tango names are not case-sensitive), HOST given by `resolve`, and
// "#dbase=no" appended for a device reached without a database: the same
// attribute named with or without the protocol, with the default database
// or its host and port, in any case, gets one key; one reached without a
// database is a different subscription in the library, and gets another.
std::string remote_attribute_key(const RemoteAttributeAddress &address,
                                 const std::function<std::string(const std::string &)> &resolve = numeric_host);

}  // namespace Mensurex_ns
