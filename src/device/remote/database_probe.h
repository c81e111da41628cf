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

// Builds the connection that require_database_answer asks on, when it is
// not built yet and the server runs on a database server: a start whose
// devices skip the question, since the database has just answered for
// them all, calls it so that the first question (an Init, perhaps while the
// database is away) finds it made.
void prepare_database_probe();

}  // namespace Mensurex_ns
