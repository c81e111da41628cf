// The reconnector on fake remotes: which attempts it makes, how long it
// says it waits between them, and what it hands the device, with short
// delays so that the attempts follow each other quickly. The device is held
// only to hand an outcome over (doc/design.md, "Threads": reconnectors).
#include "device/remote/reconnector.h"
#include "device/remote/reasons.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "device/remote/error_stack.h"

namespace {

using Mensurex_ns::ConnectionRequest;
using Mensurex_ns::ReconnectionTarget;
using Mensurex_ns::Reconnector;
using namespace std::chrono_literals;

const Reconnector::Delays SHORT{10ms, 40ms};

// What a remote attribute answers an attempt: unreachable, a refusal that
// ends the attempts, an attribute missing or read-only (a remote restarted
// with another configuration, which may be fixed), or a connection.
enum class Answer { unreachable, refused, missing, read_only, connected };

// Remote attributes that answer each connection attempt as scripted; once a
// script is used up, every attempt connects.
class FakeRemotes {
public:
    void script(const std::string &name, std::deque<Answer> answers)
    {
        std::lock_guard<std::mutex> lock(mutex);
        scripts[name] = std::move(answers);
    }

    Mensurex_ns::RemoteConnection connect(const std::string &name, long timeout_ms, Mensurex_ns::RemoteUse use)
    {
        Answer answer = Answer::connected;
        {
            std::lock_guard<std::mutex> lock(mutex);
            tried.push_back(name);
            timeouts.push_back(timeout_ms);
            used.push_back(use);
            auto &answers = scripts[name];
            if (!answers.empty()) {
                answer = answers.front();
                answers.pop_front();
            }
        }
        const auto errors = Mensurex_ns::errors_with_ours_first("FAKE", "scripted refusal of " + name, "fake");
        if (answer == Answer::unreachable)
            throw Tango::ConnectionFailed(errors);
        if (answer == Answer::refused)
            throw Tango::DevFailed(errors);
        if (answer == Answer::missing || answer == Answer::read_only)
            throw Tango::DevFailed(Mensurex_ns::errors_with_ours_first(
                answer == Answer::missing ? Mensurex_ns::MENSUREX_ATTRIBUTE_MISSING
                                          : Mensurex_ns::MENSUREX_REMOTE_READ_ONLY,
                "scripted " + name, "fake"));
        // A proxy needs a real device; the target sees which names connected.
        return {};
    }

    std::vector<std::string> attempts()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return tried;
    }
    std::vector<long> timeouts_given()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return timeouts;
    }
    std::vector<Mensurex_ns::RemoteUse> uses()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return used;
    }

private:
    std::mutex mutex;
    std::map<std::string, std::deque<Answer>> scripts;
    std::vector<std::string> tried;
    std::vector<long> timeouts;
    std::vector<Mensurex_ns::RemoteUse> used;
};

struct Outcome {
    std::uint64_t run;
    bool connected;
    std::string attribute_name;  // of a failure
    long next_attempt_ms;
    bool retried;
};

// The device: records every outcome, and refuses to be held as often as
// told (a request holding its monitor past the monitor's time-out).
class FakeDevice : public ReconnectionTarget {
public:
    std::unique_ptr<Hold> hold_for_reconnection() override
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (refusals_left > 0) {
            --refusals_left;
            Tango::Except::throw_exception("API_CommandTimedOut", "held by a request", "fake");
        }
        ++holds;
        return std::make_unique<Hold>();
    }
    void reconnection_failed(std::uint64_t run, const std::string &attribute_name, const Tango::DevFailed &,
                             long next_attempt_ms, bool retried) override
    {
        record({run, false, attribute_name, next_attempt_ms, retried});
    }
    std::optional<Mensurex_ns::UnusableConnection> reconnected(std::uint64_t run, Mensurex_ns::RemoteConnection,
                                                               Mensurex_ns::RemoteConnection) override
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (unusable_left > 0) {
                --unusable_left;
                return Mensurex_ns::UnusableConnection{
                    "remote/write/1/value",
                    Tango::DevFailed(Mensurex_ns::errors_with_ours_first(Mensurex_ns::MENSUREX_REMOTE_READ_ONLY,
                                                                         "found read-only", "fake"))};
            }
        }
        record({run, true, "", 0, false});
        return std::nullopt;
    }

    // Waits for `count` outcomes in all (false after 10 s, a hang).
    bool wait_for(std::size_t count)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, 10s, [&] { return outcomes.size() >= count; });
    }
    std::vector<Outcome> seen()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return outcomes;
    }

    int refusals_left = 0;
    // How many connections it finds it cannot serve with (a remote that
    // came back read-only where the device writes) before one it can.
    int unusable_left = 0;
    int holds = 0;

private:
    void record(const Outcome &outcome)
    {
        std::lock_guard<std::mutex> lock(mutex);
        outcomes.push_back(outcome);
        changed.notify_all();
    }

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Outcome> outcomes;
};

class ReconnectorTest : public testing::Test {
protected:
    Reconnector make()
    {
        return Reconnector(
            device,
            [this](const std::string &name, long timeout_ms, Mensurex_ns::RemoteUse use) {
                return remotes.connect(name, timeout_ms, use);
            },
            SHORT);
    }

    FakeRemotes remotes;
    FakeDevice device;
};

TEST_F(ReconnectorTest, TriesAnUnreachableRemoteAgainWaitingTwiceAsLongUpToTheLongestDelay)
{
    remotes.script("a/b/c/read", {Answer::unreachable, Answer::unreachable, Answer::unreachable, Answer::unreachable});
    Reconnector reconnector = make();
    reconnector.retry({7, "a/b/c/read", "", 900});
    ASSERT_TRUE(device.wait_for(5));
    const std::vector<Outcome> seen = device.seen();
    ASSERT_EQ(seen.size(), 5u);
    const long expected_next[] = {20, 40, 40, 40};
    for (int i = 0; i < 4; ++i) {
        EXPECT_FALSE(seen[i].connected);
        EXPECT_EQ(seen[i].run, 7u);
        EXPECT_EQ(seen[i].attribute_name, "a/b/c/read");
        EXPECT_TRUE(seen[i].retried);
        EXPECT_EQ(seen[i].next_attempt_ms, expected_next[i]) << "attempt " << i;
    }
    EXPECT_TRUE(seen[4].connected);
    EXPECT_EQ(seen[4].run, 7u);
    EXPECT_EQ(remotes.attempts().size(), 5u);
    for (long timeout : remotes.timeouts_given())
        EXPECT_EQ(timeout, 900);
}

TEST_F(ReconnectorTest, ConnectsBothDirectionsInOneAttemptAndNamesTheOneThatFailed)
{
    remotes.script("remote/write/1/value", {Answer::unreachable});
    Reconnector reconnector = make();
    reconnector.retry({3, "remote/read/1/value", "remote/write/1/value", 900});
    ASSERT_TRUE(device.wait_for(2));
    const std::vector<Outcome> seen = device.seen();
    EXPECT_FALSE(seen[0].connected);
    EXPECT_EQ(seen[0].attribute_name, "remote/write/1/value");
    EXPECT_TRUE(seen[1].connected);
    // Each attempt builds both proxies afresh: the read one again after the
    // write one failed.
    const std::vector<std::string> expected{"remote/read/1/value", "remote/write/1/value", "remote/read/1/value",
                                            "remote/write/1/value"};
    EXPECT_EQ(remotes.attempts(), expected);
}

TEST_F(ReconnectorTest, ARemoteWithoutTheAttributeOrWithItReadOnlyIsTriedAgainAsOneThatIsDown)
{
    remotes.script("remote/read/1/value", {Answer::missing});
    remotes.script("remote/write/1/value", {Answer::read_only});
    Reconnector reconnector = make();
    reconnector.retry({4, "remote/read/1/value", "remote/write/1/value", 900});
    ASSERT_TRUE(device.wait_for(3));
    const std::vector<Outcome> seen = device.seen();
    EXPECT_TRUE(seen[0].retried);
    EXPECT_EQ(seen[0].attribute_name, "remote/read/1/value");
    EXPECT_TRUE(seen[1].retried);
    EXPECT_EQ(seen[1].attribute_name, "remote/write/1/value");
    EXPECT_TRUE(seen[2].connected);
    // The written attribute is connected for writing: its writability counts.
    const std::vector<Mensurex_ns::RemoteUse> expected{
        Mensurex_ns::RemoteUse::reading, Mensurex_ns::RemoteUse::reading, Mensurex_ns::RemoteUse::writing,
        Mensurex_ns::RemoteUse::reading, Mensurex_ns::RemoteUse::writing};
    EXPECT_EQ(remotes.uses(), expected);
}

TEST_F(ReconnectorTest, AConnectionTheDeviceCannotServeWithIsTriedAgainWithTheSameBackOff)
{
    device.unusable_left = 3;
    Reconnector reconnector = make();
    reconnector.retry({6, "", "remote/write/1/value", 900});
    ASSERT_TRUE(device.wait_for(4));
    const std::vector<Outcome> seen = device.seen();
    ASSERT_EQ(seen.size(), 4u);
    const long expected_next[] = {20, 40, 40};
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(seen[i].connected);
        EXPECT_EQ(seen[i].run, 6u);
        EXPECT_EQ(seen[i].attribute_name, "remote/write/1/value");
        EXPECT_TRUE(seen[i].retried);
        EXPECT_EQ(seen[i].next_attempt_ms, expected_next[i]) << "attempt " << i;
    }
    EXPECT_TRUE(seen[3].connected);
    EXPECT_EQ(remotes.attempts().size(), 4u);
}

TEST_F(ReconnectorTest, ARefusalOtherThanAnUnreachableRemoteEndsTheAttempts)
{
    remotes.script("a/b/c/read", {Answer::refused});
    Reconnector reconnector = make();
    reconnector.retry({1, "a/b/c/read", "", 900});
    ASSERT_TRUE(device.wait_for(1));
    std::this_thread::sleep_for(200ms);  // several delays: no attempt may follow
    const std::vector<Outcome> seen = device.seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_FALSE(seen[0].retried);
    EXPECT_EQ(seen[0].next_attempt_ms, 0);
    EXPECT_EQ(remotes.attempts().size(), 1u);
}

TEST_F(ReconnectorTest, ALaterRequestReplacesTheEarlierAndACancelledOneIsNeverTried)
{
    Reconnector reconnector = make();
    reconnector.retry({1, "old/device/1/value", "", 900});
    reconnector.retry({2, "new/device/1/value", "", 900});
    ASSERT_TRUE(device.wait_for(1));
    EXPECT_EQ(device.seen()[0].run, 2u);
    EXPECT_EQ(remotes.attempts(), std::vector<std::string>{"new/device/1/value"});

    reconnector.retry({3, "cancelled/device/1/value", "", 900});
    reconnector.cancel();
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(device.seen().size(), 1u);
    EXPECT_EQ(remotes.attempts().size(), 1u);
}

TEST_F(ReconnectorTest, WaitsForADeviceThatARequestHoldsAndHandsTheOutcomeOnce)
{
    device.refusals_left = 3;
    Reconnector reconnector = make();
    reconnector.retry({5, "a/b/c/read", "", 900});
    ASSERT_TRUE(device.wait_for(1));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(device.seen().size(), 1u);
    EXPECT_TRUE(device.seen()[0].connected);
    EXPECT_EQ(remotes.attempts().size(), 1u);
}

TEST_F(ReconnectorTest, DestroyingItStopsTheAttemptsOfARemoteThatNeverAnswers)
{
    remotes.script("a/b/c/read", std::deque<Answer>(1000, Answer::unreachable));
    {
        Reconnector reconnector = make();
        reconnector.retry({1, "a/b/c/read", "", 900});
        ASSERT_TRUE(device.wait_for(2));
    }
    const std::size_t attempts = remotes.attempts().size();
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(remotes.attempts().size(), attempts);
}

}  // namespace
