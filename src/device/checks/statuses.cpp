#include "device/checks/statuses.h"

#include "device/remote/reasons.h"

namespace Mensurex_ns {

std::string initialization_error(const std::string &caught)
{
    return "Initialization error [" + caught + "]";
}

std::string proxy_refused(const std::string &reason, const std::string &description)
{
    return initialization_error(reason + " caught while initializing DeviceProxy: " + description);
}

std::string properties_unreadable(const std::string &reason, const std::string &description)
{
    return initialization_error(reason + " caught while reading the device properties from the Tango database: " +
                                description);
}

std::string remote_loop_status(const std::string &remote, const std::string &chain)
{
    return initialization_error(std::string(MENSUREX_REMOTE_LOOP) + ": the remote attribute " + remote +
                                " leads back to this device: " + chain);
}

std::string local_remote_status(const std::string &remote, const std::string &served_by)
{
    return initialization_error(std::string(MENSUREX_REMOTE_LOCAL) + ": the remote attribute " + remote +
                                " is served by this server (" + served_by +
                                "): a call to it runs on the caller's thread, which no Remote_timeout bounds; "
                                "serve it from another server");
}

std::string retry_note(long next_attempt_ms)
{
    constexpr long MS_PER_S = 1000;
    // Rounded up: the device never says it tries sooner than it does.
    return "; connecting again in " + std::to_string((next_attempt_ms + MS_PER_S - 1) / MS_PER_S) + " s";
}

std::string retried_status(const std::string &caught, const std::string &attribute, const std::string &why,
                           long next_attempt_ms)
{
    return initialization_error(caught) + " for " + attribute + ": " + why + retry_note(next_attempt_ms);
}

std::string state_status(const char *state_name)
{
    return std::string("The device is in ") + state_name + " state.";
}

std::string kept_property_notice(const std::string &name, const std::string &value)
{
    return name + " was removed from the database: the device keeps its value of the last initialisation, \"" +
           value + "\"; set " + name + " empty to clear it.";
}

}  // namespace Mensurex_ns
