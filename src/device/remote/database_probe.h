// A bounded question to the Tango database before an initialisation asks it
// for the device's properties.
#pragma once

namespace Mensurex_ns {

// Returns when the server's Tango database answers a ping within
// `timeout_ms`, or at once when the server runs without one or on a file
// database; otherwise throws a Tango::DevFailed, reason
// MENSUREX_DATABASE_UNREACHABLE, that names the database. The library's own
// database calls retry for a long time (over 20 s were seen for a database
// whose host was cut off); this answers within the timeout.
void require_database_answer(long timeout_ms);

}  // namespace Mensurex_ns
