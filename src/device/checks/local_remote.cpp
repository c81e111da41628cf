#include "device/checks/local_remote.h"

#include <tango.h>

#include <memory>
#include <mutex>
#include <set>

#include "common/lower_case.h"
#include "device/checks/server_endpoints.h"
#include "device/checks/this_host.h"
#include "device/remote/attribute_address.h"


namespace Mensurex_ns {

namespace {

bool uses_real_database()
{
    return Tango::Util::_UseDb && !Tango::Util::_FileDb;
}

// Where this server is reached: its own port, and, when its devices are
// defined in a database server, every database of its TANGO_HOST list.
ServerEndpoints this_server()
{
    Tango::Util *util = Tango::Util::instance();
    ServerEndpoints server;
    server.own_port = util->get_svr_port_num();
    if (!uses_real_database())
        return server;
    Tango::Database *database = util->get_database();
    server.databases.push_back({database->get_db_host(), std::to_string(database->get_db_port_num())});
    const std::vector<std::string> &hosts = database->get_multi_host();
    const std::vector<std::string> &ports = database->get_multi_port();
    for (std::size_t i = 0; i < hosts.size() && i < ports.size(); ++i)
        server.databases.push_back({hosts[i], ports[i]});
    return server;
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

// The device of this process that `remote` is, or null: the POA that
// activated this server's devices finds the servant of a reference to one
// of its active objects, and refuses (WrongAdapter) any other, a device of
// the same name and key in another process included.
Tango::DeviceImpl *device_served_here(const Tango::Device_var &remote)
{
    if (CORBA::is_nil(remote))
        return nullptr;
    try {
        PortableServer::POA_var poa = Tango::Util::instance()->get_poa();
        PortableServer::ServantBase_var servant = poa->reference_to_servant(remote.in());
        return dynamic_cast<Tango::DeviceImpl *>(servant.in());
    } catch (CORBA::Exception &) {
        return nullptr;
    }
}

class ServerLookups {
public:
    ServerLookups() : names(served_names()), endpoints(this_server()) {}

    std::string local_device(const std::string &attribute_name) const
    {
        AttributeAddress address;
        if (!parse_attribute_address(attribute_name, address) ||
            !names_this_server(address, endpoints, {is_this_machine, same_host}))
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
    ServerEndpoints endpoints;
};

}  // namespace

LocalRemote local_remote_of(const std::string &device, const std::vector<std::string> &remotes)
{
    const ServerLookups server;
    const LocalLookups lookups{[&](const std::string &name) { return server.local_device(name); },
                               [&](const std::string &name) { return server.remotes_of(name); }};
    return find_local_remote(device, remotes, lookups);
}

LocalRemote connection_to_this_server(const std::string &device, const std::vector<BuiltProxy> &connections)
{
    const std::string self = lower_case(device);
    for (const auto &[name, proxy] : connections) {
        if (proxy == nullptr)
            continue;
        Tango::DeviceImpl *served_by = device_served_here(proxy->get_device_proxy()->get_device());
        if (served_by == nullptr)
            continue;
        const std::string other = lower_case(served_by->get_name());
        return other == self ? LocalRemote{name, self, {self, self}} : LocalRemote{name, other, {}};
    }
    return LocalRemote{};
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
