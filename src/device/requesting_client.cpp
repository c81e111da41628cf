#include "device/requesting_client.h"

#include <arpa/inet.h>

#include <functional>
#include <string_view>

namespace Mensurex_ns {

namespace {

// The host of a client address as Tango records it ("giop:tcp:HOST:PORT"):
// the port changes with each connection of one client, the host does not.
// A view into the address: the write path makes no allocation for it.
std::string_view host_of(std::string_view address)
{
    constexpr std::string_view scheme = "giop:tcp:";
    if (address.substr(0, scheme.size()) == scheme)
        address.remove_prefix(scheme.size());
    const auto port = address.rfind(':');
    return port == std::string_view::npos ? address : address.substr(0, port);
}

bool parse_ipv4(std::string_view host, in_addr &address)
{
    char text[INET_ADDRSTRLEN] = {};
    if (host.size() >= sizeof text)
        return false;
    host.copy(text, host.size());
    return inet_pton(AF_INET, text, &address) == 1;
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
    const std::string_view host = host_of(client->client_ip);
    if (client->client_lang == Tango::JAVA)
        return named(mixed(mixed(client->java_ident[0], client->java_ident[1]), std::hash<std::string_view>{}(host)));
    const auto pid = static_cast<std::uint32_t>(client->client_pid);
    in_addr ipv4{};
    if (parse_ipv4(host, ipv4))
        return named((static_cast<std::uint64_t>(ntohl(ipv4.s_addr)) << 32) | pid);
    return named(mixed(std::hash<std::string_view>{}(host), pid));
}

}  // namespace Mensurex_ns
