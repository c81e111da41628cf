#include "device/events/target_anchor.h"

namespace Mensurex_ns {

bool TargetAnchor::stopping() const
{
    std::lock_guard<std::mutex> hold(mutex);
    return detaching;
}

bool TargetAnchor::begin_use()
{
    std::lock_guard<std::mutex> hold(mutex);
    if (detaching)
        return false;
    ++users;
    return true;
}

void TargetAnchor::end_use()
{
    {
        std::lock_guard<std::mutex> hold(mutex);
        --users;
    }
    idle.notify_all();
}

namespace {

// The target stays while `users` counts this use.
struct Use {
    TargetAnchor &anchor;
    const bool begun;
    explicit Use(TargetAnchor &anchor, bool begun) : anchor(anchor), begun(begun) {}
    ~Use()
    {
        if (begun)
            anchor.end_use();
    }
};

}  // namespace

bool TargetAnchor::with_held_target(const std::function<bool()> &abandoned,
                                    const std::function<void(ForwardingTarget &)> &work)
{
    const Use in_use(*this, begin_use());
    if (!in_use.begun)
        return false;
    while (!stopping() && !abandoned()) {
        const ForwardingTarget::HoldPtr held = target->try_hold(true);
        if (held == nullptr)
            continue;
        // Leaving happens while holding the device, so this answer stands
        // until the hold ends.
        if (abandoned())
            return false;
        work(*target);
        return true;
    }
    return false;
}

TargetAnchor::Outcome TargetAnchor::with_free_target(const std::function<bool()> &abandoned,
                                                     const std::function<void(ForwardingTarget &)> &work)
{
    // Once the use is counted, a detach waits for it: there is no need to
    // ask again whether one began, as the waiting loop above does.
    const Use in_use(*this, begin_use());
    if (!in_use.begun || abandoned())
        return Outcome::not_run;
    const ForwardingTarget::HoldPtr held = target->try_hold(false);
    if (held == nullptr)
        return target->held_by_start() ? Outcome::held_by_start : Outcome::busy;
    if (abandoned())
        return Outcome::not_run;
    work(*target);
    return Outcome::ran;
}

bool TargetAnchor::start_in_progress()
{
    const Use in_use(*this, begin_use());
    return in_use.begun && !stopping() && target->held_by_start();
}

void TargetAnchor::detach()
{
    std::unique_lock<std::mutex> hold(mutex);
    detaching = true;
    idle.wait(hold, [this] { return users == 0; });
    target = nullptr;
}

}  // namespace Mensurex_ns
