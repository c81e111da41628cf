#include "device/events/remote_attribute_key.h"

#include <netdb.h>
#include <sys/socket.h>

#include "common/lower_case.h"

namespace Mensurex_ns {

std::string numeric_host(const std::string &host)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr)
        return host;
    char text[NI_MAXHOST];
    const int failed = getnameinfo(found->ai_addr, found->ai_addrlen, text, sizeof text, nullptr, 0, NI_NUMERICHOST);
    freeaddrinfo(found);
    return failed != 0 ? host : std::string(text);
}

std::string remote_attribute_key(const RemoteAttributeAddress &address,
                                 const std::function<std::string(const std::string &)> &resolve)
{
    std::string key = "tango://" + lower_case(resolve(lower_case(address.host))) + ":" + address.port + "/" +
                      lower_case(address.device) + "/" + lower_case(address.attribute);
    if (!address.through_database)
        key += "#dbase=no";
    return key;
}

}  // namespace Mensurex_ns
