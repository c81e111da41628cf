// The database cache that libtango fills for a server's start-up. The
// thread that runs Util::server_init builds the devices from it, then
// deletes it, while the devices already answer requests: a request thread
// that reads its properties through the cache at that moment reads freed
// memory (glibc aborts on a double free). So the cache is used only on the
// thread that deletes it; every other thread asks the database.
#pragma once

#include <tango.h>

namespace Mensurex_ns {

// Called on the thread that will call Util::server_init, before it does.
void own_start_up_cache();

// The start-up cache on that thread, while it exists; nullptr elsewhere
// (the database is then asked directly).
Tango::DbServerCache *start_up_cache();

}  // namespace Mensurex_ns
