// What a Mensurex device answers its own clients when its remote device does
// not answer in time.
#pragma once

#include <tango.h>

#include <chrono>
#include <cstdint>
#include <exception>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "device/threads/process_threads.h"
#include "device/remote/breakdown.h"
#include "device/remote/call_bounds.h"
#include "device/remote/remote_absence.h"

namespace Mensurex_ns {

// After a remote call timed out, requests fail at once for this long
// instead of each waiting for the remote again; then the remote is tried.
constexpr long REMOTE_BACKOFF_MS = 1000;

// Watches the calls to one remote device: a call that times out becomes a
// Tango::DevFailed with reason MENSUREX_REMOTE_TIMEOUT that names the
// remote attribute, and the calls of the back-off period that follow fail
// at once with the same reason, without asking the remote. Until the
// remote answers again, any failure is part of the same silence and is
// reported with the same reason: a host cut off first drops packets
// (timeouts), then, once the kernel gave up on its address, fails
// connections at once ("no route to host"). Its text says what happened
// (no answer, a refused connection, a lost one) and after how long. Other
// failures pass with their texts shown (pass_on).
//
// While the remote answers, a call runs on the requesting thread, bounded
// by the proxy's timeout. After a failure, until the remote answers again,
// the library may reconnect inside the call, and asks the database there
// with a timeout of its own (13 s): such calls run on a thread of
// waiting_threads(), and the request waits for at most the device's
// remote timeout. A call that outlives it is left to end there, and
// requests are refused until it has. A call therefore owns what it uses
// (the proxy, the value it writes): it may outlive the request and an Init.
//
// Always made with std::make_shared (a call left running holds its guard).
// Lock rule: the mutex of the Silence guards its flags and times; no call
// runs and nothing waits while it is held. Safe to use from several threads.
class RemoteGuard : public std::enable_shared_from_this<RemoteGuard> {
public:
    // What the guards of one remote device share: a device that stopped
    // answering a read does not answer a write either, and calls to it are
    // refused as one. Guarded by its mutex; see the lock rule above.
    struct Silence {
        std::mutex mutex;
        bool backing_off = false;
        // From a timeout until the remote answers again.
        bool silent = false;
        // From any failure until the remote answers again.
        bool failing = false;
        // Calls handed to a thread that have not returned yet.
        unsigned calls_running = 0;
        // Those of them that their requests stopped waiting for, and when
        // the last of those was handed over: requests are refused until
        // they have returned. A call that another request still waits for
        // within its bound refuses no one: the requests of several clients
        // of one device run side by side.
        unsigned calls_left_running = 0;
        std::chrono::steady_clock::time_point left_running_since;
        // Failures of the connection seen so far (time-outs aside): a
        // remote that restarted shows one, and whoever depends on what the
        // remote attribute was learns it again when this moved.
        std::uint64_t breaks = 0;
        std::chrono::steady_clock::time_point silent_since;
        std::chrono::steady_clock::time_point last_timeout;
        // How many times the remote answered after a failure: it was gone,
        // or restarted (a connection it closed), and is back; and what the
        // failures before the last answer showed.
        RemoteReturns returns;
        // Since the remote began failing, while it fails.
        RemoteAbsence absence;
        // What started the back-off, as the texts of the refusals during it
        // say it (e.g. "did not answer within 2000 ms").
        std::string last_event;
    };

    // A guard of its own remote device, or, given the `shared` state of
    // another guard, of the same device; its messages name `attribute_name`.
    RemoteGuard(std::string attribute_name, long timeout_ms,
                std::shared_ptr<Silence> shared = std::make_shared<Silence>());
    const std::shared_ptr<Silence> &silence() const { return state; }

    // Runs `call`, one remote request described by `request` (e.g. "a
    // read"); `consequence` completes the message of a timeout (e.g. ":
    // nothing was written"), and `refused_consequence` that of a refusal
    // during the back-off, when the remote was not asked at all.
    template <typename Call>
    auto run(const std::string &request, const std::string &consequence, const std::string &refused_consequence,
             Call call) -> decltype(call())
    {
        return run_request(request, consequence, refused_consequence, std::move(call), false);
    }

    // The same for a request that may be sent twice (a read, a state
    // request, a ping): one that failed at once, on a connection the remote
    // closed when it restarted for instance, is sent once more, over the new
    // connection the library then makes. This is the library's own
    // "transparent reconnection", which bound_remote_calls turns off because
    // it would send writes twice too. So is one to a remote that answered,
    // whose call the library timed out well before its share of the bound:
    // a call that opens a connection is bounded by omniORB's process-wide
    // 100 ms, which a remote 20 ms away needs most of for the connection and
    // the call, and a lost packet outlasts. The call sent again runs on a
    // waiting thread, and the request waits for it until its own deadline;
    // if it fails, the request fails as the first call did.
    template <typename Call>
    auto run_repeatable(const std::string &request, const std::string &consequence, Call call) -> decltype(call())
    {
        return run_request(request, consequence, consequence, std::move(call), true);
    }

    // How many times the connection failed so far (Silence::breaks).
    std::uint64_t connection_breaks() const;

    const std::string &attribute_name() const { return attribute; }
    RemoteReturns returns() const;
    // From a timeout until the remote answers again.
    bool silent() const;
    long timeout_ms() const { return timeout; }

private:
    using Clock = std::chrono::steady_clock;

    std::string attribute;
    long timeout;
    std::shared_ptr<Silence> state;

    // Marks the remote as answering when the call it guards returns.
    struct AnswerMark {
        RemoteGuard &guard;
        int exceptions = std::uncaught_exceptions();
        ~AnswerMark()
        {
            if (std::uncaught_exceptions() == exceptions)
                guard.answered();
        }
    };

    // run and run_repeatable: a call on this thread while the remote answers,
    // on a waiting thread otherwise; a repeatable one that failed here is
    // sent once more, as a request that may not be repeated.
    template <typename Call>
    auto run_request(const std::string &request, const std::string &consequence,
                     const std::string &refused_consequence, Call call, bool repeatable) -> decltype(call())
    {
        refuse_while_backing_off(refused_consequence);
        bound_new_connections();
        const auto started = Clock::now();
        if (!answering())
            return run_with_deadline(request, consequence, refused_consequence, std::move(call), started);
        try {
            AnswerMark mark{*this};
            return call();
        } catch (Tango::DevFailed &failure) {
            if (repeatable && cut_short(failure, started)) {
                bound_new_connections();
                return run_with_deadline(request, consequence, consequence, std::move(call), started, &failure);
            }
            report_if_silent(failure, started, request, consequence, refused_consequence);
            if (!repeatable)
                pass_on(failure);
        }
        return run_request(request, consequence, consequence, std::move(call), false);
    }

    // Runs `call` on a thread of waiting_threads(), waiting for it
    // until `started` plus the remote timeout. A call sent again after
    // `cut_short_before` that fails is that failure: whatever the library
    // makes of a second call so soon (it refuses to connect again within a
    // second of a failed attempt) says nothing more.
    template <typename Call>
    auto run_with_deadline(const std::string &request, const std::string &consequence,
                           const std::string &refused_consequence, Call call, Clock::time_point started,
                           const Tango::DevFailed *cut_short_before = nullptr) -> decltype(call())
    {
        using Result = decltype(call());
        auto handed = std::make_shared<HandedCall>();
        auto task = std::make_shared<std::packaged_task<Result()>>(
            [call = std::move(call), guard = shared_from_this(), handed]() mutable -> Result {
                ReturnMark mark{*guard, *handed};
                return call();
            });
        std::future<Result> outcome = task->get_future();
        call_handed_over(*handed);
        waiting_threads().run([task] { (*task)(); });
        if (outcome.wait_until(started + std::chrono::milliseconds(timeout)) != std::future_status::ready)
            report_call_left_running(request, consequence, *handed);
        try {
            return outcome.get();
        } catch (Tango::DevFailed &failure) {
            const Tango::DevFailed &told = cut_short_before != nullptr ? *cut_short_before : failure;
            report_if_silent(told, started, request, consequence, refused_consequence);
            pass_on(told);
        }
    }

    // One call handed to a thread; guarded by the Silence mutex.
    struct HandedCall {
        Clock::time_point since;
        bool returned = false;
        // Its request stopped waiting for it.
        bool left = false;
    };

    // Tells the guard, when a call handed to a thread returns, whether the
    // remote answered.
    struct ReturnMark {
        RemoteGuard &guard;
        HandedCall &handed;
        int exceptions = std::uncaught_exceptions();
        ~ReturnMark() { guard.call_returned(std::uncaught_exceptions() == exceptions, handed); }
    };

    void answered();
    // Under the Silence mutex: the remote failed a call made at
    // `call_started`; `refused_at_once` when a connection to it was refused
    // without waiting.
    void note_failure(Clock::time_point call_started, bool refused_at_once);
    // Under the Silence mutex: the remote answered.
    void note_answer();
    bool answering();
    // Whether `failure`, of a call started at `started`, is a time-out of
    // the library's that came well before the call's share of the bound.
    bool cut_short(const Tango::DevFailed &failure, Clock::time_point started) const;
    void call_handed_over(HandedCall &handed);
    void call_returned(bool answered, HandedCall &handed);
    // Throws MENSUREX_REMOTE_TIMEOUT for a call still running at its
    // request's deadline, and starts the back-off.
    [[noreturn]] void report_call_left_running(const std::string &request, const std::string &consequence,
                                               HandedCall &handed);
    long start_back_off(std::string event);
    std::string timeout_description(const std::string &request, const std::string &consequence) const;
    // What a failure that the remote's silence explains says happened:
    // how the call ended (`breakdown`), after `waited_ms`, and for how long
    // the remote has not answered.
    std::string failure_description(const Tango::DevFailed &failure, Breakdown breakdown, long waited_ms,
                                    long silent_for_ms, const std::string &request,
                                    const std::string &consequence) const;
    // A failure passes on to the client with its texts shown (a remote's
    // error may be a megabyte of control characters).
    [[noreturn]] static void pass_on(const Tango::DevFailed &failure);
    // Refuses a request during the back-off, and while a call that an
    // earlier request stopped waiting for has not returned.
    void refuse_while_backing_off(const std::string &consequence);
    // Throws MENSUREX_REMOTE_TIMEOUT when `failure` is a timeout or comes
    // while the remote is silent, and starts the back-off; returns otherwise.
    // The message ends with `refused_consequence` when the call never
    // reached the remote, with `consequence` otherwise.
    void report_if_silent(const Tango::DevFailed &failure, Clock::time_point started, const std::string &request,
                          const std::string &consequence, const std::string &refused_consequence);
};

}  // namespace Mensurex_ns
