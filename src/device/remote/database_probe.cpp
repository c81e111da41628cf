#include "device/remote/database_probe.h"

#include <tango.h>

#include <memory>
#include <mutex>
#include <sstream>
#include <string>

#include "device/remote/call_bounds.h"
#include "device/remote/reasons.h"

namespace Mensurex_ns {

namespace {

std::mutex probe_mutex;
// One proxy for the whole server, kept between initialisations so that a
// ping costs one call on a connection already made. Built on the first
// initialisation, while the server has just been served by its database.
// A connection of its own to the server's database, not the server's: the
// library's database calls retry on their own (over 20 s were seen for a
// database whose host was cut off), a plain command on this one does not.
std::unique_ptr<Tango::Database> probe;
std::string database_address;

Tango::Database &database_probe(Tango::Database &database)
{
    if (!probe) {
        std::string host = database.get_db_host();
        database_address = host + ":" + database.get_db_port();
        probe = std::make_unique<Tango::Database>(host, database.get_db_port_num());
    }
    return *probe;
}

[[noreturn]] void throw_unreachable(long timeout_ms, const Tango::DevFailed &failure)
{
    std::ostringstream description;
    description << "The Tango database " << database_address << " did not answer within " << timeout_ms << " ms";
    if (failure.errors.length() > 0)
        description << " (" << failure.errors[0].reason.in() << ")";
    Tango::Except::throw_exception(MENSUREX_DATABASE_UNREACHABLE, description.str(), "Mensurex::init_device");
}

}  // namespace

void require_database_answer(long timeout_ms)
{
    if (!Tango::Util::_UseDb || Tango::Util::_FileDb)
        return;
    std::lock_guard<std::mutex> lock(probe_mutex);
    try {
        Tango::Database &database = database_probe(*Tango::Util::instance()->get_database());
        // Each device asks with its own timeout.
        bound_remote_calls(database, timeout_ms);
        (void)database.command_inout("State");
    } catch (Tango::DevFailed &failure) {
        throw_unreachable(timeout_ms, failure);
    }
}

}  // namespace Mensurex_ns
