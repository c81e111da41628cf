#include "device/class_rebuild.h"

#include <tango.h>

#include <atomic>

namespace Mensurex_ns {

namespace {

std::atomic<bool> devices_missing{false};
std::atomic<int> factories_running{0};

}  // namespace

void device_deleted()
{
    if (!Tango::Util::instance()->is_svr_shutting_down())
        devices_missing = true;
}

void class_made()
{
    devices_missing = false;
}

void devices_being_built()
{
    ++factories_running;
}

void devices_built()
{
    devices_missing = false;
    --factories_running;
}

bool rebuild_in_progress()
{
    return devices_missing || factories_running > 0;
}

}  // namespace Mensurex_ns
