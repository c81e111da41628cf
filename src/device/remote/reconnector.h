// Connecting, by itself, a device whose remote devices could not be reached
// when it was initialised.
#pragma once

#include <tango.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "device/remote/link.h"

namespace Mensurex_ns {

// A connection that the device found it cannot serve with, once it had it:
// its object is fine, but the attribute is not what the device needs (read-only
// where it writes, say). Tried again like an attempt that failed.
struct UnusableConnection {
    std::string attribute_name;
    Tango::DevFailed failure;
};

// What the reconnector hands its outcomes to: the device, which it holds
// (its monitor) while it calls either.
class ReconnectionTarget {
public:
    // Holds the device until destroyed.
    class Hold {
    public:
        virtual ~Hold() = default;
    };

    virtual ~ReconnectionTarget() = default;
    // Waits for the device; throws Tango::DevFailed when a request held it
    // longer than the monitor's time-out (the reconnector tries again).
    virtual std::unique_ptr<Hold> hold_for_reconnection() = 0;
    // An attempt for the initialisation numbered `run` failed on
    // `attribute_name`; `retried` tells whether another comes in
    // `next_attempt_ms`.
    virtual void reconnection_failed(std::uint64_t run, const std::string &attribute_name,
                                     const Tango::DevFailed &failure, long next_attempt_ms, bool retried) = 0;
    // Both connections of `run` could be made (one without a proxy for a
    // direction without an attribute name). Returns why the device cannot
    // serve with them, if it cannot: the reconnector then tries again after
    // its next, longer delay and reports it through reconnection_failed.
    virtual std::optional<UnusableConnection> reconnected(std::uint64_t run, RemoteConnection read,
                                                          RemoteConnection write) = 0;
};

// What to connect: the attribute names of one initialisation (empty for a
// direction that has none) and the time the remote may take to answer.
struct ConnectionRequest {
    std::uint64_t run = 0;
    std::string read_name;
    std::string write_name;
    long timeout_ms = 0;
};

// Tries the connection again and again on a thread of its own, waiting
// first_delay (1 s), then twice as long after every failed attempt, up to
// longest_delay (1, 2, 4, 4, ... s), until both proxies can be built and
// their attributes can serve (worth_connecting_again tells which failures are
// tried again); then hands them to the device
// (ReconnectionTarget::reconnected), which finishes its initialisation.
//
// Building a proxy asks the remote device (and maybe the database) and may
// take up to the device's Remote_timeout, so it happens without the device's
// monitor: requests to the device are answered meanwhile. The outcome is
// handed over under the monitor, where the device drops it if an Init came
// in between. The proxies are built afresh at every attempt: libtango builds
// a broken AttributeProxy on an unreachable "#dbase=no" device, and the
// library's own retry of a failed connection waits a second.
//
// The thread runs only while a request is pending: a server whose remotes
// all came back holds no idle thread per device that once waited for one.
//
// Lock rule: `mutex` guards `pending`, `stopping`, `running` and `worker`,
// and is never held while the device's monitor is taken or a remote is
// asked. retry() and cancel() are called by the device under its monitor.
class Reconnector {
public:
    static constexpr std::chrono::milliseconds first_delay{1000};
    static constexpr std::chrono::milliseconds longest_delay{4000};

    // Connects one remote attribute (connect_attribute, or a fake remote in
    // a test); throws Tango::ConnectionFailed for a remote that cannot be
    // reached, another Tango::DevFailed for a refusal (worth_connecting_again
    // tells which are tried again).
    using Connect = std::function<RemoteConnection(const std::string &attribute_name, long timeout_ms, RemoteUse use)>;
    // The wait before the first attempt, and the longest between two.
    struct Delays {
        std::chrono::milliseconds first;
        std::chrono::milliseconds longest;
    };

    Reconnector(ReconnectionTarget &target, Connect connect, Delays delays);
    // On the real remotes, with first_delay and longest_delay.
    explicit Reconnector(ReconnectionTarget &target);
    ~Reconnector();
    Reconnector(const Reconnector &) = delete;
    Reconnector &operator=(const Reconnector &) = delete;

    // Starts the attempts for `request`, first_delay from now, in place of
    // any earlier request.
    void retry(ConnectionRequest request);
    // Drops the request in place, if any: an attempt already running is
    // dropped by the device.
    void cancel();

private:
    using Clock = std::chrono::steady_clock;
    struct Pending {
        ConnectionRequest request;
        Clock::time_point due;
        std::chrono::milliseconds delay;
    };

    void run();
    std::optional<Pending> next_due();
    void attempt(const Pending &pending);
    std::unique_ptr<ReconnectionTarget::Hold> hold_device();
    void drop(std::uint64_t run);
    std::chrono::milliseconds schedule_next(std::uint64_t run, std::chrono::milliseconds last_delay);
    std::chrono::milliseconds retry_later(const ConnectionRequest &request, std::chrono::milliseconds last_delay);
    bool is_stopping();

    ReconnectionTarget &target;
    Connect connect;
    Delays delays;
    std::mutex mutex;
    std::condition_variable wake;
    std::optional<Pending> pending;
    bool stopping = false;
    // Whether `worker` is serving requests; it clears this, under `mutex`,
    // as the last thing it does with the device or the mutex.
    bool running = false;
    std::thread worker;
};

}  // namespace Mensurex_ns
