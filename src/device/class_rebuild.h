// RestartServer deletes every device and the class, then builds them again
// on libtango's restart thread; the library's own "starting" flag does not
// cover it when two restarts overlap (the first one to end lowers it while
// the second still builds). From the first deletion of a device outside a
// shutdown until the class has built its devices again, the server must
// not shut down: see src/server/restart_gate.h.
#pragma once

namespace Mensurex_ns {

// A device is being deleted (by a restart, unless the server is shutting down).
void device_deleted();
// The class has been made again: its devices follow, unless it has none.
void class_made();
// The class starts or has ended building its devices.
void devices_being_built();
void devices_built();

// True from a deletion by a restart until the devices are built again.
bool rebuild_in_progress();

}  // namespace Mensurex_ns
