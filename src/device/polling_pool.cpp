#include "device/polling_pool.h"

#include <tango.h>

#include <algorithm>
#include <set>
#include <sstream>

#include "common/lower_case.h"

namespace Mensurex_ns {

namespace {

constexpr unsigned long POLLING_THREADS_WITHOUT_DATABASE = 32;

std::string trimmed(const std::string &text)
{
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

}  // namespace

bool layout_names_only_devices(const std::vector<std::string> &layout, const std::vector<std::string> &devices)
{
    std::set<std::string> known;
    for (const std::string &device : devices)
        known.insert(lower_case(device));
    for (const std::string &line : layout) {
        std::istringstream items(line);
        std::string item;
        while (std::getline(items, item, ',')) {
            if (known.count(lower_case(trimmed(item))) == 0)
                return false;
        }
    }
    return true;
}

namespace {

PollingPool polling_pool_from_database(Tango::Database &db, const std::string &server,
                                       const std::string &admin_device, const std::vector<std::string> &stored_layout)
{
    Tango::DbServerCache *cache = Tango::Util::instance()->get_db_cache();
    std::string server_name = server;
    std::string class_name = "Mensurex";
    std::vector<std::string> devices;
    db.get_device_name(server_name, class_name, cache) >> devices;

    Tango::DbData size_property;
    size_property.emplace_back("polling_threads_pool_size");
    db.get_device_property(admin_device, size_property, cache);
    PollingPool pool{std::max<unsigned long>(1, devices.size()), true};
    if (!size_property[0].is_empty()) {
        long size = 0;
        size_property[0] >> size;
        if (size > 0)
            pool.size = static_cast<unsigned long>(size);
    }
    pool.keep_stored_layout = layout_names_only_devices(stored_layout, devices);
    return pool;
}

}  // namespace

PollingPool polling_pool_of(const std::string &server, const std::string &admin_device,
                            const std::vector<std::string> &stored_layout)
{
    Tango::Util *tango = Tango::Util::instance();
    Tango::Database *db = Tango::Util::_UseDb ? tango->get_database() : nullptr;
    if (db == nullptr)
        return {POLLING_THREADS_WITHOUT_DATABASE, true};
    try {
        return polling_pool_from_database(*db, server, admin_device, stored_layout);
    } catch (Tango::DevFailed &) {
        // The start itself reads the same database next, and says what
        // failed; the pool is the least of it.
        return {POLLING_THREADS_WITHOUT_DATABASE, true};
    }
}

}  // namespace Mensurex_ns
