#include "device/checks/server_endpoints.h"

#include <cctype>

namespace Mensurex_ns {

std::optional<unsigned> port_number(const std::string &text)
{
    std::size_t at = 0;
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at])))
        ++at;
    if (at < text.size() && text[at] == '+')
        ++at;
    const std::size_t digits = at;
    unsigned long value = 0;
    for (; at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])); ++at) {
        value = value * 10 + static_cast<unsigned long>(text[at] - '0');
        // Beyond any port: the stream fails on an int's overflow, and
        // omniORB refuses a port above 65535.
        if (value > 65535)
            return std::nullopt;
    }
    if (at == digits || value == 0)
        return std::nullopt;
    return static_cast<unsigned>(value);
}

namespace {

bool same_endpoint(const std::string &host, const std::string &port, const Endpoint &endpoint,
                   const HostFacts &hosts)
{
    const std::optional<unsigned> wanted = port_number(port);
    return wanted && wanted == port_number(endpoint.port) && hosts.same_host(host, endpoint.host);
}

}  // namespace

bool names_this_server(const AttributeAddress &address, const ServerEndpoints &server, const HostFacts &hosts)
{
    if (address.host.empty())
        return true;
    if (address.no_database) {
        const std::optional<unsigned> port = port_number(address.port);
        return port && port == port_number(server.own_port) && hosts.is_this_machine(address.host);
    }
    for (const Endpoint &database : server.databases)
        if (same_endpoint(address.host, address.port, database, hosts))
            return true;
    return false;
}

}  // namespace Mensurex_ns
