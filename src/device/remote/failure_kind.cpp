#include "device/remote/failure_kind.h"

#include <initializer_list>
#include <string>

#include "device/remote/reasons.h"

namespace Mensurex_ns {

namespace {

bool any_error(const Tango::DevFailed &failure, std::initializer_list<const char *> texts, bool in_reason)
{
    for (CORBA::ULong i = 0; i < failure.errors.length(); ++i) {
        const std::string field = in_reason ? failure.errors[i].reason.in() : failure.errors[i].desc.in();
        for (const char *text : texts) {
            if (in_reason ? field == text : field.find(text) != std::string::npos)
                return true;
        }
    }
    return false;
}

bool has_reason(const Tango::DevFailed &failure, std::initializer_list<const char *> reasons)
{
    return any_error(failure, reasons, true);
}

bool mentions(const Tango::DevFailed &failure, std::initializer_list<const char *> texts)
{
    return any_error(failure, texts, false);
}

}  // namespace

// omniORB names its failures in the library's descriptions:
// TRANSIENT_ConnectFailed and its kin come before anything is sent; a
// COMM_FAILURE (COMM_FAILURE_WaitingForReply, say) or a connection closed
// under a call comes after the request may have gone out. The library's
// ConnectionFailed is a failure to (re)connect, before any request.
bool never_reached_remote(const Tango::DevFailed &failure)
{
    if (dynamic_cast<const Tango::ConnectionFailed *>(&failure) != nullptr)
        return true;
    if (mentions(failure, {OMNIORB_COMM_FAILURE, OMNIORB_CONNECTION_CLOSED, OMNIORB_CALL_TIMED_OUT}) ||
        has_reason(failure, {TANGO_DEVICE_TIMED_OUT}))
        return false;
    // OBJECT_NOT_EXIST: the remote's server has no such object (it restarted
    // and serves the device under another key), so nothing was dispatched.
    return mentions(failure, {OMNIORB_CONNECT_FAILED, OMNIORB_NO_USABLE_PROFILE, OMNIORB_FAILED_ON_FORWARDED,
                              OMNIORB_OBJECT_NOT_EXIST}) ||
           has_reason(failure, {Tango::API_DeviceNotExported, Tango::API_CantConnectToDevice, TANGO_SERVER_NOT_RUNNING});
}

bool connection_broken(const Tango::DevFailed &failure)
{
    return dynamic_cast<const Tango::ConnectionFailed *>(&failure) != nullptr ||
           dynamic_cast<const Tango::CommunicationFailed *>(&failure) != nullptr ||
           has_reason(failure, {TANGO_CORBA_EXCEPTION, TANGO_COMMUNICATION_FAILED, TANGO_DEVICE_TIMED_OUT,
                                MENSUREX_REMOTE_TIMEOUT, Tango::API_DeviceNotExported, Tango::API_CantConnectToDevice,
                                TANGO_SERVER_NOT_RUNNING});
}

WriteFate write_fate(const Tango::DevFailed &failure)
{
    if (never_reached_remote(failure))
        return WriteFate::not_sent;
    if (connection_broken(failure))
        return WriteFate::maybe_applied;
    return WriteFate::refused;
}

bool may_pass(const Tango::DevFailed &failure)
{
    return never_reached_remote(failure) || connection_broken(failure) ||
           mentions(failure, {OMNIORB_CALL_TIMED_OUT, OMNIORB_COMM_FAILURE, OMNIORB_CONNECTION_CLOSED}) ||
           has_reason(failure, {TANGO_COMMAND_TIMED_OUT, TANGO_DATABASE_UNREACHABLE, TANGO_EVENT_TIMEOUT});
}

bool attribute_missing(const Tango::DevFailed &failure)
{
    return has_reason(failure, {TANGO_UNSUPPORTED_ATTRIBUTE, Tango::API_AttrNotFound});
}

bool refused_for_attribute(const Tango::DevFailed &failure)
{
    return attribute_missing(failure) ||
           has_reason(failure, {Tango::API_AttrNotWritable, Tango::API_IncompatibleAttrDataType,
                                Tango::API_IncompatibleArgumentType, Tango::API_NotSupportedFeature,
                                Tango::API_AttrWrongDefined});
}

}  // namespace Mensurex_ns
