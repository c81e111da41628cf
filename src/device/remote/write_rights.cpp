#include "device/remote/write_rights.h"

#include <mutex>

namespace Mensurex_ns {

namespace {

// Database::check_access_control keeps its last errors and its service
// proxy in members it does not lock: one look-up at a time from this code.
std::mutex look_up_mutex;

Tango::AccessControlType rights_asked_again(Tango::Database &database, std::string device)
{
    std::lock_guard<std::mutex> one_at_a_time(look_up_mutex);
    return database.check_access_control(device);
}

}  // namespace

void refresh_write_rights(Tango::AttributeProxy &proxy)
{
    Tango::DeviceProxy *device = proxy.get_device_proxy();
    if (device == nullptr || device->get_access_control() != Tango::ACCESS_READ)
        return;
    try {
        Tango::Database *database = device->get_device_db();
        if (database == nullptr)
            return;
        if (rights_asked_again(*database, device->dev_name()) == Tango::ACCESS_WRITE)
            device->set_access_control(Tango::ACCESS_WRITE);
    } catch (Tango::DevFailed &) {
        // The service still cannot be asked: the library refuses the write.
    }
}

}  // namespace Mensurex_ns
