// Who may write a Mensurex device but not its remote device. Tango checks
// access in the client, against the device that the client calls: a user
// allowed to write a Mensurex device writes its remote with the rights of
// the Mensurex server's own OS user, whatever the rules say about the
// user and the remote. The audit finds those users in the rules of the
// control system's access control service.
#pragma once

#include <string>
#include <vector>

#include "device/threads/start_kept.h"

namespace Mensurex_ns {

// One user (Tango's "*" stands for every user without rules of their own)
// and the address pattern the rules let them come from.
struct DeputyWriter {
    std::string user;
    std::string address;
};

// The users and addresses that the access control service of this
// server's database lets write `device` but only read `remote_device`;
// empty when the database has no access control. Each call to the service
// gets `timeout_ms`. Throws Tango::DevFailed when the service cannot be
// asked.
std::vector<DeputyWriter> deputy_writers(const std::string &device, const std::string &remote_device,
                                         long timeout_ms);

// "alice (from 10.0.*.*), * (from *.*.*.*)".
std::string deputy_list(const std::vector<DeputyWriter> &writers);

// While it lives, the database is asked once which access control service
// it names, for all the devices of a start, instead of once per device; made
// by the class's device factory around the building of its devices. Any
// initialisation outside it asks the database.
class AccessServiceOfStart : public StartScope {
public:
    AccessServiceOfStart();
};

// An address that `pattern` (e.g. "10.0.*.*") admits, to ask the service with.
std::string address_admitted_by(const std::string &pattern);

}  // namespace Mensurex_ns
