#include "device/remote/guard.h"

#include <sstream>

#include "device/threads/process_threads.h"
#include "device/remote/error_stack.h"
#include "device/remote/failure_kind.h"
#include "device/remote/reasons.h"
#include "common/shown_text.h"

namespace Mensurex_ns {

namespace {

// A call that took this much of its bound, or more, ran into it.
constexpr long TIMED_OUT_SHARE_PERCENT = 90;

bool mentions_timeout(const Tango::DevFailed &failure)
{
    for (CORBA::ULong i = 0; i < failure.errors.length(); ++i) {
        const std::string reason = failure.errors[i].reason.in();
        const std::string description = failure.errors[i].desc.in();
        if (reason == TANGO_DEVICE_TIMED_OUT || description.find(OMNIORB_CALL_TIMED_OUT) != std::string::npos)
            return true;
    }
    return false;
}

}  // namespace

RemoteGuard::RemoteGuard(std::string attribute_name, long timeout_ms, std::shared_ptr<Silence> shared)
    : attribute(std::move(attribute_name)), timeout(timeout_ms), state(std::move(shared))
{
}

// A remote that did not answer shows as the library's timeout, or, when
// the library failed to reconnect (a connection attempt to a host that
// drops packets), as any failure that took the whole time a call may take.
bool RemoteGuard::is_timeout(const Tango::DevFailed &failure, Clock::time_point started) const
{
    if (mentions_timeout(failure))
        return true;
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
    return waited * 100 >= library_call_timeout(timeout) * TIMED_OUT_SHARE_PERCENT;
}

// omniORB's bound of a call that must open a new connection (the old one
// was closed when a call timed out) is one process-wide setting, which
// replaces the call's own timeout and which the library raises for a while
// when it (re)connects to a database: it was found at 20 s while a request
// waited for a host that had been cut off. It is set back to the library's
// own value before every remote call: the same for every device, so that
// no device's property changes another's bound.
void RemoteGuard::bound_connections()
{
    omniORB::setClientConnectTimeout(static_cast<CORBA::ULong>(LIBRARY_CALL_BOUND_MS));
}

std::uint64_t RemoteGuard::connection_breaks() const
{
    std::lock_guard<std::mutex> lock(state->mutex);
    return state->breaks;
}

void RemoteGuard::answered()
{
    std::lock_guard<std::mutex> lock(state->mutex);
    state->silent = false;
    state->backing_off = false;
    if (state->failing)
        ++state->returns;
    state->failing = false;
}

bool RemoteGuard::silent() const
{
    std::lock_guard<std::mutex> lock(state->mutex);
    return state->silent;
}

std::uint64_t RemoteGuard::returns() const
{
    std::lock_guard<std::mutex> lock(state->mutex);
    return state->returns;
}

bool RemoteGuard::answering()
{
    std::lock_guard<std::mutex> lock(state->mutex);
    return !state->failing;
}

void RemoteGuard::call_handed_over()
{
    std::lock_guard<std::mutex> lock(state->mutex);
    ++state->calls_running;
    state->last_handed_over = Clock::now();
}

void RemoteGuard::call_returned(bool answered_it)
{
    std::lock_guard<std::mutex> lock(state->mutex);
    --state->calls_running;
    if (answered_it) {
        state->silent = false;
        state->backing_off = false;
        if (state->failing)
            ++state->returns;
    }
    state->failing = !answered_it;
}

// Under the state's mutex: the remote is silent from now on, if it was
// not already, and the back-off starts. Returns how long it has been.
long RemoteGuard::start_back_off()
{
    const auto now = Clock::now();
    if (!state->silent)
        state->silent_since = now;
    state->silent = true;
    state->backing_off = true;
    state->last_timeout = now;
    return std::chrono::duration_cast<std::chrono::milliseconds>(now - state->silent_since).count();
}

std::string RemoteGuard::timeout_description(const std::string &request, const std::string &consequence) const
{
    std::ostringstream description;
    description << "The remote attribute " << attribute << " did not answer " << request << " within " << timeout
                << " ms" << consequence;
    return description.str();
}

void RemoteGuard::report_call_left_running(const std::string &request, const std::string &consequence)
{
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        (void)start_back_off();
    }
    Tango::Except::throw_exception(MENSUREX_REMOTE_TIMEOUT, timeout_description(request, consequence),
                                   "Mensurex::RemoteGuard");
}

// A request that its predecessor's call is still waiting for would wait
// behind it in the library: it is refused until that call has ended.
void RemoteGuard::refuse_while_backing_off(const std::string &consequence)
{
    long ago = 0;
    bool call_running = false;
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        call_running = state->calls_running > 0;
        if (call_running)
            ago = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - state->last_handed_over).count();
    }
    if (call_running) {
        std::ostringstream description;
        description << "The remote attribute " << attribute << " has not answered a request sent " << ago
                    << " ms ago (limit " << timeout << " ms); it is asked again once that request has ended"
                    << consequence;
        Tango::Except::throw_exception(MENSUREX_REMOTE_TIMEOUT, description.str(), "Mensurex::RemoteGuard");
    }
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        if (!state->backing_off)
            return;
        ago = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - state->last_timeout).count();
        if (ago >= REMOTE_BACKOFF_MS) {
            state->backing_off = false;
            return;
        }
    }
    std::ostringstream description;
    description << "The remote attribute " << attribute << " did not answer within " << timeout << " ms " << ago
                << " ms ago; it is asked again once " << REMOTE_BACKOFF_MS << " ms have passed" << consequence;
    Tango::Except::throw_exception(MENSUREX_REMOTE_TIMEOUT, description.str(), "Mensurex::RemoteGuard");
}

void RemoteGuard::report_if_silent(const Tango::DevFailed &failure, Clock::time_point started,
                                   const std::string &request, const std::string &consequence,
                                   const std::string &refused_consequence)
{
    const bool timed_out = is_timeout(failure, started);
    long silent_for = 0;
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        // A remote that only took too long is the one it was; one whose
        // connection failed may have restarted.
        if (!timed_out && connection_broken(failure))
            ++state->breaks;
        state->failing = true;
        if (!timed_out && !state->silent)
            return;
        silent_for = start_back_off();
    }
    std::ostringstream description;
    if (timed_out) {
        description << timeout_description(request, consequence);
    } else {
        description << "The remote attribute " << attribute << " has not answered in time for " << silent_for
                    << " ms (limit " << timeout << " ms); " << request << " failed: "
                    << (failure.errors.length() > 0 ? failure.errors[0].desc.in() : "no detail")
                    << (never_reached_remote(failure) ? refused_consequence : consequence);
    }
    throw Tango::DevFailed(
        errors_with_ours_first(MENSUREX_REMOTE_TIMEOUT, description.str(), "Mensurex::RemoteGuard", failure.errors));
}

}  // namespace Mensurex_ns
