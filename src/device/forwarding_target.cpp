#include "device/forwarding_target.h"

namespace Mensurex_ns {

bool TargetAnchor::stopping() const
{
    std::lock_guard<std::mutex> hold(mutex);
    return detaching;
}

bool TargetAnchor::with_held_target(const std::function<bool()> &abandoned,
                                    const std::function<void(ForwardingTarget &)> &work)
{
    {
        std::lock_guard<std::mutex> hold(mutex);
        if (detaching)
            return false;
        ++users;
    }
    // The target stays while `users` counts this use.
    struct Release {
        TargetAnchor &anchor;
        ~Release()
        {
            {
                std::lock_guard<std::mutex> hold(anchor.mutex);
                --anchor.users;
            }
            anchor.idle.notify_all();
        }
    } release{*this};
    bool ran = false;
    while (!stopping() && !abandoned()) {
        const std::unique_ptr<ForwardingTarget::Hold> held = target->try_hold();
        if (held == nullptr)
            continue;
        // Leaving happens while holding the device, so this answer stands
        // until the hold ends.
        if (!abandoned()) {
            work(*target);
            ran = true;
        }
        break;
    }
    return ran;
}

void TargetAnchor::detach()
{
    std::unique_lock<std::mutex> hold(mutex);
    // Set before waiting: from here on users can only fall.
    detaching = true;
    idle.wait(hold, [this] { return users == 0; });
    target = nullptr;
}

}  // namespace Mensurex_ns
