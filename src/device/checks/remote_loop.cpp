#include "device/checks/remote_loop.h"

#include <set>

#include "common/lower_case.h"

namespace Mensurex_ns {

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
