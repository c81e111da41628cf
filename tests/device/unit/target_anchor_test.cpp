// The link of a device to the forwarding threads: detaching it waits for a
// use in progress and refuses the later ones (doc/design.md, "Lock order").
#include "device/events/target_anchor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "eventually.h"

namespace {

using namespace std::chrono_literals;
using Mensurex_ns::ForwardingTarget;
using Mensurex_ns::RemoteEvent;
using Mensurex_ns::RemoteReading;
using Mensurex_ns::TargetAnchor;
using Mensurex_ns::test::eventually;

// A device that is always free to hold and asks for nothing.
class IdleDevice : public ForwardingTarget {
public:
    IdleDevice() : anchor(std::make_shared<TargetAnchor>(*this)) {}

    HoldPtr try_hold(bool) override { return std::make_unique<Hold>(); }
    Wake deliver(const RemoteEvent &) override { return std::nullopt; }
    RemoteReading read_once() override { return {}; }
    void ping() override {}
    Wake wake() override { return std::nullopt; }

    std::shared_ptr<TargetAnchor> anchor;
};

TEST(TargetAnchorTest, DetachWaitsForTheUseInProgressAndRefusesLaterOnes)
{
    auto device = std::make_unique<IdleDevice>();
    std::atomic<bool> inside{false}, release{false}, finished{false};
    std::thread user([&] {
        device->anchor->with_held_target([] { return false; }, [&](ForwardingTarget &) {
            inside = true;
            while (!release)
                std::this_thread::yield();
            finished = true;
        });
    });
    ASSERT_TRUE(eventually([&] { return inside.load(); }));
    std::thread detacher([&] { device->anchor->detach(); });
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(finished);
    release = true;
    detacher.join();
    EXPECT_TRUE(finished);
    user.join();
    EXPECT_FALSE(device->anchor->with_held_target([] { return false; }, [](ForwardingTarget &) {}));
}

}  // namespace
