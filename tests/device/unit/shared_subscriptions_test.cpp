// The sharing of one subscription by the devices of a process, on a fake
// remote: who subscribes when, who gets which events in which order, and
// what leaving does (doc/design.md, "The road of a forwarded event"; a
// device held by a request is waited for as "Threads" says).
#include "device/events/shared_subscriptions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "eventually.h"

namespace {

using namespace std::chrono_literals;
using Mensurex_ns::test::eventually;
using Mensurex_ns::EventSource;
using Mensurex_ns::ForwardingPool;
using Mensurex_ns::ForwardingTarget;
using Mensurex_ns::RemoteEvent;
using Mensurex_ns::RemoteReading;
using Mensurex_ns::SharedSubscriptions;
using Mensurex_ns::SubscribeOutcome;
using Mensurex_ns::TargetAnchor;
using Mensurex_ns::WaitingThreads;

RemoteReading reading_at(long step)
{
    RemoteReading reading;
    reading.raw = static_cast<double>(step);
    // A step is a millisecond of the remote's time.
    reading.time.tv_sec = 1000 + step / 1000;
    reading.time.tv_usec = (step % 1000) * 1000;
    return reading;
}

// The remote attribute: its subscriptions (at most one at a time is the
// library's rule), its current reading, and the events it publishes.
class FakeRemote {
public:
    std::unique_ptr<EventSource> make_source(const std::string &name);

    void publish(long step)
    {
        std::lock_guard<std::mutex> hold(mutex);
        current = step;
        RemoteEvent event;
        event.timed = true;
        event.reading = reading_at(step);
        event.arrival = std::chrono::steady_clock::now();
        for (auto &entry : sinks)
            entry.second(event);
    }

    // An error of the library's (its keep-alive lost the remote): no time.
    void publish_error()
    {
        std::lock_guard<std::mutex> hold(mutex);
        RemoteEvent event;
        event.failed = true;
        event.arrival = std::chrono::steady_clock::now();
        for (auto &entry : sinks)
            entry.second(event);
    }

    void change_silently(long step)
    {
        std::lock_guard<std::mutex> hold(mutex);
        current = step;
    }

    long current_step()
    {
        std::lock_guard<std::mutex> hold(mutex);
        return current;
    }

    int active() { std::lock_guard<std::mutex> hold(mutex); return static_cast<int>(sinks.size()); }
    int made() { std::lock_guard<std::mutex> hold(mutex); return subscriptions_made; }
    int most_at_once() { std::lock_guard<std::mutex> hold(mutex); return at_once; }
    std::vector<std::string> names() { std::lock_guard<std::mutex> hold(mutex); return subscribed_names; }

    // A remote frozen in the middle of a subscription: each subscription
    // asked for waits until thaw().
    void freeze()
    {
        std::lock_guard<std::mutex> hold(gate_mutex);
        frozen = true;
    }
    void thaw()
    {
        std::lock_guard<std::mutex> hold(gate_mutex);
        frozen = false;
        gate.notify_all();
    }

    std::atomic<bool> refuse{false};
    // How many of the next subscriptions fail for now (time out).
    std::atomic<int> fail_for_now{0};
    // Subscriptions asked for, made or not.
    std::atomic<int> attempts{0};

private:
    friend class FakeSource;
    void wait_while_frozen()
    {
        std::unique_lock<std::mutex> hold(gate_mutex);
        gate.wait(hold, [this] { return !frozen; });
    }

    std::mutex gate_mutex;
    std::condition_variable gate;
    bool frozen = false;
    std::mutex mutex;
    std::map<int, EventSource::Sink> sinks;
    long current = 0;
    int subscriptions_made = 0;
    int at_once = 0;
    std::vector<std::string> subscribed_names;
};

class FakeSource : public EventSource {
public:
    FakeSource(FakeRemote &remote, std::string name) : remote(remote), name(std::move(name)) {}
    ~FakeSource() override { unsubscribe(); }

    SubscribeOutcome subscribe(Sink sink) override
    {
        ++remote.attempts;
        remote.wait_while_frozen();
        if (remote.refuse)
            return SubscribeOutcome::refused;
        if (remote.fail_for_now > 0) {
            --remote.fail_for_now;
            return SubscribeOutcome::failed_for_now;
        }
        std::lock_guard<std::mutex> hold(remote.mutex);
        id = ++remote.subscriptions_made;
        remote.sinks.emplace(id, std::move(sink));
        remote.at_once = std::max(remote.at_once, static_cast<int>(remote.sinks.size()));
        remote.subscribed_names.push_back(name);
        return SubscribeOutcome::subscribed;
    }

    // Like the library's, returns once a sink call that is running is over.
    void unsubscribe() override
    {
        std::lock_guard<std::mutex> hold(remote.mutex);
        remote.sinks.erase(id);
        id = 0;
    }

private:
    FakeRemote &remote;
    std::string name;
    int id = 0;
};

std::unique_ptr<EventSource> FakeRemote::make_source(const std::string &name)
{
    return std::make_unique<FakeSource>(*this, name);
}

// A device: held through a mutex (its monitor), reading the fake
// remote, keeping what it was given.
class FakeDevice : public ForwardingTarget {
public:
    explicit FakeDevice(FakeRemote &remote) : remote(remote), anchor(std::make_shared<TargetAnchor>(*this)) {}
    ~FakeDevice() override { anchor->detach(); }

    class Held : public Hold {
    public:
        Held(std::mutex &monitor, std::atomic<std::thread::id> &holder) : hold(monitor, std::adopt_lock), holder(holder)
        {
            holder = std::this_thread::get_id();
        }
        ~Held() override { holder = std::thread::id(); }

    private:
        std::unique_lock<std::mutex> hold;
        std::atomic<std::thread::id> &holder;
    };

    HoldPtr try_hold(bool wait) override
    {
        ++holds_tried;
        if (!wait)
            return monitor.try_lock() ? std::make_unique<Held>(monitor, holder) : nullptr;
        // Like Tango's monitor, gives up after a while.
        const auto deadline = std::chrono::steady_clock::now() + 20ms;
        while (!monitor.try_lock()) {
            if (std::chrono::steady_clock::now() > deadline)
                return nullptr;
            std::this_thread::sleep_for(100us);
        }
        return std::make_unique<Held>(monitor, holder);
    }

    bool held_by_start() const override { return start != nullptr && *start; }

    Wake deliver(const RemoteEvent &event) override
    {
        EXPECT_EQ(holder.load(), std::this_thread::get_id()) << "delivered without holding the device";
        std::lock_guard<std::mutex> hold(mutex);
        received.push_back(event.failed ? -1 : static_cast<long>(event.reading.raw));
        from_read.push_back(event.from_read);
        delivered_on.push_back(std::this_thread::get_id());
        return wake_after;
    }

    RemoteReading read_once() override
    {
        ++reads;
        if (read_fails)
            Tango::Except::throw_exception("FAKE_DOWN", "the remote is down", "FakeDevice::read_once");
        return reading_at(remote.current_step());
    }

    void ping() override
    {
        ++pings;
        if (read_fails)
            Tango::Except::throw_exception("FAKE_DOWN", "the remote is down", "FakeDevice::ping");
    }

    Wake wake() override
    {
        ++wakes;
        return wake_after;
    }

    void subscription_made() override
    {
        EXPECT_EQ(holder.load(), std::this_thread::get_id()) << "told without holding the device";
        std::lock_guard<std::mutex> hold(mutex);
        EXPECT_TRUE(received.empty()) << "given something before the subscription was made";
        ++made_told;
    }

    std::vector<long> values()
    {
        std::lock_guard<std::mutex> hold(mutex);
        return received;
    }

    // The threads the values were delivered on, in the same order.
    std::vector<std::thread::id> threads()
    {
        std::lock_guard<std::mutex> hold(mutex);
        return delivered_on;
    }

    FakeRemote &remote;
    std::shared_ptr<TargetAnchor> anchor;
    std::mutex monitor;
    std::atomic<std::thread::id> holder{};
    std::atomic<int> reads{0};
    std::atomic<int> pings{0};
    std::atomic<int> wakes{0};
    std::atomic<int> made_told{0};
    std::atomic<bool> read_fails{false};
    std::atomic<int> holds_tried{0};
    // The server's start, when the test plays one.
    const std::atomic<bool> *start = nullptr;
    Wake wake_after;

private:
    std::mutex mutex;
    std::vector<long> received;
    std::vector<bool> from_read;
    std::vector<std::thread::id> delivered_on;
};

class SharedSubscriptionsTest : public ::testing::Test {
protected:
    FakeRemote remote;
    ForwardingPool pool{2};
    WaitingThreads waiting;
    SharedSubscriptions registry{pool, waiting,
                                 [this](const std::string &name) { return remote.make_source(name); }};

    std::unique_ptr<SharedSubscriptions::Membership> join(FakeDevice &device, const std::string &key = "k",
                                                          const std::string &name = "a/b/c/d")
    {
        return registry.join(key, name, device.anchor, 2000ms);
    }
};

// Each member's first value is its own reading (the remote's current step),
// then every step published after it, in order.
void expect_from_reading_on(FakeDevice &device, long last)
{
    const std::vector<long> values = device.values();
    ASSERT_FALSE(values.empty());
    std::vector<long> expected;
    for (long step = values.front(); step <= last; ++step)
        expected.push_back(step);
    EXPECT_EQ(values, expected);
}

TEST_F(SharedSubscriptionsTest, MembersShareOneSubscriptionAndEachGetsEveryEventInOrder)
{
    remote.publish(5);
    std::vector<std::unique_ptr<FakeDevice>> devices;
    std::vector<std::unique_ptr<SharedSubscriptions::Membership>> members;
    for (int i = 0; i < 5; ++i) {
        devices.push_back(std::make_unique<FakeDevice>(remote));
        members.push_back(join(*devices.back()));
    }
    for (auto &device : devices)
        ASSERT_TRUE(eventually([&] { return device->values() == std::vector<long>{5}; }));
    for (long step = 6; step <= 300; ++step)
        remote.publish(step);
    for (auto &device : devices) {
        ASSERT_TRUE(eventually([&] { return !device->values().empty() && device->values().back() == 300; }));
        expect_from_reading_on(*device, 300);
    }
    EXPECT_EQ(remote.made(), 1);
    EXPECT_EQ(registry.subscription_count(), 1u);
}

// An event reaches a free device whose lane has nothing waiting on the
// thread it came on, before the sink returns; a device that is held gets it
// later on a forwarding thread, and the events after it follow it there, in
// order, until its lane has caught up.
TEST_F(SharedSubscriptionsTest, AnEventReachesAFreeDeviceOnItsOwnThreadAndAHeldOneLaterInOrder)
{
    FakeDevice free_device(remote), held(remote);
    auto free_member = join(free_device);
    auto held_member = join(held);
    ASSERT_TRUE(eventually([&] { return free_device.values().size() == 1 && held.values().size() == 1; }));
    const std::thread::id publisher = std::this_thread::get_id();

    held.monitor.lock();
    remote.publish(1);
    EXPECT_EQ(free_device.values().back(), 1) << "not delivered before the sink returned";
    EXPECT_EQ(free_device.threads().back(), publisher);
    remote.publish(2);
    held.monitor.unlock();
    remote.publish(3);
    ASSERT_TRUE(eventually([&] { return held.values().back() == 3; }));
    EXPECT_EQ(held.values(), (std::vector<long>{0, 1, 2, 3}));
    EXPECT_NE(held.threads()[1], publisher);
    EXPECT_EQ(free_device.values(), (std::vector<long>{0, 1, 2, 3}));

    // Caught up (once the forwarding thread has let go of its lane): the
    // events are delivered where they come again.
    long step = 3;
    EXPECT_TRUE(eventually([&] {
        remote.publish(++step);
        return held.values().back() == step && held.threads().back() == publisher;
    }));
    expect_from_reading_on(held, step);
}

// A start holds most devices, a few are free and forward; the free ones'
// events must not set the lanes of the held ones looking again (at 10,000
// devices that kept the forwarding threads busy for the whole start).
TEST_F(SharedSubscriptionsTest, DevicesFreeDuringTheStartLeaveTheLanesOfTheHeldOnesParkedUntilItIsOver)
{
    std::atomic<bool> start{true};
    FakeDevice free_device(remote);
    free_device.start = &start;
    std::vector<std::unique_ptr<FakeDevice>> held;
    std::vector<std::unique_ptr<SharedSubscriptions::Membership>> members;
    for (int i = 0; i < 20; ++i) {
        held.push_back(std::make_unique<FakeDevice>(remote));
        held.back()->start = &start;
        held.back()->monitor.lock();
    }
    members.push_back(join(free_device));
    for (auto &device : held)
        members.push_back(join(*device));
    ASSERT_TRUE(eventually([&] { return free_device.values().size() == 1; }));
    for (long step = 1; step <= 100; ++step) {
        remote.publish(step);
        std::this_thread::sleep_for(2ms);
    }
    ASSERT_TRUE(eventually([&] { return !free_device.values().empty() && free_device.values().back() == 100; }));
    int tried = 0;
    for (auto &device : held)
        tried += device->holds_tried;
    // One scout every 20 ms over the 100 events: about ten tries in all.
    EXPECT_LT(tried, 60) << "the lanes of held devices were set going by a free device's events";

    start = false;
    for (auto &device : held)
        device->monitor.unlock();
    for (auto &device : held) {
        ASSERT_TRUE(eventually([&] { return !device->values().empty() && device->values().back() == 100; }));
        expect_from_reading_on(*device, 100);
    }
}

TEST_F(SharedSubscriptionsTest, OnlyTheLastToLeaveDropsTheSubscriptionAndAJoinAfterItSubscribesAgain)
{
    FakeDevice first(remote), second(remote);
    auto first_member = join(first);
    auto second_member = join(second);
    first_member.reset();
    EXPECT_EQ(remote.active(), 1);
    remote.publish(1);
    ASSERT_TRUE(eventually([&] { return !second.values().empty() && second.values().back() == 1; }));

    second_member.reset();
    EXPECT_EQ(remote.active(), 0);
    EXPECT_EQ(registry.subscription_count(), 0u);

    auto again = join(first);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(remote.active(), 1);
    EXPECT_EQ(remote.made(), 2);
}

TEST_F(SharedSubscriptionsTest, AMemberThatLeftGetsNothingMoreAndTheOthersLoseNothing)
{
    FakeDevice staying(remote), leaving(remote);
    auto staying_member = join(staying);
    auto leaving_member = join(leaving);
    ASSERT_TRUE(eventually([&] { return staying.values().size() == 1 && leaving.values().size() == 1; }));
    {
        // Leaving happens while holding the device, and never waits for a
        // forwarding thread (which may be waiting for the device).
        std::lock_guard<std::mutex> held(leaving.monitor);
        remote.publish(1);
        leaving_member.reset();
    }
    for (long step = 2; step <= 50; ++step)
        remote.publish(step);
    ASSERT_TRUE(eventually([&] { return staying.values().back() == 50; }));
    expect_from_reading_on(staying, 50);
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(leaving.values(), std::vector<long>{0});
}

TEST_F(SharedSubscriptionsTest, AMemberJoiningDuringAStreamStartsFromItsReadingAndTheOthersLoseNothing)
{
    FakeDevice streaming(remote);
    auto streaming_member = join(streaming);
    ASSERT_TRUE(eventually([&] { return streaming.values().size() == 1; }));
    std::atomic<bool> done{false};
    std::thread publisher([&] {
        for (long step = 1; step <= 1500; ++step) {
            remote.publish(step);
            if (step % 50 == 0)
                std::this_thread::sleep_for(1ms);
        }
        done = true;
    });
    std::vector<std::unique_ptr<FakeDevice>> joiners;
    std::vector<std::unique_ptr<SharedSubscriptions::Membership>> members;
    while (!done && joiners.size() < 10) {
        joiners.push_back(std::make_unique<FakeDevice>(remote));
        members.push_back(join(*joiners.back()));
        std::this_thread::sleep_for(2ms);
    }
    publisher.join();
    ASSERT_TRUE(eventually([&] { return streaming.values().back() == 1500; }));
    expect_from_reading_on(streaming, 1500);
    for (auto &device : joiners) {
        ASSERT_TRUE(eventually([&] { return !device->values().empty() && device->values().back() == 1500; }));
        expect_from_reading_on(*device, 1500);
    }
    EXPECT_EQ(remote.made(), 1);
}

TEST_F(SharedSubscriptionsTest, TwoNamesOfOneKeyShareTheFirstOnesSubscription)
{
    FakeDevice first(remote), second(remote);
    auto a = join(first, "tango://127.0.0.1:10000/a/b/c/d", "a/b/c/d");
    auto b = join(second, "tango://127.0.0.1:10000/a/b/c/d", "tango://localhost:10000/A/B/C/D");
    auto other = join(second, "tango://127.0.0.1:10000/a/b/c/e", "a/b/c/e");
    EXPECT_EQ(remote.names(), (std::vector<std::string>{"a/b/c/d", "a/b/c/e"}));
    EXPECT_EQ(registry.subscription_count(), 2u);
}

TEST_F(SharedSubscriptionsTest, ARefusedSubscriptionLeavesNothingAndIsTriedAgainAtTheNextJoin)
{
    FakeDevice device(remote);
    remote.refuse = true;
    EXPECT_EQ(join(device), nullptr);
    EXPECT_EQ(registry.subscription_count(), 0u);
    remote.refuse = false;
    EXPECT_NE(join(device), nullptr);
}

// A subscription that failed for a reason that may pass (a time-out over a
// lossy link) is made again by the registry itself, after a back-off: the
// devices that joined meanwhile get nothing until it is made, then each is
// told and starts from its own reading.
TEST_F(SharedSubscriptionsTest, ASubscriptionThatFailedForNowIsMadeAgainAndItsMembersStartThen)
{
    FakeDevice first(remote);
    FakeDevice second(remote);
    remote.fail_for_now = 2;
    remote.change_silently(3);
    auto first_member = join(first);
    ASSERT_NE(first_member, nullptr);
    EXPECT_TRUE(first_member->awaits_subscription());
    auto second_member = join(second);
    ASSERT_NE(second_member, nullptr);
    EXPECT_TRUE(second_member->awaits_subscription());
    // Not at once again, nor by the second device: one attempt at a time,
    // after a back-off.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(remote.attempts, 1);
    EXPECT_EQ(first.reads + second.reads + first.pings, 0);
    EXPECT_TRUE(first.values().empty());

    // 1 s, then 2 s after the failures.
    ASSERT_TRUE(eventually([&] { return remote.made() == 1; }, 6000ms));
    EXPECT_EQ(remote.attempts, 3);
    for (FakeDevice *device : {&first, &second}) {
        ASSERT_TRUE(eventually([&] { return device->values() == std::vector<long>{3}; }));
        EXPECT_EQ(device->made_told, 1);
    }
    remote.publish(4);
    for (FakeDevice *device : {&first, &second})
        EXPECT_TRUE(eventually([&] { return device->values() == std::vector<long>{3, 4}; }));

    // A device joining now joins the subscription made.
    FakeDevice third(remote);
    auto third_member = join(third);
    ASSERT_NE(third_member, nullptr);
    EXPECT_FALSE(third_member->awaits_subscription());
    EXPECT_TRUE(eventually([&] { return third.values() == std::vector<long>{4}; }));
    EXPECT_EQ(third.made_told, 0);
    EXPECT_EQ(remote.most_at_once(), 1);
    EXPECT_EQ(registry.subscription_count(), 1u);
}

// The join of a device whose remote froze in the middle of the subscription
// returns within its bound, on an std::async whose wait only a hang
// outlasts (the remote is then thawed, so that the failure is reported);
// the device awaits the attempt, which goes on by itself.
std::unique_ptr<SharedSubscriptions::Membership> join_within(SharedSubscriptions &registry, FakeRemote &remote,
                                                             FakeDevice &device, std::chrono::milliseconds bound)
{
    auto joining = std::async(std::launch::async, [&] { return registry.join("k", "a/b/c/d", device.anchor, bound); });
    if (joining.wait_for(5s) != std::future_status::ready) {
        ADD_FAILURE() << "the join waited for the frozen subscription beyond its bound";
        remote.thaw();
    }
    return joining.get();
}

TEST_F(SharedSubscriptionsTest, AJoinWaitsForASubscriptionOnlyWithinItsBoundAndItsDeviceStartsOnceItIsMade)
{
    FakeDevice first(remote);
    FakeDevice second(remote);
    remote.change_silently(7);
    remote.freeze();
    auto first_member = join_within(registry, remote, first, 50ms);
    auto second_member = join_within(registry, remote, second, 50ms);
    ASSERT_NE(first_member, nullptr);
    ASSERT_NE(second_member, nullptr);
    EXPECT_TRUE(first_member->awaits_subscription());
    EXPECT_TRUE(second_member->awaits_subscription());
    // One attempt, still running: the second join waited for it, made none.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(remote.attempts, 1);
    EXPECT_EQ(first.reads + second.reads + first.pings + first.made_told + second.made_told, 0);

    remote.thaw();
    for (FakeDevice *device : {&first, &second}) {
        ASSERT_TRUE(eventually([&] { return device->values() == std::vector<long>{7}; }));
        EXPECT_EQ(device->made_told, 1);
    }
    remote.publish(8);
    for (FakeDevice *device : {&first, &second})
        EXPECT_TRUE(eventually([&] { return device->values() == std::vector<long>{7, 8}; }));
    EXPECT_EQ(remote.attempts, 1);
    EXPECT_EQ(remote.made(), 1);
}

TEST_F(SharedSubscriptionsTest, ASubscriptionMadeAfterItsLastMemberLeftIsDroppedAndTheNextJoinSubscribesAgain)
{
    FakeDevice device(remote);
    remote.freeze();
    join_within(registry, remote, device, 50ms).reset();
    // The attempt is still running: the attribute's entry waits for it.
    EXPECT_EQ(registry.subscription_count(), 1u);
    remote.thaw();
    ASSERT_TRUE(eventually([&] { return registry.subscription_count() == 0u; }));
    EXPECT_EQ(remote.made(), 1);
    EXPECT_EQ(remote.active(), 0);
    EXPECT_TRUE(device.values().empty());

    // A refusal that comes after the bound leaves the device that awaited
    // it forwarding nothing; the next join asks again.
    remote.refuse = true;
    remote.freeze();
    auto awaiting = join_within(registry, remote, device, 50ms);
    ASSERT_NE(awaiting, nullptr);
    EXPECT_TRUE(awaiting->awaits_subscription());
    remote.thaw();
    ASSERT_TRUE(eventually([&] { return remote.attempts == 2; }));
    std::this_thread::sleep_for(1500ms);  // past a retry's back-off: none comes
    EXPECT_EQ(remote.attempts, 2);
    EXPECT_EQ(device.made_told, 0);
    remote.refuse = false;
    FakeDevice other(remote);
    auto other_member = join_within(registry, remote, other, 2000ms);
    ASSERT_NE(other_member, nullptr);
    EXPECT_FALSE(other_member->awaits_subscription());
    EXPECT_EQ(remote.made(), 2);
    EXPECT_EQ(remote.most_at_once(), 1);
}

TEST_F(SharedSubscriptionsTest, TheRetriesEndWithTheLastMemberAndARefusalEndsThemForItsMembers)
{
    FakeDevice device(remote);
    remote.fail_for_now = 1000;
    join(device).reset();
    EXPECT_EQ(registry.subscription_count(), 0u);
    // The retry due 1 s after the failure is not made.
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(remote.attempts, 1);

    remote.fail_for_now = 1;
    auto member = join(device);
    ASSERT_NE(member, nullptr);
    ASSERT_TRUE(member->awaits_subscription());
    remote.refuse = true;
    ASSERT_TRUE(eventually([&] { return remote.attempts == 3; }, 3000ms));
    // Refused: no more retries, and the member awaits no more.
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(remote.attempts, 3);
    EXPECT_EQ(device.made_told, 0);
    EXPECT_TRUE(device.values().empty());

    // Another device's join makes it, for both.
    remote.refuse = false;
    FakeDevice other(remote);
    auto other_member = join(other);
    ASSERT_NE(other_member, nullptr);
    EXPECT_FALSE(other_member->awaits_subscription());
    EXPECT_TRUE(eventually([&] { return device.made_told == 1 && device.values() == std::vector<long>{0}; }));
    EXPECT_TRUE(eventually([&] { return other.values() == std::vector<long>{0}; }));
    EXPECT_EQ(remote.made(), 1);
}

TEST_F(SharedSubscriptionsTest, SubscriptionsOfOneAttributeNeverOverlapWhileMembersComeAndGo)
{
    // The library silences one of two subscriptions to one attribute when
    // the other is dropped and made again: a new one must wait for the old.
    std::vector<std::unique_ptr<FakeDevice>> devices;
    for (int i = 0; i < 4; ++i)
        devices.push_back(std::make_unique<FakeDevice>(remote));
    std::vector<std::thread> threads;
    for (auto &device : devices) {
        threads.emplace_back([&, target = device.get()] {
            for (int round = 0; round < 200; ++round)
                join(*target).reset();
        });
    }
    for (auto &thread : threads)
        thread.join();
    EXPECT_EQ(remote.most_at_once(), 1);
    EXPECT_EQ(remote.active(), 0);
    EXPECT_EQ(registry.subscription_count(), 0u);
}

TEST_F(SharedSubscriptionsTest, TheConfirmingReadingBringsAChangeWhoseEventWasLost)
{
    FakeDevice device(remote);
    auto member = join(device);
    ASSERT_TRUE(eventually([&] { return device.values() == std::vector<long>{0}; }));
    // The remote changes just after the first reading, and its event is
    // lost on the way.
    remote.change_silently(7);
    EXPECT_TRUE(eventually([&] { return device.values() == std::vector<long>{0, 7}; }, 2000ms));
}

TEST_F(SharedSubscriptionsTest, AFailedFirstReadingIsAnErrorAndAFailedConfirmingOneIsNothing)
{
    FakeDevice device(remote);
    device.read_fails = true;
    auto member = join(device);
    ASSERT_TRUE(eventually([&] { return device.reads >= 2; }, 2000ms));
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(device.values(), std::vector<long>{-1});
}

// A remote that is gone is an error event within a watch period, and once
// it answers again its subscription is made anew (the old one dropped
// first), the members reading it again: a restarted remote knows no
// subscriber. The library's own error renews it the same way.
TEST_F(SharedSubscriptionsTest, TheWatchTellsARemoteGoneAndRenewsTheSubscriptionOnceItAnswers)
{
    FakeDevice first(remote);
    FakeDevice second(remote);
    auto first_member = join(first);
    auto second_member = join(second);
    ASSERT_TRUE(eventually([&] { return first.values() == std::vector<long>{0}; }));
    ASSERT_TRUE(eventually([&] { return second.values() == std::vector<long>{0}; }));

    first.read_fails = true;
    ASSERT_TRUE(eventually([&] { return second.values() == std::vector<long>{0, -1}; }, 3000ms));
    EXPECT_EQ(first.values(), (std::vector<long>{0, -1}));
    EXPECT_EQ(second.pings, 0) << "only the first member watches";
    remote.change_silently(9);
    first.read_fails = false;
    ASSERT_TRUE(eventually([&] { return remote.made() == 2; }, 3000ms));
    ASSERT_TRUE(eventually([&] { return second.values() == std::vector<long>{0, -1, 9}; }, 3000ms));
    remote.publish(10);
    ASSERT_TRUE(eventually([&] { return first.values() == std::vector<long>{0, -1, 9, 10}; }));
    ASSERT_TRUE(eventually([&] { return second.values() == std::vector<long>{0, -1, 9, 10}; }));
    EXPECT_EQ(remote.most_at_once(), 1);

    remote.publish_error();
    ASSERT_TRUE(eventually([&] { return remote.made() == 3; }, 3000ms));
    remote.publish(11);
    ASSERT_TRUE(eventually([&] { return second.values().back() == 11; }));
    EXPECT_EQ(remote.active(), 1);
    EXPECT_EQ(registry.subscription_count(), 1u);
}

// A member's device whose remote failed and answered at once after (a
// connection of the remote's that failed and was made again, over a lossy
// link) asks for a renewal. While the remote's events keep coming, the
// subscription stands and no event is lost: renewed, a stream over a link
// 20 ms away lost the 14 to 17 events published meanwhile, with no error.
// A remote that sends nothing meanwhile, as one that restarted and knows no
// subscriber, is subscribed to anew.
TEST_F(SharedSubscriptionsTest, ARenewalAskedWhileEventsComeLosesNoneAndOneAskedInSilenceRenews)
{
    FakeDevice device(remote);
    auto member = join(device);
    ASSERT_TRUE(eventually([&] { return device.values() == std::vector<long>{0}; }));
    std::atomic<bool> streaming{true};
    std::atomic<long> last_step{0};
    std::thread stream([&] {
        for (long step = 1; streaming; ++step) {
            remote.publish(step);
            last_step = step;
            std::this_thread::sleep_for(5ms);
        }
    });
    std::this_thread::sleep_for(50ms);
    member->renew();
    std::this_thread::sleep_for(SharedSubscriptions::renewal_grace + 500ms);
    streaming = false;
    stream.join();
    EXPECT_EQ(remote.made(), 1) << "renewed while its events came";
    ASSERT_TRUE(eventually([&] { return device.values().back() == last_step; }));
    expect_from_reading_on(device, last_step);

    member->renew();
    EXPECT_TRUE(eventually([&] { return remote.made() == 2; }, SharedSubscriptions::renewal_grace + 2000ms));
}

// What a member's device learnt of its remote's failures decides whether
// the renewal waits for events. A remote that refused connections and sent
// nothing since it began failing was gone, and one that restarted knows no
// subscriber: it is subscribed to at once, whatever comes next (here the
// fake remote's events, which a restarted one would not send). One whose
// events came during its failure, or whose failures were no refusals (a
// connection broken and made again, a connection attempt timed out), keeps
// its subscription while its events come.
TEST_F(SharedSubscriptionsTest, ARemoteThatWasGoneIsSubscribedToAtOnceAndOthersOnlyInSilence)
{
    using Mensurex_ns::RemoteAbsence;
    struct Case {
        const char *what;
        bool refused;
        bool event_during_failure;
        bool renewed;
    };
    const Case cases[] = {
        {"refused, nothing since", true, false, true},
        {"refused, events came during the failure", true, true, false},
        {"broken or timed out, nothing since", false, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        FakeDevice device(remote);
        auto member = join(device);
        ASSERT_TRUE(eventually([&] { return !device.values().empty(); }));
        const int made = remote.made();
        long step = remote.current_step();
        RemoteAbsence absence{c.refused, std::chrono::steady_clock::now()};
        if (c.event_during_failure)
            remote.publish(++step);
        std::this_thread::sleep_for(5ms);
        member->renew(absence);
        for (int i = 0; i < 60; ++i) {
            remote.publish(++step);
            std::this_thread::sleep_for(25ms);
        }
        EXPECT_EQ(remote.made() - made, c.renewed ? 1 : 0);
        ASSERT_TRUE(eventually([&] { return device.values().back() == step; }));
        member.reset();
        ASSERT_TRUE(eventually([&] { return remote.active() == 0; }));
    }
}

// The watch's ping fails (an error event) and answers again while the
// remote's events keep coming through the channel: the subscription is
// alive, and stands.
TEST_F(SharedSubscriptionsTest, AWatchedFailureWhileTheEventsKeepComingRenewsNothing)
{
    FakeDevice device(remote);
    auto member = join(device);
    ASSERT_TRUE(eventually([&] { return device.values() == std::vector<long>{0}; }));
    std::atomic<bool> streaming{true};
    std::atomic<long> last_step{0};
    std::thread stream([&] {
        for (long step = 1; streaming; ++step) {
            remote.publish(step);
            last_step = step;
            std::this_thread::sleep_for(5ms);
        }
    });
    device.read_fails = true;
    const bool told = eventually([&] {
        const auto values = device.values();
        return std::find(values.begin(), values.end(), -1) != values.end();
    }, 3000ms);
    device.read_fails = false;
    const int pings = device.pings;
    const bool answered = eventually([&] { return device.pings > pings; }, 3000ms);
    std::this_thread::sleep_for(SharedSubscriptions::renewal_grace + 500ms);
    streaming = false;
    stream.join();
    ASSERT_TRUE(told) << "no error event for the failed ping";
    ASSERT_TRUE(answered);
    EXPECT_EQ(remote.made(), 1) << "renewed while its events came";
    ASSERT_TRUE(eventually([&] { return device.values().back() == last_step; }));
    std::vector<long> steps;
    for (long value : device.values())
        if (value != -1)
            steps.push_back(value);
    std::vector<long> expected(steps.size());
    std::iota(expected.begin(), expected.end(), 0L);
    EXPECT_EQ(steps, expected);
}

TEST_F(SharedSubscriptionsTest, ADeviceIsWokenWhenItAsksUntilItStopsAsking)
{
    FakeDevice device(remote);
    device.wake_after = 10ms;
    auto member = join(device);
    ASSERT_TRUE(eventually([&] { return device.wakes >= 3; }));
    member.reset();
    const int woken = device.wakes;
    std::this_thread::sleep_for(50ms);
    EXPECT_LE(device.wakes, woken + 1);
}

// More devices held by long requests than the pool has threads: the other
// devices still get every event at once, and the held ones get theirs, in
// order, once their requests end.
TEST_F(SharedSubscriptionsTest, DevicesHeldByRequestsHoldUpNoOtherDevice)
{
    remote.publish(1);
    std::vector<std::unique_ptr<FakeDevice>> held;
    std::vector<std::unique_ptr<SharedSubscriptions::Membership>> members;
    for (int i = 0; i < 3; ++i) {
        held.push_back(std::make_unique<FakeDevice>(remote));
        members.push_back(join(*held.back()));
        ASSERT_TRUE(eventually([&] { return !held.back()->values().empty(); }));
    }
    FakeDevice free_device(remote);
    auto free_member = join(free_device);
    ASSERT_TRUE(eventually([&] { return !free_device.values().empty(); }));
    for (auto &device : held)
        device->monitor.lock();

    for (long step = 2; step <= 50; ++step)
        remote.publish(step);
    EXPECT_TRUE(eventually([&] { return free_device.values().back() == 50; })) << "held up by the busy devices";
    expect_from_reading_on(free_device, 50);

    for (auto &device : held)
        device->monitor.unlock();
    for (auto &device : held) {
        ASSERT_TRUE(eventually([&] { return device->values().back() == 50; }));
        expect_from_reading_on(*device, 50);
    }
}

}  // namespace
