#include "device/checks/local_remote.h"

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <tango.h>

#include <memory>
#include <mutex>
#include <set>

#include "common/lower_case.h"
#include "device/remote/attribute_address.h"


namespace Mensurex_ns {

namespace {

// The addresses that `host` resolves to, as texts.
std::set<std::string> addresses_of(const std::string &host)
{
    std::set<std::string> found;
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *list = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &list) != 0)
        return found;
    for (addrinfo *a = list; a != nullptr; a = a->ai_next) {
        char text[NI_MAXHOST];
        if (getnameinfo(a->ai_addr, a->ai_addrlen, text, sizeof text, nullptr, 0, NI_NUMERICHOST) == 0)
            found.insert(text);
    }
    freeaddrinfo(list);
    return found;
}

// An address is one of this machine's when a socket can be bound to it.
bool is_this_machine(const std::string &host)
{
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *list = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &list) != 0)
        return false;
    bool local = false;
    for (addrinfo *a = list; a != nullptr && !local; a = a->ai_next) {
        const int s = socket(a->ai_family, a->ai_socktype, a->ai_protocol);
        if (s < 0)
            continue;
        local = bind(s, a->ai_addr, a->ai_addrlen) == 0;
        close(s);
    }
    freeaddrinfo(list);
    return local;
}

bool same_host(const std::string &a, const std::string &b)
{
    if (lower_case(a) == lower_case(b))
        return true;
    if (is_this_machine(a) && is_this_machine(b))
        return true;
    const std::set<std::string> first = addresses_of(a);
    for (const std::string &address : addresses_of(b))
        if (first.count(address) > 0)
            return true;
    return false;
}

bool uses_real_database()
{
    return Tango::Util::_UseDb && !Tango::Util::_FileDb;
}

// The server that `address` names is this one: the same database (or, for
// a name without a database, the same host and port).
bool names_this_server(const AttributeAddress &address)
{
    Tango::Util *util = Tango::Util::instance();
    if (address.host.empty())
        return true;
    if (address.no_database)
        return address.port == util->get_svr_port_num() && is_this_machine(address.host);
    if (!uses_real_database())
        return false;
    Tango::Database *database = util->get_database();
    return address.port == database->get_db_port() && same_host(address.host, database->get_db_host());
}

// The lower-cased names of the devices this server serves: its admin device
// and those note_devices_to_build was given at the last start of the server.
// Made once per start, since every device's initialisation looks them up:
// made at each one, the start took time in the square of the devices.
// Guarded by their mutex; a snapshot is shared with the lookups in progress.
std::mutex served_mutex;
std::shared_ptr<const std::set<std::string>> served;

std::shared_ptr<const std::set<std::string>> served_names()
{
    std::lock_guard<std::mutex> hold(served_mutex);
    if (served == nullptr) {
        // No device was noted: the devices that exist.
        auto names = std::make_shared<std::set<std::string>>();
        Tango::Util *util = Tango::Util::instance();
        names->insert(lower_case("dserver/" + util->get_ds_name()));
        for (Tango::DeviceClass *device_class : *util->get_class_list())
            for (Tango::DeviceImpl *device : device_class->get_device_list())
                names->insert(lower_case(device->get_name()));
        return names;
    }
    return served;
}

// The device name behind an alias, through this server's database; "" when
// it cannot be told.
std::string unaliased(AttributeAddress address)
{
    if (!Tango::Util::_UseDb)
        return std::string();
    try {
        Tango::Database *database = Tango::Util::instance()->get_database();
        if (address.attribute.empty()) {
            std::string full;
            database->get_attribute_alias(address.device, full);
            AttributeAddress named;
            if (!parse_attribute_address(full, named) || named.attribute.empty())
                return std::string();
            address.device = named.device;
        }
        if (address.device.find('/') == std::string::npos) {
            std::string device;
            database->get_device_alias(address.device, device);
            address.device = device;
        }
    } catch (Tango::DevFailed &) {
        return std::string();
    }
    return address.device;
}

class ServerLookups {
public:
    ServerLookups() : names(served_names()) {}

    std::string local_device(const std::string &attribute_name) const
    {
        AttributeAddress address;
        if (!parse_attribute_address(attribute_name, address) || !names_this_server(address))
            return std::string();
        const std::string device = lower_case(address.device.find('/') == std::string::npos || address.attribute.empty()
                                                  ? unaliased(address)
                                                  : address.device);
        return names->count(device) > 0 ? device : std::string();
    }

    std::vector<std::string> remotes_of(const std::string &device) const
    {
        std::vector<std::string> remotes;
        if (!Tango::Util::_UseDb || device.rfind("dserver/", 0) == 0)
            return remotes;
        try {
            Tango::DbData properties{Tango::DbDatum("AttributeName_read"), Tango::DbDatum("AttributeName_write")};
            Tango::Util::instance()->get_database()->get_device_property(device, properties);
            for (Tango::DbDatum &property : properties) {
                std::string name;
                if (!property.is_empty() && (property >> name))
                    remotes.push_back(name);
            }
        } catch (Tango::DevFailed &) {
            // A device whose properties cannot be read leads nowhere.
        }
        return remotes;
    }

private:
    std::shared_ptr<const std::set<std::string>> names;
};

}  // namespace

LocalRemote local_remote_of(const std::string &device, const std::vector<std::string> &remotes)
{
    const ServerLookups server;
    const LocalLookups lookups{[&](const std::string &name) { return server.local_device(name); },
                               [&](const std::string &name) { return server.remotes_of(name); }};
    return find_local_remote(device, remotes, lookups);
}

void note_devices_to_build(const std::vector<std::string> &names)
{
    auto noted = std::make_shared<std::set<std::string>>();
    noted->insert(lower_case("dserver/" + Tango::Util::instance()->get_ds_name()));
    for (const std::string &name : names)
        noted->insert(lower_case(name));
    std::lock_guard<std::mutex> hold(served_mutex);
    served = std::move(noted);
}

}  // namespace Mensurex_ns
