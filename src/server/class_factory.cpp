// The one class this server offers. Tango calls this function from inside
// its library, at each start of the server (RestartServer included), once
// it has read the admin device's properties and before it builds the
// devices and starts the polling; the executable exports it (see
// CMakeLists.txt).
#include <tango.h>

#include "device/mensurex_class.h"
#include "device/polling_pool.h"
#include "restart_command.h"
#include "restart_thread.h"

void Tango::DServer::class_factory()
{
    Mensurex_ns::restart_thread_started();
    Mensurex_ns::guard_restart_command(*get_device_class());
    const Mensurex_ns::PollingPool pool = Mensurex_ns::polling_pool_of(get_full_name(), get_name(), polling_th_pool_conf);
    polling_th_pool_size = pool.size;
    if (!pool.keep_stored_layout)
        polling_th_pool_conf.clear();
    add_class(Mensurex_ns::MensurexClass::init("Mensurex"));
}
