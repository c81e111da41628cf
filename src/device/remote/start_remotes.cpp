#include "device/remote/start_remotes.h"

#include <climits>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace Mensurex_ns {

namespace {

// Guarded by its mutex, a leaf under which no remote is asked: `in_start`
// is set and cleared by the thread that builds the devices; the proxies
// kept are copied, never called.
std::mutex remotes_mutex;
bool in_start = false;
// By device name and remote timeout.
using Remotes = std::map<std::pair<std::string, long>, std::unique_ptr<Tango::DeviceProxy>>;
Remotes answered;

}  // namespace

StartRemotes::StartRemotes()
{
    std::lock_guard<std::mutex> hold(remotes_mutex);
    in_start = true;
    answered.clear();
}

StartRemotes::~StartRemotes()
{
    Remotes dropped;
    std::lock_guard<std::mutex> hold(remotes_mutex);
    in_start = false;
    dropped.swap(answered);
}

std::unique_ptr<Tango::DeviceProxy> copy_of_start_remote(const std::string &device, long timeout_ms)
{
    std::lock_guard<std::mutex> hold(remotes_mutex);
    const auto kept = answered.find({device, timeout_ms});
    if (kept == answered.end())
        return nullptr;
    return std::make_unique<Tango::DeviceProxy>(*kept->second);
}

void remember_start_remote(const std::string &device, long timeout_ms, const Tango::DeviceProxy &proxy)
{
    std::lock_guard<std::mutex> hold(remotes_mutex);
    if (in_start && answered.count({device, timeout_ms}) == 0)
        answered.emplace(std::make_pair(device, timeout_ms), std::make_unique<Tango::DeviceProxy>(proxy));
}

void forget_start_remote(const std::string &device)
{
    std::vector<std::unique_ptr<Tango::DeviceProxy>> dropped;
    std::lock_guard<std::mutex> hold(remotes_mutex);
    for (auto kept = answered.lower_bound({device, LONG_MIN}); kept != answered.end() && kept->first.first == device;) {
        dropped.push_back(std::move(kept->second));
        kept = answered.erase(kept);
    }
}

}  // namespace Mensurex_ns
