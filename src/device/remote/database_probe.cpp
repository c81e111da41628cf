#include "device/remote/database_probe.h"

#include <tango.h>

#include <chrono>
#include <exception>
#include <future>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>

#include "device/remote/breakdown.h"
#include "device/remote/call_bounds.h"
#include "device/remote/failure_text.h"
#include "device/remote/reasons.h"
#include "device/threads/process_threads.h"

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

Tango::Database &database_probe(Tango::Database &database)
{
    if (!probe) {
        probe = std::make_unique<Tango::Database>(database.get_db_host(), database.get_db_port_num());
    }
    return *probe;
}

// The address of the server's database, as the device names it.
std::string address_of_server_database()
{
    Tango::Database &database = *Tango::Util::instance()->get_database();
    return database.get_db_host() + ":" + database.get_db_port();
}

[[noreturn]] void throw_silent(long timeout_ms)
{
    std::ostringstream description;
    description << "The Tango database " << address_of_server_database() << " did not answer within " << timeout_ms
                << " ms";
    Tango::Except::throw_exception(MENSUREX_DATABASE_UNREACHABLE, description.str(), "Mensurex::init_device");
}

// Says what happened, as a remote's failure does: a database that died
// refuses the connection at once, one whose host is cut off does not answer.
[[noreturn]] void throw_unreachable(long timeout_ms, long waited_ms, const Tango::DevFailed &failure)
{
    std::ostringstream description;
    description << "The Tango database " << address_of_server_database();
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

// The probe's call runs on a waiting thread, and the initialisation waits
// for it at most `timeout_ms`: libtango reconnects a database object that
// failed before inside the call itself, raising omniORB's process-wide
// connect timeout to 20 s for it, so the call's own bounds do not hold (an
// Init with the database's host cut off waited 20 s). A call still running
// keeps the probe, and the next one waits for it within its own bound.
void require_database_answer(long timeout_ms)
{
    if (!Tango::Util::_UseDb || Tango::Util::_FileDb)
        return;
    const auto started = std::chrono::steady_clock::now();
    auto answer = std::make_shared<std::promise<void>>();
    std::future<void> answered = answer->get_future();
    waiting_threads().run([answer, timeout_ms] {
        try {
            std::lock_guard<std::mutex> lock(probe_mutex);
            Tango::Database &database = database_probe(*Tango::Util::instance()->get_database());
            // Each device asks with its own timeout.
            bound_remote_calls(database, timeout_ms);
            bound_new_connections();
            (void)database.command_inout("State");
            answer->set_value();
        } catch (...) {
            answer->set_exception(std::current_exception());
        }
    });
    const bool in_time = answered.wait_for(std::chrono::milliseconds(timeout_ms)) == std::future_status::ready;
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    if (!in_time)
        throw_silent(timeout_ms);
    try {
        answered.get();
    } catch (Tango::DevFailed &failure) {
        throw_unreachable(timeout_ms, waited.count(), failure);
    }
}

}  // namespace Mensurex_ns
