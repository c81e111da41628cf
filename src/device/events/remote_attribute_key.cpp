#include "device/events/remote_attribute_key.h"

#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>

namespace Mensurex_ns {

namespace {

std::string folded(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

}  // namespace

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
    std::string key = "tango://" + folded(resolve(folded(address.host))) + ":" + address.port + "/" +
                      folded(address.device) + "/" + folded(address.attribute);
    if (!address.through_database)
        key += "#dbase=no";
    return key;
}

}  // namespace Mensurex_ns
