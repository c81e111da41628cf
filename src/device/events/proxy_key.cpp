#include "device/events/proxy_key.h"

#include "device/events/remote_attribute_key.h"

namespace Mensurex_ns {

namespace {

RemoteAttributeAddress address_of(Tango::AttributeProxy &proxy)
{
    Tango::DeviceProxy &remote = *proxy.get_device_proxy();
    RemoteAttributeAddress address;
    address.through_database = remote.is_dbase_used();
    address.host = address.through_database ? remote.get_db_host() : remote.get_dev_host();
    address.port = address.through_database ? remote.get_db_port() : remote.get_dev_port();
    address.device = remote.dev_name();
    address.attribute = proxy.name();
    return address;
}

}  // namespace

std::string attribute_key(Tango::AttributeProxy &proxy)
{
    return remote_attribute_key(address_of(proxy));
}

std::string device_key(Tango::AttributeProxy &proxy)
{
    RemoteAttributeAddress address = address_of(proxy);
    address.attribute.clear();
    return remote_attribute_key(address);
}

}  // namespace Mensurex_ns
