#include "device/checks/this_host.h"

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <set>

#include "common/lower_case.h"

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

}  // namespace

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

bool same_host(const std::string &first, const std::string &second)
{
    if (lower_case(first) == lower_case(second))
        return true;
    if (is_this_machine(first) && is_this_machine(second))
        return true;
    const std::set<std::string> addresses = addresses_of(first);
    for (const std::string &address : addresses_of(second))
        if (addresses.count(address) > 0)
            return true;
    return false;
}

}  // namespace Mensurex_ns
