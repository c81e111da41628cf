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
// A restart is in progress from restart_requested() until the thread that
// called restart_thread_started() ends (omnithread deletes a thread's
// values when it exits). Thread-safe; its one mutex is a leaf, held by no
// call out of this file.
#pragma once

#include <chrono>

namespace Mensurex_ns {

// The admin device is starting a RestartServer.
void restart_requested();
// It failed to: no restart thread will end it.
void restart_not_started();
// Called by the class factory: on libtango's restart thread, the end of
// this thread is the end of the restart. Does nothing on a thread that is
// not an omnithread (the first start, on the main thread).
void restart_thread_started();
bool restart_in_progress();
// Waits until no restart is in progress, for at most `bound`; true when none is.
bool wait_for_restart_end(std::chrono::milliseconds bound);

}  // namespace Mensurex_ns
