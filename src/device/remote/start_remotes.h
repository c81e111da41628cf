// The remote devices that a start of the server has reached, each kept as a
// device proxy that is only ever copied: every other attribute of the same
// device, of this device or of the next ones, starts from a copy. By its
// name, each proxy asks the database for the device's address and libtango
// searches the server's whole device list for it (to find a device served
// here): four times per device, in the square of the devices; that was most
// of the CPU time of a start of 10,000 devices.
//
// The copies share the device's CORBA object reference, on which libtango
// sets the timeout of every call: so only the attributes asked with the same
// Remote_timeout share one (shared, a device of 300 ms waited for a cut
// remote as long as one of 6000 ms).
//
// Only while a start builds its devices: an Init later asks the database
// again, as a remote restarted elsewhere since must be found where it is
// now. A copy that finds its device silent is forgotten, and the next
// attribute of that device asks the database.
#pragma once

#include <tango.h>

#include <memory>
#include <string>

#include "device/threads/start_kept.h"

namespace Mensurex_ns {

// While it lives, devices that answered are remembered. Made by the class's
// device factory around the building of its devices.
class StartRemotes : public StartScope {
public:
    StartRemotes();
};

// A copy of the proxy of `device` (its name as given, options included),
// bounded for `timeout_ms`, that answered during the start in progress;
// null when there is none. Any thread.
std::unique_ptr<Tango::DeviceProxy> copy_of_start_remote(const std::string &device, long timeout_ms);
// `proxy` of `device`, bounded for `timeout_ms`, has just answered: kept
// for the rest of the start.
void remember_start_remote(const std::string &device, long timeout_ms, const Tango::DeviceProxy &proxy);
// A copy of `device` did not answer: the next one asks the database.
void forget_start_remote(const std::string &device);

}  // namespace Mensurex_ns
