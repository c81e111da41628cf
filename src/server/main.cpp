// The Mensurex device server: hands the command line to Tango and serves
// until shutdown.
#include <tango.h>

#include <iostream>
#include <new>

#include "mensurex/version.h"

int main(int argc, char *argv[])
{
    // The first line of every start, so that a server's log (Starter keeps
    // one per server) says which build ran.
    std::cout << "Mensurex version " << mensurex::VERSION << std::endl;
    Tango::Util *tg = nullptr;
    try {
        tg = Tango::Util::init(argc, argv);
        tg->server_init(false);
        std::cout << "Ready to accept request" << std::endl;
        tg->server_run();
    } catch (std::bad_alloc &) {
        std::cout << "Can't allocate memory to store device object !!!" << std::endl;
        std::cout << "Exiting" << std::endl;
    } catch (CORBA::Exception &e) {
        Tango::Except::print_exception(e);
        std::cout << "Received a CORBA_Exception" << std::endl;
        std::cout << "Exiting" << std::endl;
    }
    if (tg != nullptr)
        tg->server_cleanup();
    return 0;
}
