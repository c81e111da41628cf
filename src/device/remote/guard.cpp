#include "device/remote/guard.h"

#include <sstream>

#include "device/threads/process_threads.h"
#include "device/remote/error_stack.h"
#include "device/remote/failure_kind.h"
#include "device/remote/failure_text.h"
#include "device/remote/reasons.h"
#include "common/shown_text.h"

namespace Mensurex_ns {

namespace {

// A call that took this much of its bound, or more, ran into it.
constexpr long TIMED_OUT_SHARE_PERCENT = 90;

// "120 ms ago", or "just now" for what happened within the millisecond.
std::string ago_text(long milliseconds)
{
    return milliseconds <= 0 ? std::string("just now") : std::to_string(milliseconds) + " ms ago";
}

// What happened, as the refusals of the back-off that follows say it.
std::string event_of(Breakdown breakdown, long timeout_ms)
{
    switch (breakdown) {
    case Breakdown::silent: return "did not answer within " + std::to_string(timeout_ms) + " ms";
    case Breakdown::refused: return "refused a connection";
    case Breakdown::lost: return "lost its connection";
    case Breakdown::other: break;
    }
    return "has not answered and failed a request";
}

long milliseconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

RemoteGuard::RemoteGuard(std::string attribute_name, long timeout_ms, std::shared_ptr<Silence> shared)
    : attribute(std::move(attribute_name)), timeout(timeout_ms), state(std::move(shared))
{
}

std::uint64_t RemoteGuard::connection_breaks() const
{
    std::lock_guard<std::mutex> lock(state->mutex);
    return state->breaks;
}

void RemoteGuard::answered()
{
    std::lock_guard<std::mutex> lock(state->mutex);
    note_answer();
}

void RemoteGuard::note_answer()
{
    state->silent = false;
    state->backing_off = false;
    if (state->failing) {
        ++state->returns.count;
        state->returns.last = state->absence;
    }
    state->failing = false;
}

void RemoteGuard::note_failure(Clock::time_point call_started, bool refused_at_once)
{
    if (!state->failing)
        state->absence = RemoteAbsence{false, call_started};
    state->absence.refused = state->absence.refused || refused_at_once;
    state->failing = true;
}

bool RemoteGuard::silent() const
{
    std::lock_guard<std::mutex> lock(state->mutex);
    return state->silent;
}

RemoteReturns RemoteGuard::returns() const
{
    std::lock_guard<std::mutex> lock(state->mutex);
    return state->returns;
}

bool RemoteGuard::answering()
{
    std::lock_guard<std::mutex> lock(state->mutex);
    return !state->failing;
}

bool RemoteGuard::cut_short(const Tango::DevFailed &failure, Clock::time_point started) const
{
    return milliseconds_since(started) * 100 < library_call_timeout(timeout) * TIMED_OUT_SHARE_PERCENT &&
           breakdown_of(failure) == Breakdown::silent;
}

void RemoteGuard::call_handed_over(HandedCall &handed)
{
    std::lock_guard<std::mutex> lock(state->mutex);
    ++state->calls_running;
    handed.since = Clock::now();
}

void RemoteGuard::call_returned(bool answered_it, HandedCall &handed)
{
    std::lock_guard<std::mutex> lock(state->mutex);
    --state->calls_running;
    handed.returned = true;
    if (handed.left)
        --state->calls_left_running;
    if (answered_it)
        note_answer();
    else
        note_failure(handed.since, false);
}

// Under the state's mutex: the remote is silent from now on, if it was
// not already, and the back-off starts after `event`. Returns how long the
// remote has been silent.
long RemoteGuard::start_back_off(std::string event)
{
    const auto now = Clock::now();
    state->last_event = std::move(event);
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

void RemoteGuard::report_call_left_running(const std::string &request, const std::string &consequence,
                                           HandedCall &handed)
{
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        if (!handed.returned) {
            handed.left = true;
            ++state->calls_left_running;
            state->left_running_since = handed.since;
        }
        (void)start_back_off(event_of(Breakdown::silent, timeout));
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
        call_running = state->calls_left_running > 0;
        if (call_running)
            ago = milliseconds_since(state->left_running_since);
    }
    if (call_running) {
        std::ostringstream description;
        description << "The remote attribute " << attribute << " has not answered a request sent " << ago_text(ago)
                    << " (limit " << timeout << " ms); it is asked again once that request has ended"
                    << consequence;
        Tango::Except::throw_exception(MENSUREX_REMOTE_TIMEOUT, description.str(), "Mensurex::RemoteGuard");
    }
    std::string event;
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        if (!state->backing_off)
            return;
        ago = milliseconds_since(state->last_timeout);
        if (ago >= REMOTE_BACKOFF_MS) {
            state->backing_off = false;
            return;
        }
        event = state->last_event;
    }
    std::ostringstream description;
    description << "The remote attribute " << attribute << " " << event << " " << ago_text(ago)
                << "; it is asked again once " << REMOTE_BACKOFF_MS << " ms have passed" << consequence;
    Tango::Except::throw_exception(MENSUREX_REMOTE_TIMEOUT, description.str(), "Mensurex::RemoteGuard");
}

// A call that ran into its bound, or whose connection attempt did (a host
// that drops packets refuses nothing: its connection attempt times out),
// met a silent remote, whatever the library made of it.
void RemoteGuard::report_if_silent(const Tango::DevFailed &failure, Clock::time_point started,
                                   const std::string &request, const std::string &consequence,
                                   const std::string &refused_consequence)
{
    const long waited = milliseconds_since(started);
    const bool ran_into_bound = waited * 100 >= library_call_timeout(timeout) * TIMED_OUT_SHARE_PERCENT;
    const Breakdown breakdown = ran_into_bound ? Breakdown::silent : breakdown_of(failure);
    long silent_for = 0;
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        // A remote that only took too long is the one it was; one whose
        // connection failed may have restarted.
        if (breakdown != Breakdown::silent && connection_broken(failure))
            ++state->breaks;
        note_failure(started, !ran_into_bound && refused_at_once(failure, waited));
        if (breakdown != Breakdown::silent && !state->silent)
            return;
        silent_for = start_back_off(event_of(breakdown, timeout));
    }
    throw Tango::DevFailed(errors_with_ours_first(
        MENSUREX_REMOTE_TIMEOUT,
        failure_description(failure, breakdown, waited, silent_for, request,
                            breakdown != Breakdown::silent && never_reached_remote(failure) ? refused_consequence
                                                                                           : consequence),
        "Mensurex::RemoteGuard", failure.errors));
}

std::string RemoteGuard::failure_description(const Tango::DevFailed &failure, Breakdown breakdown, long waited_ms,
                                             long silent_for_ms, const std::string &request,
                                             const std::string &consequence) const
{
    std::ostringstream description;
    description << "The remote attribute " << attribute;
    switch (breakdown) {
    case Breakdown::silent:
        if (waited_ms * 100 >= library_call_timeout(timeout) * TIMED_OUT_SHARE_PERCENT)
            return timeout_description(request, consequence);
        description << " did not answer " << request << ": its call timed out after " << waited_ms << " ms (limit "
                    << timeout << " ms)" << consequence;
        return description.str();
    case Breakdown::refused:
        description << " refused the connection of " << request << " after " << waited_ms
                    << " ms: nothing listens at its address, or its host cannot be reached";
        break;
    case Breakdown::lost:
        description << " lost the connection of " << request << " after " << waited_ms
                    << " ms: it was closed or reset during the call";
        break;
    case Breakdown::other:
        description << " has not answered for " << silent_for_ms << " ms (limit " << timeout << " ms); " << request
                    << " failed after " << waited_ms << " ms";
        break;
    }
    description << " (" << failure_summary(failure) << ")" << consequence;
    return description.str();
}

void RemoteGuard::pass_on(const Tango::DevFailed &failure)
{
    throw Tango::DevFailed(shown_errors(failure.errors));
}

}  // namespace Mensurex_ns
