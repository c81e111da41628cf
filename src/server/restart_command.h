// The admin device's RestartServer, made to wait for the restart before it,
// or for the first start (see restart_thread.h: libtango starts a restart
// at once, and the process aborts when the first start or the restart
// before is still starting the polling).
#pragma once

#include <tango.h>

namespace Mensurex_ns {

// Replaces the RestartServer command of the admin device's class by one
// that waits up to RESTART_WAIT for a restart in progress (or the first
// start) to end, refuses
// with MENSUREX_RESTART_IN_PROGRESS when it has not, and otherwise runs
// libtango's own command. Call from the class factory, at each start: the
// command is replaced once.
void guard_restart_command(Tango::DeviceClass &admin_class);

}  // namespace Mensurex_ns
