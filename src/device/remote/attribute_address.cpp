#include "device/remote/attribute_address.h"

#include <algorithm>

#include "common/lower_case.h"

namespace Mensurex_ns {

bool parse_attribute_address(const std::string &name, AttributeAddress &address)
{
    address = AttributeAddress{};
    std::string rest = name;
    const auto hash = rest.find('#');
    if (hash != std::string::npos) {
        address.no_database = lower_case(rest.substr(hash)) == "#dbase=no";
        rest.erase(hash);
    }
    // libtango takes "//host:port/..." without the protocol as well.
    const std::string scheme = "tango://";
    const std::string bare = "//";
    const std::size_t prefix = lower_case(rest.substr(0, scheme.size())) == scheme ? scheme.size()
                               : rest.compare(0, bare.size(), bare) == 0        ? bare.size()
                                                                                : 0;
    if (prefix > 0) {
        rest.erase(0, prefix);
        const auto slash = rest.find('/');
        const auto colon = rest.find(':');
        if (slash == std::string::npos || colon == std::string::npos || colon > slash)
            return false;
        address.host = rest.substr(0, colon);
        address.port = rest.substr(colon + 1, slash - colon - 1);
        rest.erase(0, slash + 1);
        if (address.host.empty() || address.port.empty())
            return false;
    }
    if (rest.empty())
        return false;
    const auto parts = std::count(rest.begin(), rest.end(), '/');
    if (parts == 0) {
        address.device = rest;
        return true;
    }
    if (parts != 1 && parts != 3)
        return false;
    const auto last = rest.rfind('/');
    address.device = rest.substr(0, last);
    address.attribute = rest.substr(last + 1);
    return !address.device.empty() && !address.attribute.empty();
}

}  // namespace Mensurex_ns
