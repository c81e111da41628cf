#include "device/remote/link.h"

#include <optional>

#include "device/remote/call_bounds.h"
#include "device/remote/error_stack.h"
#include "device/remote/failure_kind.h"
#include "device/remote/reasons.h"
#include "device/remote/start_remotes.h"
#include "common/shown_text.h"

namespace Mensurex_ns {

std::string device_of_attribute(const std::string &attribute_name)
{
    std::string base = attribute_name;
    std::string options;
    const auto hash = base.find('#');
    if (hash != std::string::npos) {
        options = base.substr(hash);
        base.erase(hash);
    }
    const auto slash = base.rfind('/');
    if (slash == std::string::npos || slash == 0)
        return std::string();
    return base.substr(0, slash) + options;
}

namespace {

// The attribute part of `attribute_name`, without the device and options.
std::string attribute_of(const std::string &attribute_name)
{
    const std::string base = attribute_name.substr(0, attribute_name.find('#'));
    return base.substr(base.rfind('/') + 1);
}

// A device proxy that tells whether the attribute's device `device` answers
// (a copy of the one that answered earlier in the start for the same
// `timeout_ms`, if any), or null when the name gives no device to ask: an
// alias, or a malformed name, which the AttributeProxy constructor then
// rejects in its own terms. Any other refusal (no database, a device the
// database does not define) is the answer already and propagates.
std::unique_ptr<Tango::DeviceProxy> make_probe(const std::string &device, long timeout_ms)
{
    if (device.empty())
        return nullptr;
    if (std::unique_ptr<Tango::DeviceProxy> copy = copy_of_start_remote(device, timeout_ms))
        return copy;
    try {
        return std::make_unique<Tango::DeviceProxy>(device.c_str());
    } catch (Tango::WrongNameSyntax &) {
        return nullptr;
    }
}

// Asks the device for a sign of life. However the attempt fails (refused
// connection, time-out, or the library's refusal to retry a failed
// connection within a second), the device is unreachable: reported as the
// Tango::ConnectionFailed it amounts to.
void require_answer(Tango::DeviceProxy &probe)
{
    try {
        probe.ping();
    } catch (Tango::ConnectionFailed &) {
        throw;
    } catch (Tango::DevFailed &e) {
        throw Tango::ConnectionFailed(e.errors);
    }
}

// The failure of a question about the attribute `attribute_name`, in the
// terms of connect_attribute; called inside the handler that caught it.
[[noreturn]] void throw_description_failure(const std::string &attribute_name, Tango::DevFailed &failure)
{
    if (attribute_missing(failure))
        throw missing_attribute_failure(attribute_name, failure);
    if (connection_broken(failure))
        throw Tango::ConnectionFailed(failure.errors);
    throw;
}

// libtango 9.3.4 builds an AttributeProxy on an unreachable "#dbase=no"
// device without throwing, but leaves it holding an internal DeviceProxy
// that it has already deleted: state() and the proxy's destructor then
// crash. Such a proxy must never exist, so the device is asked first, with
// a DeviceProxy of our own that fails cleanly, and the proxy is built only
// when the device answered.
//
// With a probe, `learnt` is what the attribute is, asked through the probe
// before the proxy is made from the probe's copy: a proxy made so on an
// attribute the device lacks crashed the server (libtango 9.3.4).
std::unique_ptr<Tango::AttributeProxy> connect_proxy(const std::string &attribute_name, long timeout_ms,
                                                     std::optional<RemoteDescription> &learnt)
{
    const std::string device = device_of_attribute(attribute_name);
    std::unique_ptr<Tango::DeviceProxy> probe = make_probe(device, timeout_ms);
    if (probe) {
        bound_remote_calls(*probe, timeout_ms);
        try {
            require_answer(*probe);
        } catch (Tango::DevFailed &) {
            forget_start_remote(device);
            throw;
        }
        try {
            learnt = describe_remote(*probe, attribute_of(attribute_name));
        } catch (Tango::DevFailed &e) {
            throw_description_failure(attribute_name, e);
        }
    }

    std::unique_ptr<Tango::AttributeProxy> proxy;
    try {
        // Made from the probe's copy, the proxy asks the database nothing:
        // by its name, it would ask for the device's address once more.
        proxy = probe ? std::make_unique<Tango::AttributeProxy>(probe.get(), attribute_of(attribute_name).c_str())
                      : std::make_unique<Tango::AttributeProxy>(attribute_name.c_str());
    } catch (Tango::DevFailed &e) {
        if (attribute_missing(e))
            throw missing_attribute_failure(attribute_name, e);
        throw;
    }

    if (probe) {
        try {
            require_answer(*probe);
        } catch (Tango::DevFailed &) {
            // The device went away while the proxy was being built, so the
            // proxy may be one of the broken ones whose destructor crashes.
            // It is parked, deliberately leaked: a few bytes lost in a rare
            // race are better than a server that dies on delete.
            (void)proxy.release();
            forget_start_remote(device);
            throw;
        }
        remember_start_remote(device, timeout_ms, *probe);
    }
    return proxy;
}

}  // namespace

// The configuration is asked once the proxy is known good: its answer is
// what a write converts to until the remote may have changed.
RemoteConnection connect_attribute(const std::string &attribute_name, long timeout_ms)
{
    RemoteConnection connection;
    std::optional<RemoteDescription> learnt;
    connection.proxy = connect_proxy(attribute_name, timeout_ms, learnt);
    bound_remote_calls(*connection.proxy, timeout_ms);
    if (learnt) {
        connection.description = *learnt;
        return connection;
    }
    try {
        connection.description = describe_remote(*connection.proxy);
    } catch (Tango::DevFailed &e) {
        throw_description_failure(attribute_name, e);
    }
    return connection;
}

void require_usable(const RemoteDescription &description, const std::string &attribute_name, RemoteUse use)
{
    if (use == RemoteUse::writing && !accepts_writes(description))
        Tango::Except::throw_exception(MENSUREX_REMOTE_READ_ONLY,
                                       "The remote attribute " + shown_text(attribute_name) + " is not writable (" +
                                           write_type_name(description.writable) +
                                           "): Value is written through it",
                                       "Mensurex::connect_attribute");
}

Tango::DevFailed missing_attribute_failure(const std::string &attribute_name, const Tango::DevFailed &failure)
{
    return Tango::DevFailed(errors_with_ours_first(
        MENSUREX_ATTRIBUTE_MISSING,
        "The device of the remote attribute " + shown_text(attribute_name) +
            " answers, but has no attribute of that name",
        "Mensurex::connect_attribute", failure.errors));
}

bool worth_connecting_again(const Tango::DevFailed &failure)
{
    if (dynamic_cast<const Tango::ConnectionFailed *>(&failure) != nullptr)
        return true;
    const std::string reason = failure.errors.length() > 0 ? failure.errors[0].reason.in() : "";
    return reason == MENSUREX_ATTRIBUTE_MISSING || reason == MENSUREX_REMOTE_READ_ONLY;
}

}  // namespace Mensurex_ns
