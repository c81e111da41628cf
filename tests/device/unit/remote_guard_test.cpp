// The bound that a device's guard puts on a request to its remote, on fake
// calls: where a call runs, what a request that its call outlived answers,
// and what the next requests answer until that call has returned. No
// remote is needed: the calls are lambdas that fail or wait as told. Where
// a call runs is doc/design.md, "Threads": waiting threads.
#include "device/remote/guard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <condition_variable>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "device/remote/reasons.h"

namespace {

using namespace std::chrono_literals;
using Mensurex_ns::MENSUREX_REMOTE_TIMEOUT;
using Mensurex_ns::TANGO_DEVICE_TIMED_OUT;
using Mensurex_ns::WaitingThreads;
using Mensurex_ns::RemoteGuard;

constexpr char ATTRIBUTE[] = "test/remote/1/value";

// A door that calls wait at until the test opens it.
class Door {
public:
    void wait()
    {
        std::unique_lock<std::mutex> lock(mutex);
        opened.wait(lock, [&] { return open; });
    }
    void open_it()
    {
        std::lock_guard<std::mutex> lock(mutex);
        open = true;
        opened.notify_all();
    }

private:
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;
};

[[noreturn]] void fail_to_connect()
{
    Tango::Except::throw_exception("API_CantConnectToDevice", "connection refused", "remote_guard_test");
}

std::string first_reason(const Tango::DevFailed &failure) { return failure.errors[0].reason.in(); }
std::string first_description(const Tango::DevFailed &failure) { return failure.errors[0].desc.in(); }

template <typename Condition>
bool eventually(Condition condition)
{
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

class RemoteGuardTest : public ::testing::Test {
protected:
    std::shared_ptr<RemoteGuard> guard = std::make_shared<RemoteGuard>(ATTRIBUTE, 300);

    std::thread::id thread_of_a_read()
    {
        return guard->run("a read", "", "", [] { return std::this_thread::get_id(); });
    }

    // A failure that is no timeout: the remote refused a connection.
    void fail_once()
    {
        EXPECT_THROW(guard->run("a read", "", "", [] { fail_to_connect(); }), Tango::DevFailed);
    }
};

TEST_F(RemoteGuardTest, CallsOfAnAnsweringRemoteRunOnTheRequestingThread)
{
    EXPECT_EQ(thread_of_a_read(), std::this_thread::get_id());
    EXPECT_EQ(guard->run_repeatable("a read", "", [] { return std::this_thread::get_id(); }),
              std::this_thread::get_id());
}

TEST_F(RemoteGuardTest, AfterAFailureCallsRunElsewhereUntilTheRemoteAnswers)
{
    fail_once();
    EXPECT_NE(thread_of_a_read(), std::this_thread::get_id());
    EXPECT_EQ(thread_of_a_read(), std::this_thread::get_id());
}

TEST_F(RemoteGuardTest, AFailureThatCameInTimePassesUnchanged)
{
    fail_once();
    try {
        guard->run("a read", "", "", [] { fail_to_connect(); });
        FAIL() << "the failure was lost";
    } catch (Tango::DevFailed &failure) {
        EXPECT_EQ(first_reason(failure), "API_CantConnectToDevice");
    }
}

// The request answers at its deadline while its call still waits; the
// requests that follow are refused without a call until it has returned.
TEST_F(RemoteGuardTest, ACallThatOutlivesItsRequestIsLeftToEnd)
{
    fail_once();
    Door door;
    std::atomic<bool> returned{false};
    try {
        guard->run("the write of 7", ": the remote may still apply it", ": nothing was written", [&] {
            door.wait();
            returned = true;
        });
        FAIL() << "the request waited for its call";
    } catch (Tango::DevFailed &failure) {
        EXPECT_EQ(first_reason(failure), MENSUREX_REMOTE_TIMEOUT);
        EXPECT_EQ(first_description(failure), std::string("The remote attribute ") + ATTRIBUTE +
                                                  " did not answer the write of 7 within 300 ms: the remote "
                                                  "may still apply it");
    }
    EXPECT_FALSE(returned);

    std::atomic<int> calls{0};
    try {
        guard->run("a read", "", ": nothing was written", [&] { ++calls; });
        FAIL() << "a request was let through while the earlier call was waiting";
    } catch (Tango::DevFailed &failure) {
        EXPECT_EQ(first_reason(failure), MENSUREX_REMOTE_TIMEOUT);
        const std::string description = first_description(failure);
        EXPECT_NE(description.find(ATTRIBUTE), std::string::npos) << description;
        EXPECT_NE(description.find("once that request has ended: nothing was written"), std::string::npos)
            << description;
    }
    EXPECT_EQ(calls, 0);

    door.open_it();
    ASSERT_TRUE(eventually([&] { return returned.load(); }));
    // The call that returned answered: once the back-off is over the remote
    // is asked again, from the requesting thread.
    ASSERT_TRUE(eventually([&] {
        try {
            return thread_of_a_read() == std::this_thread::get_id();
        } catch (Tango::DevFailed &) {
            return false;
        }
    }));
}

// Requests of several clients run side by side: after a failure, a call that
// another request still waits for, within its bound, refuses no one; the
// second request makes its own call.
TEST_F(RemoteGuardTest, ACallStillAwaitedRefusesNoOtherRequest)
{
    guard = std::make_shared<RemoteGuard>(ATTRIBUTE, 5000);
    fail_once();
    Door door;
    std::atomic<bool> first_answered{false};
    std::thread first([&] {
        guard->run("a read", "", "", [&] { door.wait(); });
        first_answered = true;
    });
    const std::shared_ptr<RemoteGuard::Silence> silence = guard->silence();
    ASSERT_TRUE(eventually([&] {
        std::lock_guard<std::mutex> lock(silence->mutex);
        return silence->calls_running == 1;
    }));
    std::atomic<int> calls{0};
    EXPECT_NO_THROW(guard->run("a read", "", "", [&] { ++calls; }));
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(first_answered);
    door.open_it();
    first.join();
    EXPECT_TRUE(first_answered);
}

// The guard's call holds what it needs: the guard outlives the device that
// dropped it while its call waits.
TEST_F(RemoteGuardTest, ALeftCallKeepsItsGuard)
{
    fail_once();
    Door door;
    std::weak_ptr<RemoteGuard> watched = guard;
    EXPECT_THROW(guard->run("a read", "", "", [&] { door.wait(); }), Tango::DevFailed);
    guard.reset();
    EXPECT_FALSE(watched.expired());
    door.open_it();
    EXPECT_TRUE(eventually([&] { return watched.expired(); }));
}

// A read and a write attribute of one remote device: the write's failure
// names the written attribute, and the read is refused with it, under its
// own name.
TEST_F(RemoteGuardTest, GuardsOfOneDeviceShareItsSilenceAndNameTheirOwnAttribute)
{
    const std::string written = "test/remote/1/setpoint";
    auto write_guard = std::make_shared<RemoteGuard>(written, 300, guard->silence());
    EXPECT_THROW(write_guard->run("a read", "", "", [] { fail_to_connect(); }), Tango::DevFailed);
    Door door;
    try {
        write_guard->run("the write of 7", ": the remote may still apply it", "", [&] { door.wait(); });
        FAIL() << "the request waited for its call";
    } catch (Tango::DevFailed &failure) {
        EXPECT_EQ(first_description(failure).rfind("The remote attribute " + written + " did not answer", 0), 0u)
            << first_description(failure);
    }
    try {
        (void)thread_of_a_read();
        FAIL() << "the read was let through while the write's call was waiting";
    } catch (Tango::DevFailed &failure) {
        EXPECT_EQ(first_reason(failure), MENSUREX_REMOTE_TIMEOUT);
        EXPECT_EQ(first_description(failure).rfind(std::string("The remote attribute ") + ATTRIBUTE, 0), 0u)
            << first_description(failure);
    }
    door.open_it();
    // The door is the test's: the call left waiting at it must be out
    // before the test ends (under load it once was not, and used it freed).
    const std::shared_ptr<RemoteGuard::Silence> silence = guard->silence();
    EXPECT_TRUE(eventually([&] {
        std::lock_guard<std::mutex> lock(silence->mutex);
        return silence->calls_running == 0;
    }));
}

// Whether `text` is `pattern`, each '#' of which stands for a number (no
// leading zero), and a '*' at its end for any rest.
bool matches(const std::string &text, const std::string &pattern)
{
    std::size_t at = 0;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == '*' && i + 1 == pattern.size())
            return true;
        if (pattern[i] != '#') {
            if (at >= text.size() || text[at] != pattern[i])
                return false;
            ++at;
            continue;
        }
        const std::size_t start = at;
        while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])))
            ++at;
        if (at == start || (text[start] == '0' && at - start > 1))
            return false;
    }
    return at == text.size();
}

// How a call to a silent remote failed, as the library reports it, and what
// the request and the refusals of the back-off after it say happened.
struct BreakdownCase {
    const char *name;
    const char *reason;
    const char *description;
    const char *told;
    const char *refused;
};

void PrintTo(const BreakdownCase &c, std::ostream *out)
{
    *out << c.name;
}

class Breakdowns : public testing::TestWithParam<BreakdownCase> {};

// A refusal during the back-off after `event`: when, "just now" rather
// than "0 ms ago".
bool is_refusal_after(const std::string &text, const std::string &event)
{
    const std::string start = std::string("The remote attribute ") + ATTRIBUTE + " " + event + " ";
    const std::string end = "; it is asked again once 1000 ms have passed";
    return matches(text, start + "just now" + end) ||
           (matches(text, start + "# ms ago" + end) && !matches(text, start + "0 ms ago" + end));
}

// A remote that timed out once is silent; the next failure after the
// back-off is told as what it was, with the time it took.
TEST_P(Breakdowns, SayWhatHappenedAndWhen)
{
    auto guard = std::make_shared<RemoteGuard>(ATTRIBUTE, 300);
    const std::string start = std::string("The remote attribute ") + ATTRIBUTE + " ";
    auto description_of = [&](const char *reason, const char *description) {
        try {
            guard->run("a read", "", "", [&] {
                Tango::Except::throw_exception(reason, description, "remote_guard_test");
            });
        } catch (Tango::DevFailed &failure) {
            EXPECT_EQ(first_reason(failure), MENSUREX_REMOTE_TIMEOUT);
            return first_description(failure);
        }
        ADD_FAILURE() << "the failure was lost";
        return std::string();
    };
    auto refusal = [&] { return description_of("UNUSED", "the remote is not asked during the back-off"); };

    // The library's own time-out, long before the device's bound.
    const std::string first = description_of(TANGO_DEVICE_TIMED_OUT, "TRANSIENT_CallTimedout");
    EXPECT_TRUE(matches(first, start + "did not answer a read: its call timed out after # ms (limit 300 ms)"))
        << first;
    const std::string first_refusal = refusal();
    EXPECT_TRUE(is_refusal_after(first_refusal, "did not answer within 300 ms")) << first_refusal;
    std::this_thread::sleep_for(std::chrono::milliseconds(Mensurex_ns::REMOTE_BACKOFF_MS + 50));
    const std::string told = description_of(GetParam().reason, GetParam().description);
    EXPECT_TRUE(matches(told, start + GetParam().told)) << told;
    const std::string refused = refusal();
    EXPECT_TRUE(is_refusal_after(refused, GetParam().refused)) << refused;
}

const BreakdownCase breakdown_cases[] = {
    {"silent", TANGO_DEVICE_TIMED_OUT, "TRANSIENT_CallTimedout",
     "did not answer a read: its call timed out after # ms (limit 300 ms)", "did not answer within 300 ms"},
    // A process that died: nothing listens at its port.
    {"refused", "API_CorbaException", "TRANSIENT_ConnectFailed",
     "refused the connection of a read after # ms: nothing listens at its address, or its host cannot be "
     "reached (API_CorbaException: TRANSIENT_ConnectFailed)",
     "refused a connection"},
    {"lost", "API_CorbaException", "COMM_FAILURE_WaitingForReply",
     "lost the connection of a read after # ms: it was closed or reset during the call "
     "(API_CorbaException: COMM_FAILURE_WaitingForReply)",
     "lost its connection"},
    {"other", "API_DeviceNotExported", "not exported",
     "has not answered for # ms (limit 300 ms); a read failed after # ms (API_DeviceNotExported: not exported)",
     "has not answered and failed a request"},
};

INSTANTIATE_TEST_SUITE_P(Failures, Breakdowns, testing::ValuesIn(breakdown_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// What the failures before a remote's answer show to whoever depends on the
// remote's own state: a connection refused at once means nothing listened
// (the process was gone); a connection lost or an attempt that took its
// whole bound (a lost SYN, reported alike) does not. Every failure counts
// from the first one, and an answer starts afresh.
struct AbsenceCase {
    const char *name;
    // The failures, in turn: a description and how long each call takes.
    std::vector<std::pair<const char *, std::chrono::milliseconds>> failures;
    bool refused;
};

void PrintTo(const AbsenceCase &c, std::ostream *out)
{
    *out << c.name;
}

// A call that the library timed out well before its share of the bound
// (omniORB's 100 ms for a call that opens a connection, against 666 ms for
// each call of a 2000-ms device) did not meet a silent remote: a request
// that may be sent twice is sent once more, within its own deadline, and
// the remote is silent only if that one fails too. A write is never sent
// twice, and a call that ran into its share is not sent again.
struct CutShortCase {
    const char *name;
    long timeout_ms;
    bool repeatable;
    // How each attempt fails: after how long it times out, or, at -1 ms, at
    // once on a broken connection; attempts beyond the list answer.
    std::vector<std::chrono::milliseconds> failures;
    int attempts;
    bool answered;
    const char *told;
};

void PrintTo(const CutShortCase &c, std::ostream *out)
{
    *out << c.name;
}

class Absences : public testing::TestWithParam<AbsenceCase> {};

TEST_P(Absences, AreToldWithTheAnswerThatEndsThem)
{
    auto guard = std::make_shared<RemoteGuard>(ATTRIBUTE, 2000);
    guard->run("a read", "", "", [] { return 0; });
    const auto before = std::chrono::steady_clock::now();
    for (const auto &failure : GetParam().failures) {
        EXPECT_THROW(guard->run("a read", "", "", [&] {
            std::this_thread::sleep_for(failure.second);
            Tango::Except::throw_exception("API_CorbaException", failure.first, "remote_guard_test");
        }), Tango::DevFailed);
    }
    EXPECT_EQ(guard->returns().count, 0u);
    guard->run("a read", "", "", [] { return 0; });
    const Mensurex_ns::RemoteReturns returns = guard->returns();
    EXPECT_EQ(returns.count, 1u);
    EXPECT_EQ(returns.last.refused, GetParam().refused);
    EXPECT_GE(returns.last.since, before);
    EXPECT_LE(returns.last.since, before + 50ms) << "since the first failed call was made";

    guard->run("a read", "", "", [] { return 0; });
    EXPECT_EQ(guard->returns().count, 1u) << "an answer after an answer is no return";
}

const AbsenceCase absence_cases[] = {
    {"refused at once", {{"TRANSIENT_ConnectFailed", 0ms}}, true},
    {"lost, then refused", {{"COMM_FAILURE_WaitingForReply", 0ms}, {"TRANSIENT_ConnectFailed", 0ms}}, true},
    {"refused, then lost", {{"TRANSIENT_ConnectFailed", 0ms}, {"COMM_FAILURE_WaitingForReply", 0ms}}, true},
    {"lost", {{"COMM_FAILURE_WaitingForReply", 0ms}}, false},
    {"connection attempt timed out", {{"TRANSIENT_ConnectFailed", 100ms}}, false},
};

INSTANTIATE_TEST_SUITE_P(Failures, Absences, testing::ValuesIn(absence_cases),
                         [](const auto &info) {
                             std::string name = info.param.name;
                             for (char &c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return name;
                         });

class CutShort : public testing::TestWithParam<CutShortCase> {};

TEST_P(CutShort, IsSentOnceMoreOnlyWhenThatMayPass)
{
    const CutShortCase &c = GetParam();
    auto guard = std::make_shared<RemoteGuard>(ATTRIBUTE, c.timeout_ms);
    std::atomic<int> attempts{0};
    auto call = [&, failures = c.failures] {
        const int attempt = attempts++;
        if (attempt < static_cast<int>(failures.size())) {
            if (failures[attempt] < 0ms)
                Tango::Except::throw_exception("API_CorbaException", "COMM_FAILURE_WaitingForReply",
                                               "remote_guard_test");
            std::this_thread::sleep_for(failures[attempt]);
            Tango::Except::throw_exception(TANGO_DEVICE_TIMED_OUT, "TRANSIENT_CallTimedout", "remote_guard_test");
        }
        return 7;
    };
    const std::string start = std::string("The remote attribute ") + ATTRIBUTE + " ";
    try {
        const int value = c.repeatable ? guard->run_repeatable("a read", "", call) : guard->run("a read", "", "", call);
        EXPECT_TRUE(c.answered);
        EXPECT_EQ(value, 7);
    } catch (Tango::DevFailed &failure) {
        EXPECT_FALSE(c.answered) << first_description(failure);
        EXPECT_EQ(first_reason(failure), MENSUREX_REMOTE_TIMEOUT);
        EXPECT_TRUE(matches(first_description(failure), start + c.told)) << first_description(failure);
    }
    EXPECT_EQ(attempts, c.attempts);
    // Answered, the remote is not silent: the next request is no refusal
    // of a back-off, and runs on the requesting thread.
    EXPECT_EQ(guard->silent(), !c.answered);
    if (c.answered) {
        EXPECT_EQ(guard->run_repeatable("a read", "", [] { return std::this_thread::get_id(); }),
                  std::this_thread::get_id());
        // A time-out that cut a call short is no return of a remote that was
        // gone.
        EXPECT_EQ(guard->returns().count, 0u);
    }
}

const CutShortCase cut_short_cases[] = {
    {"read_answered_when_sent_again", 2000, true, {0ms}, 2, true, ""},
    // What the library says of the call sent again (a broken connection,
    // or its refusal to connect again so soon) is not the request's outcome.
    {"read_cut_short_then_refused", 2000, true, {0ms, -1ms}, 2, false,
     "did not answer a read: its call timed out after # ms (limit 2000 ms)"},
    {"read_cut_short_twice", 2000, true, {0ms, 0ms}, 2, false,
     "did not answer a read: its call timed out after # ms (limit 2000 ms)"},
    {"write_never_sent_twice", 2000, false, {0ms}, 1, false,
     "did not answer a read: its call timed out after # ms (limit 2000 ms)"},
    // 300 ms: each call has 100 ms, all of which this one took.
    {"read_that_ran_into_its_share", 300, true, {100ms}, 1, false, "did not answer a read within 300 ms"},
};

INSTANTIATE_TEST_SUITE_P(TimedOutSooner, CutShort, testing::ValuesIn(cut_short_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// A remote's failure passes on shown: a megabyte of control characters
// reaches no client whole.
TEST_F(RemoteGuardTest, AFailurePassesOnWithItsTextsShown)
{
    const std::string megabyte = "broken\n\x1b[2J" + std::string(1000000, 'x');
    try {
        guard->run("a read", "", "", [&] {
            Tango::Except::throw_exception("PEER_FAILURE", megabyte, "remote_guard_test");
        });
        FAIL() << "the failure was lost";
    } catch (Tango::DevFailed &failure) {
        EXPECT_EQ(first_reason(failure), "PEER_FAILURE");
        const std::string description = first_description(failure);
        EXPECT_EQ(description.rfind("broken\\n\\x1b[2Jxxx", 0), 0u) << description.substr(0, 40);
        EXPECT_LT(description.size(), 1100u);
        EXPECT_NE(description.find("...[1000011 bytes in all]"), std::string::npos);
    }
}

TEST(WaitingThreads, ATaskThatWaitsDelaysNoOther)
{
    // Made first, so that it outlives the threads, which end before their
    // pool does.
    Door first_door;
    std::atomic<bool> second_ran{false};
    WaitingThreads threads;
    threads.run([&] { first_door.wait(); });
    threads.run([&] { second_ran = true; });
    EXPECT_TRUE(eventually([&] { return second_ran.load(); }));
    first_door.open_it();
}

TEST(WaitingThreads, AnIdleThreadServesTheNextTaskThenEnds)
{
    WaitingThreads threads({}, {}, 200ms);
    std::atomic<int> ran{0};
    threads.run([&] { ++ran; });
    ASSERT_TRUE(eventually([&] { return ran == 1; }));
    threads.run([&] { ++ran; });
    ASSERT_TRUE(eventually([&] { return ran == 2; }));
    EXPECT_LE(threads.thread_count(), 1u);
    EXPECT_TRUE(eventually([&] { return threads.thread_count() == 0; }));
}

TEST(WaitingThreads, EachThreadRunsTheHooksAroundItsTasks)
{
    std::mutex mutex;
    std::thread::id started, ended, ran;
    {
        WaitingThreads threads(
            [&] {
                std::lock_guard<std::mutex> lock(mutex);
                started = std::this_thread::get_id();
            },
            [&] {
                std::lock_guard<std::mutex> lock(mutex);
                ended = std::this_thread::get_id();
            },
            50ms);
        threads.run([&] {
            std::lock_guard<std::mutex> lock(mutex);
            ran = std::this_thread::get_id();
        });
        ASSERT_TRUE(eventually([&] { return threads.thread_count() == 0; }));
    }
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_NE(ran, std::thread::id());
    EXPECT_EQ(started, ran);
    EXPECT_EQ(ended, ran);
}

}  // namespace
