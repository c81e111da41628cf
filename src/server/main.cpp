// The Mensurex device server: hands the command line to Tango and serves
// until shutdown.
#include <tango.h>

#include <iostream>
#include <memory>
#include <new>

#include "device/freed_memory.h"
#include "device/remote/call_bounds.h"
#include "mensurex/version.h"
#include "restart_gate.h"
#include "restart_thread.h"

int main(int argc, char *argv[])
{
    // The first line of every start, so that a server's log (Starter keeps
    // one per server) says which build ran.
    std::cout << "Mensurex version " << mensurex::VERSION << std::endl;
    Tango::Util *tg = nullptr;
    int status = 0;
    try {
        tg = Tango::Util::init(argc, argv);
        Mensurex_ns::bound_library_calls();
        auto restart_gate = std::make_unique<Mensurex_ns::RestartGate>();
        tg->server_init(false);
        Mensurex_ns::first_start_ended();
        // What libtango frees after the class's build, by the end of
        // server_init (its start-up copy of the database's entries for the
        // server among it), glibc keeps resident: given back too, it was 1.2
        // KiB per device (doc/performance.md, "memory per device").
        Mensurex_ns::return_freed_memory();
        std::cout << "Ready to accept request" << std::endl;
        tg->server_run();
        restart_gate.reset();
    } catch (std::bad_alloc &) {
        std::cout << "Can't allocate memory to store device object !!!" << std::endl;
        std::cout << "Exiting" << std::endl;
        status = 1;
    } catch (CORBA::Exception &e) {
        // E.g. a database that cannot be reached at start-up: a server that
        // did not start must not look like one that stopped cleanly.
        Tango::Except::print_exception(e);
        std::cout << "Received a CORBA_Exception" << std::endl;
        std::cout << "Exiting" << std::endl;
        status = 1;
    }
    if (tg != nullptr)
        tg->server_cleanup();
    return status;
}
