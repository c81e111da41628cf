#include "device/checks/remote_loop.h"

#include <algorithm>
#include <cctype>
#include <set>

namespace Mensurex_ns {

std::string lower_case(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

bool parse_attribute_address(const std::string &name, AttributeAddress &address)
{
    address = AttributeAddress{};
    std::string rest = name;
    const auto hash = rest.find('#');
    if (hash != std::string::npos) {
        address.no_database = lower_case(rest.substr(hash)) == "#dbase=no";
        rest.erase(hash);
    }
    const std::string scheme = "tango://";
    if (lower_case(rest.substr(0, scheme.size())) == scheme) {
        rest.erase(0, scheme.size());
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

namespace {

// Depth first through the local devices, each visited once: a chain that
// comes back to `target` is kept in `path`.
bool leads_back(const std::string &from, const std::string &target, const LocalLookups &lookups,
                std::set<std::string> &visited, std::vector<std::string> &path)
{
    path.push_back(from);
    for (const std::string &name : lookups.remotes_of(from)) {
        if (name.empty())
            continue;
        const std::string next = lookups.local_device(name);
        if (next.empty())
            continue;
        if (next == target) {
            path.push_back(next);
            return true;
        }
        if (visited.insert(next).second && leads_back(next, target, lookups, visited, path))
            return true;
    }
    path.pop_back();
    return false;
}

}  // namespace

LocalRemote find_local_remote(const std::string &device, const std::vector<std::string> &remotes,
                              const LocalLookups &lookups)
{
    const std::string self = lower_case(device);
    LocalRemote found;
    for (const std::string &name : remotes) {
        if (name.empty())
            continue;
        const std::string served_by = lookups.local_device(name);
        if (served_by.empty())
            continue;
        if (found.attribute_name.empty()) {
            found.attribute_name = name;
            found.served_by = served_by;
        }
        std::vector<std::string> path{self};
        std::set<std::string> visited{self};
        if (served_by == self) {
            path.push_back(self);
        } else if (!visited.insert(served_by).second || !leads_back(served_by, self, lookups, visited, path)) {
            continue;
        }
        found.attribute_name = name;
        found.served_by = served_by;
        found.loop = path;
        return found;
    }
    return found;
}

std::string chain_text(const std::vector<std::string> &chain)
{
    std::string text;
    for (const std::string &device : chain)
        text += (text.empty() ? "" : " -> ") + device;
    return text;
}

}  // namespace Mensurex_ns
