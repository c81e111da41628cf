#include "device/remote/database_probe.h"

#include <tango.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>

#include "device/remote/breakdown.h"
#include "device/remote/call_bounds.h"
#include "device/remote/failure_text.h"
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

// Says what happened, as a remote's failure does: a database that died
// refuses the connection at once, one whose host is cut off does not answer.
[[noreturn]] void throw_unreachable(long timeout_ms, long waited_ms, const Tango::DevFailed &failure)
{
    std::ostringstream description;
    description << "The Tango database " << database_address;
    const Breakdown breakdown = breakdown_of(failure);
    if (waited_ms * 100 >= library_call_timeout(timeout_ms) * 90)
        description << " did not answer within " << timeout_ms << " ms";
    else if (breakdown == Breakdown::refused)
        description << " refused the connection after " << waited_ms
                    << " ms: nothing listens at its address, or its host cannot be reached";
    else if (breakdown == Breakdown::lost)
        description << " lost the connection after " << waited_ms << " ms: it was closed or reset during the call";
    else if (breakdown == Breakdown::silent)
        description << " did not answer: its call timed out after " << waited_ms << " ms (limit " << timeout_ms
                    << " ms)";
    else
        description << " could not be asked: its call failed after " << waited_ms << " ms (limit " << timeout_ms
                    << " ms)";
    description << " (" << failure_summary(failure) << ")";
    Tango::Except::throw_exception(MENSUREX_DATABASE_UNREACHABLE, description.str(), "Mensurex::init_device");
}

}  // namespace

void prepare_database_probe()
{
    if (!Tango::Util::_UseDb || Tango::Util::_FileDb)
        return;
    std::lock_guard<std::mutex> lock(probe_mutex);
    (void)database_probe(*Tango::Util::instance()->get_database());
}

void require_database_answer(long timeout_ms)
{
    if (!Tango::Util::_UseDb || Tango::Util::_FileDb)
        return;
    std::lock_guard<std::mutex> lock(probe_mutex);
    const auto started = std::chrono::steady_clock::now();
    try {
        Tango::Database &database = database_probe(*Tango::Util::instance()->get_database());
        // Each device asks with its own timeout.
        bound_remote_calls(database, timeout_ms);
        (void)database.command_inout("State");
    } catch (Tango::DevFailed &failure) {
        const auto waited = std::chrono::steady_clock::now() - started;
        throw_unreachable(timeout_ms, std::chrono::duration_cast<std::chrono::milliseconds>(waited).count(), failure);
    }
}

}  // namespace Mensurex_ns
