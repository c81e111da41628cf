// The memory that the devices of the last start held, given back to the
// system once a RestartServer has built their successors.
#pragma once

namespace Mensurex_ns {

// glibc keeps a freed block in the arena of the thread that allocated it,
// and gives a thread's arena back to the system only from its top. The
// devices of a server are built on whichever request thread took the
// RestartServer, so each round's devices land in another arena while the
// deleted ones' memory stays resident in theirs: the resident memory grew
// round after round by the size of the devices (79 MiB to 340 MiB in 20
// rounds of 1,000 forwarding devices on MariaDB; flat with one arena).
// Asking every arena for its free pages after the build keeps it flat.
// The server's main asks once more when libtango's start is over: libtango
// frees more after the build (its start-up cache of the database's entries
// among it).
void return_freed_memory();

}  // namespace Mensurex_ns
