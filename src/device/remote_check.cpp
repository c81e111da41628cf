// What the device knows of its remote attributes, and what it does when one
// came back changed: a remote restarted with another type is converted to
// its new type, one without the attribute, or read-only where the device
// writes, puts the device in FAULT until a connection finds it usable again,
// exactly as an initialisation would.
#include "device/mensurex.h"

#include "common/shown_text.h"
#include "device/remote/failure_kind.h"
#include "device/remote/failure_text.h"
#include "device/remote/link.h"
#include "device/checks/statuses.h"

namespace Mensurex_ns {

std::string Mensurex::retried_connection_status(const std::string &attribute_name, const Tango::DevFailed &failure,
                                                long next_attempt_ms)
{
    if (dynamic_cast<const Tango::ConnectionFailed *>(&failure) != nullptr)
        return retried_status(CONNECTION_FAILED_STATUS, shown_text(attribute_name), failure_summary(failure),
                              next_attempt_ms);
    const FirstError error = first_error(failure);
    return retried_status(error.reason, shown_text(attribute_name), shown_text(error.description), next_attempt_ms);
}

void Mensurex::learn(Direction &direction, const RemoteDescription &now)
{
    if (direction.described_name == direction.attribute_name && direction.description != now)
        WARN_STREAM << "the remote attribute " << shown_text(direction.attribute_name) << " changed: "
                    << description_change(direction.description, now)
                    << "; what is written to it is converted to what it is now" << std::endl;
    direction.description = now;
    direction.described_name = direction.attribute_name;
    direction.relearn = false;
    if (direction.guard)
        direction.learnt_at_breaks = direction.guard->connection_breaks();
}

void Mensurex::retry_connection()
{
    if (!reconnector)
        reconnector = std::make_unique<Reconnector>(*this);
    reconnector->retry({initialisation_run, properties.attribute_read, properties.attribute_write, remote_timeout_ms});
    tell_forwarded_subscribers();
}

// As an initialisation that found the remote so: the forwarding stops (its
// subscribers are told), both directions go out of service, and the
// reconnector takes over.
void Mensurex::lose_remote(const std::string &attribute_name, const Tango::DevFailed &failure)
{
    const std::string status =
        escaped_text(retried_connection_status(attribute_name, failure, Reconnector::first_delay.count()));
    WARN_STREAM << "the remote can no longer serve: " << status << std::endl;
    if (forwards_Value_events())
        value_events_await_forwarding = true;
    stop_forwarding();
    read_direction.release();
    write_direction.release();
    set_status(status);
    set_state(Tango::FAULT);
    initialisation_failed = true;
    retry_connection();
}

bool Mensurex::direction_usable(Direction &direction, const std::string &consequence)
{
    if (!direction.enabled || !direction.description_due())
        return true;
    RemoteDescription now;
    try {
        now = direction.guard->run_repeatable("a request for its configuration", consequence,
                                              [proxy = direction.proxy] { return describe_remote(*proxy); });
    } catch (Tango::DevFailed &e) {
        if (!attribute_missing(e))
            throw;
        lose_remote(direction.attribute_name, missing_attribute_failure(direction.attribute_name, e));
        return false;
    }
    learn(direction, now);
    try {
        require_usable(now, direction.attribute_name,
                       &direction == &write_direction ? RemoteUse::writing : RemoteUse::reading);
    } catch (Tango::DevFailed &e) {
        lose_remote(direction.attribute_name, e);
        return false;
    }
    return true;
}

// Both directions, so that the device answers as an Init would whichever
// request found the change first.
bool Mensurex::remotes_usable(const std::string &consequence)
{
    return direction_usable(read_direction, consequence) && direction_usable(write_direction, consequence);
}

}  // namespace Mensurex_ns
