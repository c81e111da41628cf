#include "device/requesting_client.h"

#include <arpa/inet.h>

#include <functional>
#include <string>

namespace Mensurex_ns {

namespace {

// The host of a client address as Tango records it ("giop:tcp:HOST:PORT"):
// the port changes with each connection of one client, the host does not.
std::string host_of(const char *address)
{
    std::string text(address);
    const std::string scheme = "giop:tcp:";
    if (text.compare(0, scheme.size(), scheme) == 0)
        text.erase(0, scheme.size());
    const auto port = text.rfind(':');
    if (port != std::string::npos)
        text.erase(port);
    return text;
}

std::uint64_t mixed(std::uint64_t a, std::uint64_t b)
{
    return a ^ (b + 0x9e3779b97f4a7c15ULL + (a << 6) + (a >> 2));
}

std::uint64_t named(std::uint64_t key)
{
    return key == UNNAMED_CLIENT ? UNNAMED_CLIENT + 1 : key;
}

}  // namespace

std::uint64_t requesting_client(Tango::DeviceImpl &device)
{
    const Tango::client_addr *client = device.get_client_ident();
    if (client == nullptr || !client->client_ident)
        return UNNAMED_CLIENT;
    const std::string host = host_of(client->client_ip);
    if (client->client_lang == Tango::JAVA)
        return named(mixed(mixed(client->java_ident[0], client->java_ident[1]), std::hash<std::string>{}(host)));
    const auto pid = static_cast<std::uint32_t>(client->client_pid);
    in_addr ipv4{};
    if (inet_pton(AF_INET, host.c_str(), &ipv4) == 1)
        return named((static_cast<std::uint64_t>(ntohl(ipv4.s_addr)) << 32) | pid);
    return named(mixed(std::hash<std::string>{}(host), pid));
}

}  // namespace Mensurex_ns
