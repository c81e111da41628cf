#include "device/remote/remote_silences.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <mutex>

namespace Mensurex_ns {

std::shared_ptr<RemoteGuard::Silence> silence_of_remote(const std::string &key)
{
    static std::mutex mutex;
    static std::map<std::string, std::weak_ptr<RemoteGuard::Silence>> silences;
    // Those no guard uses any more are dropped once the map has doubled, so
    // that a start of many devices does not walk it at each.
    static std::size_t purge_at = 64;
    std::lock_guard<std::mutex> hold(mutex);
    if (silences.size() >= purge_at) {
        for (auto entry = silences.begin(); entry != silences.end();)
            entry = entry->second.expired() ? silences.erase(entry) : std::next(entry);
        purge_at = std::max<std::size_t>(64, 2 * silences.size());
    }
    std::weak_ptr<RemoteGuard::Silence> &kept = silences[key];
    std::shared_ptr<RemoteGuard::Silence> silence = kept.lock();
    if (silence == nullptr) {
        silence = std::make_shared<RemoteGuard::Silence>();
        kept = silence;
    }
    return silence;
}

}  // namespace Mensurex_ns
