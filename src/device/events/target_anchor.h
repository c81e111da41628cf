// The link that lets the forwarding threads reach a device for as long as it
// exists.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>

#include "device/events/forwarding_target.h"

namespace Mensurex_ns {

// The one link of a device to the forwarding threads; it outlives the
// device's memberships, so that a task of a membership the device has left
// (an Init replaced it) still finds the device, or finds it detached.
//
// Lock rule: the mutex guards `users` and `detaching`; it is never held
// while the device is, nor while waiting for it. detach() must not be called
// while holding the device: a use in progress may be waiting for it.
class TargetAnchor {
public:
    explicit TargetAnchor(ForwardingTarget &target) : target(&target) {}

    // Holds the device, waiting as long as it takes, and runs `work` on it;
    // false, with nothing run, once `abandoned()` is true or the anchor is
    // being detached.
    bool with_held_target(const std::function<bool()> &abandoned,
                          const std::function<void(ForwardingTarget &)> &work);

    enum class Outcome { ran, not_run, busy, held_by_start };
    // The same without waiting: `busy`, with nothing run, when a request
    // holds the device now; `held_by_start` when the server's start does.
    Outcome with_free_target(const std::function<bool()> &abandoned,
                             const std::function<void(ForwardingTarget &)> &work);

    // Whether the server's start holds its devices now (false once the
    // anchor is detached).
    bool start_in_progress();

    // Returns once no use is in progress; none starts after that.
    void detach();

    // Counts a use of the target, false once the anchor is being detached;
    // each use that began ends with end_use().
    bool begin_use();
    void end_use();

private:
    bool stopping() const;

    mutable std::mutex mutex;
    std::condition_variable idle;
    ForwardingTarget *target;
    int users = 0;
    bool detaching = false;
};

}  // namespace Mensurex_ns
