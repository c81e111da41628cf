// Whether a RestartServer is still running, to its very end. libtango runs
// a restart on a thread of its own, and that thread goes on after the new
// devices answer: it then starts their polling (a command to each polling
// thread, each waited for), and only then ends. Whatever deletes the devices
// in that time (a second RestartServer, a shutdown) stops the polling of
// devices whose polling the restart thread is still starting: a polling
// thread does not take the second command, libtango throws on its restart
// thread, and the process aborts ("terminate called after throwing an
// instance of 'Tango::DevFailed'": 1,000 polled devices on a file database,
// at round 14 of 20 RestartServer rounds).
//
// The first start is the same: libtango's main thread builds the devices,
// exports them and then starts their polling while requests are already
// served, and a RestartServer in that time deleted the devices under it
// (the main thread's polling_configure threw API_DeviceNotFound and the
// process aborted on the way out: 1,000 polled devices on a file database,
// a RestartServer sent as soon as the admin device answered).
//
// A restart is in progress from the process's start until
// first_start_ended(), and from restart_requested() until the thread that
// called restart_thread_started() ends (omnithread deletes a thread's
// values when it exits). Thread-safe; its one mutex is a leaf, held by no
// call out of this file.
#pragma once

#include <chrono>

namespace Mensurex_ns {

// The first start has built the devices and started their polling: call
// once Util::server_init has returned.
void first_start_ended();
// The admin device is starting a RestartServer.
void restart_requested();
// It failed to: no restart thread will end it.
void restart_not_started();
// Called by the class factory: on libtango's restart thread, the end of
// this thread is the end of the restart. Does nothing when no RestartServer
// was requested (the first start, on the main thread: first_start_ended()
// ends that one) or on a thread that is not an omnithread.
void restart_thread_started();
// A restart, or the first start, is still in progress.
bool restart_in_progress();
// Waits until no restart is in progress, for at most `bound`; true when none is.
bool wait_for_restart_end(std::chrono::milliseconds bound);

}  // namespace Mensurex_ns
