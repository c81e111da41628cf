#include "device/remote/reconnector.h"

#include <algorithm>


namespace Mensurex_ns {

Reconnector::Reconnector(ReconnectionTarget &target, Connect connect, Delays delays)
    : target(target), connect(std::move(connect)), delays(delays)
{
}

Reconnector::Reconnector(ReconnectionTarget &target)
    : Reconnector(
          target,
          [](const std::string &attribute_name, long timeout_ms, RemoteUse) {
              return connect_attribute(attribute_name, timeout_ms);
          },
          Delays{first_delay, longest_delay})
{
}

Reconnector::~Reconnector()
{
    std::thread finishing;
    {
        std::lock_guard<std::mutex> hold(mutex);
        stopping = true;
        pending.reset();
        finishing = std::move(worker);
    }
    wake.notify_all();
    if (finishing.joinable())
        finishing.join();
}

void Reconnector::retry(ConnectionRequest request)
{
    {
        std::lock_guard<std::mutex> hold(mutex);
        pending = Pending{std::move(request), Clock::now() + delays.first, delays.first};
        if (!running) {
            // A thread that cleared `running` touches neither the device nor
            // the mutex any more, so joining it here cannot wait for them.
            if (worker.joinable())
                worker.join();
            running = true;
            worker = std::thread([this] { run(); });
        }
    }
    wake.notify_all();
}

void Reconnector::cancel()
{
    {
        std::lock_guard<std::mutex> hold(mutex);
        pending.reset();
    }
    wake.notify_all();
}

bool Reconnector::is_stopping()
{
    std::lock_guard<std::mutex> hold(mutex);
    return stopping;
}

// Waits until a request is due; empty once stopping or when none is
// pending, and then the thread is no longer running.
std::optional<Reconnector::Pending> Reconnector::next_due()
{
    std::unique_lock<std::mutex> hold(mutex);
    for (;;) {
        if (stopping || !pending) {
            running = false;
            return std::nullopt;
        }
        if (Clock::now() >= pending->due)
            return pending;
        wake.wait_until(hold, pending->due);
    }
}

void Reconnector::run()
{
    // Tango's monitor identifies its owner by omniORB thread.
    omni_thread::create_dummy();
    while (const std::optional<Pending> due = next_due())
        attempt(*due);
    // omniORB's own bookkeeping: a retry() that joins this thread meanwhile
    // waits for nothing of the device's.
    omni_thread::release_dummy();
}

// Waits for the device's monitor for as long as it takes (it times out while
// a request holds it for long); null once stopping.
std::unique_ptr<ReconnectionTarget::Hold> Reconnector::hold_device()
{
    while (!is_stopping()) {
        try {
            return target.hold_for_reconnection();
        } catch (Tango::DevFailed &) {
        }
    }
    return nullptr;
}

// The next attempt waits twice as long as the last one did, up to
// the longest delay; returns that wait.
std::chrono::milliseconds Reconnector::schedule_next(std::uint64_t run, std::chrono::milliseconds last_delay)
{
    const std::chrono::milliseconds next = std::min(last_delay * 2, delays.longest);
    std::lock_guard<std::mutex> hold(mutex);
    if (pending && pending->request.run == run) {
        pending->due = Clock::now() + next;
        pending->delay = next;
    }
    return next;
}

// As schedule_next, for a request that was dropped before its outcome was
// handed over; a request made since (by an Init, or by the device itself)
// stands instead.
std::chrono::milliseconds Reconnector::retry_later(const ConnectionRequest &request,
                                                   std::chrono::milliseconds last_delay)
{
    const std::chrono::milliseconds next = std::min(last_delay * 2, delays.longest);
    {
        std::lock_guard<std::mutex> hold(mutex);
        if (!pending && !stopping)
            pending = Pending{request, Clock::now() + next, next};
    }
    wake.notify_all();
    return next;
}

void Reconnector::drop(std::uint64_t run)
{
    std::lock_guard<std::mutex> hold(mutex);
    if (pending && pending->request.run == run)
        pending.reset();
}

void Reconnector::attempt(const Pending &due)
{
    const ConnectionRequest &request = due.request;
    RemoteConnection read;
    RemoteConnection write;
    std::string trying;
    try {
        if (!request.read_name.empty()) {
            trying = request.read_name;
            read = connect(trying, request.timeout_ms, RemoteUse::reading);
        }
        if (!request.write_name.empty()) {
            trying = request.write_name;
            write = connect(trying, request.timeout_ms, RemoteUse::writing);
        }
    } catch (Tango::DevFailed &failure) {
        // A remote that cannot be reached, or that came back without the
        // attribute or with it read-only, is worth another attempt; any
        // other refusal is the configuration's and needs an Init.
        const bool again = worth_connecting_again(failure);
        std::chrono::milliseconds next{0};
        if (again)
            next = schedule_next(request.run, due.delay);
        else
            drop(request.run);
        const auto hold = hold_device();
        if (hold != nullptr)
            target.reconnection_failed(request.run, trying, failure, next.count(), again);
        return;
    } catch (std::bad_alloc &) {
        (void)schedule_next(request.run, due.delay);
        return;
    }
    // Dropped before the device has the connection: what it does with it
    // may ask for another request of the same run, which must stand.
    drop(request.run);
    const auto hold = hold_device();
    if (hold == nullptr)
        return;
    const std::optional<UnusableConnection> unusable =
        target.reconnected(request.run, std::move(read), std::move(write));
    if (!unusable)
        return;
    // This thread is the one that runs the request, so it is still running.
    const std::chrono::milliseconds next = retry_later(request, due.delay);
    target.reconnection_failed(request.run, unusable->attribute_name, unusable->failure, next.count(), true);
}

}  // namespace Mensurex_ns
