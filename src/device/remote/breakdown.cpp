#include "device/remote/breakdown.h"

#include "device/remote/reasons.h"
#include "device/remote/timeout_property.h"

namespace Mensurex_ns {

namespace {

bool mentions(const Tango::DevFailed &failure, const char *text)
{
    for (CORBA::ULong i = 0; i < failure.errors.length(); ++i)
        if (std::string(failure.errors[i].desc.in()).find(text) != std::string::npos)
            return true;
    return false;
}

bool has_reason(const Tango::DevFailed &failure, const char *reason)
{
    for (CORBA::ULong i = 0; i < failure.errors.length(); ++i)
        if (std::string(failure.errors[i].reason.in()) == reason)
            return true;
    return false;
}

}  // namespace

Breakdown breakdown_of(const Tango::DevFailed &failure)
{
    if (has_reason(failure, TANGO_DEVICE_TIMED_OUT) || mentions(failure, OMNIORB_CALL_TIMED_OUT))
        return Breakdown::silent;
    if (mentions(failure, OMNIORB_CONNECT_FAILED))
        return Breakdown::refused;
    if (mentions(failure, OMNIORB_COMM_FAILURE) || mentions(failure, OMNIORB_CONNECTION_CLOSED))
        return Breakdown::lost;
    return Breakdown::other;
}

bool refused_at_once(const Tango::DevFailed &failure, long waited_ms)
{
    // Within 90 % of the attempt's bound, as a call's time-out is judged.
    return breakdown_of(failure) == Breakdown::refused && waited_ms * 10 < LIBRARY_CALL_BOUND_MS * 9;
}

}  // namespace Mensurex_ns
