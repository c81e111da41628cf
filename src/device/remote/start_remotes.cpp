#include "device/remote/start_remotes.h"

#include <climits>
#include <map>
#include <utility>
#include <vector>

namespace Mensurex_ns {

namespace {

// By device name and remote timeout. The proxies kept are copied, never
// called.
using Remotes = std::map<std::pair<std::string, long>, std::unique_ptr<Tango::DeviceProxy>>;
StartKept<Remotes> answered;

}  // namespace

StartRemotes::StartRemotes() : StartScope(answered) {}

std::unique_ptr<Tango::DeviceProxy> copy_of_start_remote(const std::string &device, long timeout_ms)
{
    std::unique_ptr<Tango::DeviceProxy> copy;
    answered.during_start([&](const Remotes &remotes) {
        const auto kept = remotes.find({device, timeout_ms});
        if (kept != remotes.end())
            copy = std::make_unique<Tango::DeviceProxy>(*kept->second);
    });
    return copy;
}

void remember_start_remote(const std::string &device, long timeout_ms, const Tango::DeviceProxy &proxy)
{
    answered.during_start([&](Remotes &remotes) {
        if (remotes.count({device, timeout_ms}) == 0)
            remotes.emplace(std::make_pair(device, timeout_ms), std::make_unique<Tango::DeviceProxy>(proxy));
    });
}

void forget_start_remote(const std::string &device)
{
    std::vector<std::unique_ptr<Tango::DeviceProxy>> dropped;
    answered.during_start([&](Remotes &remotes) {
        for (auto kept = remotes.lower_bound({device, LONG_MIN}); kept != remotes.end() && kept->first.first == device;) {
            dropped.push_back(std::move(kept->second));
            kept = remotes.erase(kept);
        }
    });
}

}  // namespace Mensurex_ns
