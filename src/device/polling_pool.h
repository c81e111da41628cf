// The size and layout of the server's polling pool, decided at each start
// of the server (RestartServer included).
#pragma once

#include <string>
#include <vector>

namespace Mensurex_ns {

// Tango polls all the devices of a server on one thread unless told
// otherwise, so a device whose remote hangs would stop the polling (and the
// events) of all the others. So each device gets a thread of its own when
// it is polled: the pool holds as many threads as the server has devices
// (Tango starts a thread only for a device that is polled), unless the
// admin device's property polling_threads_pool_size sets another size.
//
// Tango reads its own size again at a RestartServer, so this is decided at
// each start. Tango also keeps the layout of the pool (which devices share
// a thread) in the admin device's property polling_threads_pool_conf, and
// libtango 9.3.4 splits a long line of it inside a device name, then aborts
// at the next start on the name it cannot find: a stored layout is kept
// only when every name in it is a device of the server.
struct PollingPool {
    unsigned long size;
    bool keep_stored_layout;
};

// `stored_layout` as Tango read it; the database is Tango's (MariaDB or
// file). Without a database, or when it cannot be read: a thread for each
// of up to 32 polled devices.
PollingPool polling_pool_of(const std::string &server, const std::string &admin_device,
                            const std::vector<std::string> &stored_layout);

// Whether each comma-separated item of `layout` names one of `devices`
// (any case).
bool layout_names_only_devices(const std::vector<std::string> &layout, const std::vector<std::string> &devices);

}  // namespace Mensurex_ns
