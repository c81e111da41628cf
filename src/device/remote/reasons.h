// The reasons of the errors that the device gives, named once, as Tango
// names its own (API_*): the device compares them, and clients may; and the
// texts of the library's own failures that the device compares.
#pragma once

#include <string>

namespace Mensurex_ns {

// The remote attribute is not a scalar.
constexpr char MENSUREX_NOT_A_SCALAR[] = "MENSUREX_NOT_A_SCALAR";
// The remote attribute's data type is not one the device converts.
constexpr char MENSUREX_UNSUPPORTED_TYPE[] = "MENSUREX_UNSUPPORTED_TYPE";
// The remote reading holds no value (quality ATTR_INVALID).
constexpr char MENSUREX_NO_VALUE[] = "MENSUREX_NO_VALUE";
// A written value does not fit the remote's data type.
constexpr char MENSUREX_OUT_OF_RANGE[] = "MENSUREX_OUT_OF_RANGE";
// A written value, or what the write expression made of it, is no number.
constexpr char MENSUREX_INVALID_VALUE[] = "MENSUREX_INVALID_VALUE";
// The remote did not answer within Remote_timeout.
constexpr char MENSUREX_REMOTE_TIMEOUT[] = "MENSUREX_REMOTE_TIMEOUT";
// The direction asked for is out of service: the device is in FAULT.
constexpr char MENSUREX_DEVICE_FAULT[] = "MENSUREX_DEVICE_FAULT";
// The device has no remote attribute to write (AttributeName_write empty).
constexpr char MENSUREX_NOT_WRITABLE[] = "MENSUREX_NOT_WRITABLE";
// A write went out and no reply came (a connection lost under it): the
// remote may still apply it.
constexpr char MENSUREX_WRITE_UNCONFIRMED[] = "MENSUREX_WRITE_UNCONFIRMED";
// A write could not be sent: no connection to the remote could be made.
constexpr char MENSUREX_WRITE_NOT_SENT[] = "MENSUREX_WRITE_NOT_SENT";
// The remote refused a write; its own errors follow.
constexpr char MENSUREX_WRITE_REFUSED[] = "MENSUREX_WRITE_REFUSED";

// The remote device answers but does not serve the attribute (any more).
constexpr char MENSUREX_ATTRIBUTE_MISSING[] = "MENSUREX_ATTRIBUTE_MISSING";
// The attribute the device writes is not writable on the remote.
constexpr char MENSUREX_REMOTE_READ_ONLY[] = "MENSUREX_REMOTE_READ_ONLY";

// Initialisation (in the status, not in a reply to a read or write):
// the Tango database did not answer within Remote_timeout,
constexpr char MENSUREX_DATABASE_UNREACHABLE[] = "MENSUREX_DATABASE_UNREACHABLE";
// a property value is one that the database cannot give whole (a NUL),
constexpr char MENSUREX_PROPERTY_CUT[] = "MENSUREX_PROPERTY_CUT";
// a chain of remotes served by this server leads back to the device,
constexpr char MENSUREX_REMOTE_LOOP[] = "MENSUREX_REMOTE_LOOP";
// a remote is served by this server itself.
constexpr char MENSUREX_REMOTE_LOCAL[] = "MENSUREX_REMOTE_LOCAL";

// The library's reason for a call to a device that timed out (libtango has
// no constant for it), and omniORB's minor code text for one that timed out
// below the library.
constexpr char TANGO_DEVICE_TIMED_OUT[] = "API_DeviceTimedOut";
constexpr char OMNIORB_CALL_TIMED_OUT[] = "TRANSIENT_CallTimedout";

// A command that timed out (libtango's own bound, e.g. of the remote's admin
// device at a subscription), the database out of reach, and an event
// channel that did not answer in time.
constexpr char TANGO_COMMAND_TIMED_OUT[] = "API_CommandTimedOut";
constexpr char TANGO_DATABASE_UNREACHABLE[] = "API_CantConnectToDatabase";
constexpr char TANGO_EVENT_TIMEOUT[] = "API_EventTimeout";

// Whether a Tango::WrongNameSyntax that the library threw while it built a
// proxy is about the name's syntax: it throws the same type, with its own
// reasons, for an attribute that the remote device does not have.
inline bool is_name_syntax_reason(const std::string &reason)
{
    return reason.find("Syntax") != std::string::npos;
}

// The library's reasons that tell how far a failed call went, where libtango
// has no constant for them.
constexpr char TANGO_SERVER_NOT_RUNNING[] = "API_ServerNotRunning";
constexpr char TANGO_CORBA_EXCEPTION[] = "API_CorbaException";
constexpr char TANGO_COMMUNICATION_FAILED[] = "API_CommunicationFailed";
constexpr char TANGO_UNSUPPORTED_ATTRIBUTE[] = "API_UnsupportedAttribute";

// omniORB's names of its failures (minor code texts), which the library
// quotes in its descriptions: a connection closed or reset during a call,
// or a reply awaited, once the request may have gone out ...
constexpr char OMNIORB_COMM_FAILURE[] = "COMM_FAILURE";
constexpr char OMNIORB_CONNECTION_CLOSED[] = "TRANSIENT_ConnectionClosed";
// ... and failures before anything was sent (a connection refused, or a
// host that cannot be reached), or to an object the remote's server does
// not have.
constexpr char OMNIORB_CONNECT_FAILED[] = "TRANSIENT_ConnectFailed";
constexpr char OMNIORB_NO_USABLE_PROFILE[] = "TRANSIENT_NoUsableProfile";
constexpr char OMNIORB_FAILED_ON_FORWARDED[] = "TRANSIENT_FailedOnForwarded";
constexpr char OMNIORB_OBJECT_NOT_EXIST[] = "OBJECT_NOT_EXIST";

}  // namespace Mensurex_ns
