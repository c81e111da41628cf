#include "device/remote/guard.h"

#include <cctype>
#include <cstdlib>
#include <sstream>

#include "device/threads/process_threads.h"
#include "device/remote/reasons.h"
#include "common/shown_text.h"

namespace Mensurex_ns {

namespace {

std::string trimmed(const std::string &text)
{
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return std::string();
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// Measured with libtango 9.3.4 against a device that stopped answering
// (SIGSTOP): on an idle machine the first request after the device stopped
// costs two of the proxy's call timeouts (the request, then a second
// exchange on the same connection), and every later one costs one
// connection attempt, which omniORB bounds by its process-wide call
// timeout, not by the proxy's. On a loaded machine (other test suites
// running beside), requests at the start of an outage still reached their
// clients' 3-s timeout when each call had half of the default 2 s; with a
// third, none did. Each library call therefore gets a third of the
// device's remote timeout.
long library_call_timeout(long milliseconds)
{
    return milliseconds / 3;
}

bool mentions_timeout(const Tango::DevFailed &failure)
{
    for (CORBA::ULong i = 0; i < failure.errors.length(); ++i) {
        const std::string reason = failure.errors[i].reason.in();
        const std::string description = failure.errors[i].desc.in();
        if (reason == "API_DeviceTimedOut" || description.find("TRANSIENT_CallTimedout") != std::string::npos)
            return true;
    }
    return false;
}

}  // namespace

bool parse_remote_timeout(const std::string &text, long &milliseconds, std::string &problem)
{
    const std::string value = trimmed(text);
    if (value.empty()) {
        milliseconds = DEFAULT_REMOTE_TIMEOUT_MS;
        return true;
    }
    bool digits_only = value.size() <= 18;
    for (char c : value)
        digits_only = digits_only && std::isdigit(static_cast<unsigned char>(c));
    const long parsed = digits_only ? std::strtol(value.c_str(), nullptr, 10) : 0;
    if (digits_only && parsed >= MIN_REMOTE_TIMEOUT_MS && parsed <= MAX_REMOTE_TIMEOUT_MS) {
        milliseconds = parsed;
        return true;
    }
    std::ostringstream status;
    status << "Remote_timeout " << shown_text(text)
           << " is not valid: give the milliseconds that one remote call may take, a whole number from "
           << MIN_REMOTE_TIMEOUT_MS << " to " << MAX_REMOTE_TIMEOUT_MS;
    problem = status.str();
    return false;
}

void bound_remote_calls(Tango::Connection &proxy, long milliseconds)
{
    const long per_call = library_call_timeout(milliseconds);
    proxy.set_timeout_millis(static_cast<int>(per_call));
    // A timed-out write may still be applied by the remote: sending it
    // again after a reconnection could apply it twice.
    proxy.set_transparency_reconnection(false);
}

void bound_remote_calls(Tango::AttributeProxy &proxy, long milliseconds)
{
    bound_remote_calls(*proxy.get_device_proxy(), milliseconds);
}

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
    return waited * 10 >= library_call_timeout(timeout) * 9;
}

// omniORB's call timeout without an object, and its connect timeout, are
// process-wide: whatever one device set there would bound every other
// device's calls, and the library's own calls to the database and access
// control. They are set once, at start-up, to the library's own bound of a
// connection attempt, and no property changes them.
void bound_library_calls()
{
    omniORB::setClientCallTimeout(static_cast<CORBA::ULong>(LIBRARY_CALL_BOUND_MS));
    omniORB::setClientConnectTimeout(static_cast<CORBA::ULong>(LIBRARY_CALL_BOUND_MS));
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

void RemoteGuard::answered()
{
    std::lock_guard<std::mutex> lock(state->mutex);
    state->silent = false;
    state->backing_off = false;
    state->failing = false;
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
                                   const std::string &request, const std::string &consequence)
{
    const bool timed_out = is_timeout(failure, started);
    long silent_for = 0;
    {
        std::lock_guard<std::mutex> lock(state->mutex);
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
                    << (failure.errors.length() > 0 ? failure.errors[0].desc.in() : "no detail") << consequence;
    }
    // Ours first, so that clients see it as the reason; the library's
    // errors follow for whoever wants the details.
    Tango::DevErrorList errors;
    errors.length(failure.errors.length() + 1);
    errors[0].reason = Tango::string_dup(MENSUREX_REMOTE_TIMEOUT);
    errors[0].desc = Tango::string_dup(description.str().c_str());
    errors[0].origin = Tango::string_dup("Mensurex::RemoteGuard");
    errors[0].severity = Tango::ERR;
    for (CORBA::ULong i = 0; i < failure.errors.length(); ++i)
        errors[i + 1] = failure.errors[i];
    throw Tango::DevFailed(errors);
}

}  // namespace Mensurex_ns
