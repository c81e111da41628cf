// Keeps a shutdown from overlapping a RestartServer. libtango restarts on
// a thread of its own (it deletes every device and class, then builds them
// again) and shuts down on SIGTERM, SIGINT or SIGQUIT from its signal
// thread without waiting for it: the two delete and build the same devices
// at once, and the process ended with SIGSEGV (the restart thread
// exporting a device into the ORB that exit was tearing down) instead of
// exit 0. libtango runs the signal handlers of registered classes before it
// shuts down, so this class, which serves no device and lives outside the
// server's class list (a restart deletes those), waits there until the
// restart has rebuilt the devices.
#pragma once

#include <tango.h>

namespace Mensurex_ns {

class RestartGate : public Tango::DeviceClass {
public:
    // Call after Util::init, before Util::server_init.
    RestartGate();

    void signal_handler(long signo) override;

private:
    static bool rebuilding();

protected:
    void command_factory() override {}
    void device_factory(const Tango::DevVarStringArray *) override {}
};

}  // namespace Mensurex_ns
