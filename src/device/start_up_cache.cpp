#include "device/start_up_cache.h"

#include <atomic>
#include <thread>

namespace Mensurex_ns {

namespace {

// Written once, before server_init starts any thread that reads it.
std::atomic<std::thread::id> cache_owner{};

}  // namespace

void own_start_up_cache()
{
    cache_owner = std::this_thread::get_id();
}

Tango::DbServerCache *start_up_cache()
{
    if (std::this_thread::get_id() != cache_owner.load())
        return nullptr;
    return Tango::Util::instance()->get_db_cache();
}

}  // namespace Mensurex_ns
