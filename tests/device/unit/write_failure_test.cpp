// What a client is told of a failed write, for each failure the library
// gives: whether the remote may still apply it, or nothing was written; and
// which failures have the device learn the remote attribute again.
#include "device/remote/write_failure.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device/remote/error_stack.h"
#include "device/remote/failure_kind.h"
#include "device/remote/reasons.h"

namespace {

using Mensurex_ns::errors_with_ours_first;

enum class Kind { plain, connection_failed, communication_failed };

struct Error {
    const char *reason;
    const char *description;
};

// A failure as the library throws it: its errors in order, of the class it
// uses.
Tango::DevFailed library_failure(Kind kind, const std::vector<Error> &errors)
{
    Tango::DevErrorList list;
    list.length(static_cast<CORBA::ULong>(errors.size()));
    for (CORBA::ULong i = 0; i < list.length(); ++i) {
        list[i].reason = Tango::string_dup(errors[i].reason);
        list[i].desc = Tango::string_dup(errors[i].description);
        list[i].origin = Tango::string_dup("library");
        list[i].severity = Tango::ERR;
    }
    switch (kind) {
    case Kind::connection_failed: return Tango::ConnectionFailed(list);
    case Kind::communication_failed: return Tango::CommunicationFailed(list);
    case Kind::plain: break;
    }
    return Tango::DevFailed(list);
}

struct Case {
    const char *what;
    Kind kind;
    std::vector<Error> errors;
    const char *reason;       // of the client's first error
    const char *ending;       // of its description
    bool relearn;             // refused for what the attribute is
};

const char *const MAY_APPLY = ": the remote may still apply it";
const char *const NOT_WRITTEN = ": nothing was written";

const std::vector<Case> CASES = {
    {"a reply lost when the remote died under the call", Kind::communication_failed,
     {{"API_CorbaException", "COMM_FAILURE CORBA system exception: COMM_FAILURE_WaitingForReply"},
      {"API_CommunicationFailed", "Failed to execute write_attribute on device a/b/c"}},
     Mensurex_ns::MENSUREX_WRITE_UNCONFIRMED, MAY_APPLY, false},
    {"a reply lost, whatever the library tried after it", Kind::communication_failed,
     {{"API_CorbaException", "COMM_FAILURE CORBA system exception: COMM_FAILURE_WaitingForReply"},
      {"API_CorbaException", "TRANSIENT CORBA system exception: TRANSIENT_ConnectFailed"}},
     Mensurex_ns::MENSUREX_WRITE_UNCONFIRMED, MAY_APPLY, false},
    {"a connection closed under the call", Kind::communication_failed,
     {{"API_CorbaException", "TRANSIENT CORBA system exception: TRANSIENT_ConnectionClosed"},
      {"API_CommunicationFailed", "Failed to execute write_attribute on device a/b/c"}},
     Mensurex_ns::MENSUREX_WRITE_UNCONFIRMED, MAY_APPLY, false},
    {"the library's time-out", Kind::communication_failed,
     {{"API_CorbaException", "TRANSIENT CORBA system exception: TRANSIENT_CallTimedout"},
      {"API_DeviceTimedOut", "Timeout (666 mS) exceeded on device a/b/c"}},
     Mensurex_ns::MENSUREX_WRITE_UNCONFIRMED, MAY_APPLY, false},
    {"a connection refused", Kind::communication_failed,
     {{"API_CorbaException", "TRANSIENT CORBA system exception: TRANSIENT_ConnectFailed"},
      {"API_CommunicationFailed", "Failed to execute write_attribute on device a/b/c"}},
     Mensurex_ns::MENSUREX_WRITE_NOT_SENT, NOT_WRITTEN, false},
    {"the library's refusal to connect again within a second", Kind::connection_failed,
     {{"API_CantConnectToDevice", "Failed to connect to device a/b/c\nThe connection request was delayed."}},
     Mensurex_ns::MENSUREX_WRITE_NOT_SENT, NOT_WRITTEN, false},
    {"a remote restarted under another object key", Kind::communication_failed,
     {{"API_CorbaException", "OBJECT_NOT_EXIST CORBA system exception: OBJECT_NOT_EXIST_NoMatch"},
      {"API_CommunicationFailed", "Failed to execute write_attribute on device a/b/c"}},
     Mensurex_ns::MENSUREX_WRITE_NOT_SENT, NOT_WRITTEN, false},
    {"a value outside the remote's limits", Kind::plain,
     {{"API_WAttrOutsideLimit", "Set value for attribute x is above the maximum authorized"},
      {"API_AttributeFailed", "Failed to write_attribute on device a/b/c, attribute x"}},
     Mensurex_ns::MENSUREX_WRITE_REFUSED, NOT_WRITTEN, false},
    {"a remote restarted with another type", Kind::plain,
     {{"API_IncompatibleAttrDataType", "Incompatible attribute type, expected type is : Tango::DevVarLongArray"},
      {"API_AttributeFailed", "Failed to write_attribute on device a/b/c, attribute x"}},
     Mensurex_ns::MENSUREX_WRITE_REFUSED, NOT_WRITTEN, true},
    {"a remote restarted read-only", Kind::plain,
     {{"API_AttrNotWritable", "Attribute x is not writable"},
      {"API_AttributeFailed", "Failed to write_attribute on device a/b/c, attribute x"}},
     Mensurex_ns::MENSUREX_WRITE_REFUSED, NOT_WRITTEN, true},
    {"a remote restarted without the attribute", Kind::plain,
     {{"API_AttrNotFound", "x attribute not found"},
      {"API_AttributeFailed", "Failed to write_attribute on device a/b/c, attribute x"}},
     Mensurex_ns::MENSUREX_WRITE_REFUSED, NOT_WRITTEN, true},
    {"the remote's own refusal", Kind::plain, {{"PEER_FAILURE", "the hardware said no"}},
     Mensurex_ns::MENSUREX_WRITE_REFUSED, NOT_WRITTEN, false},
};

bool ends_with(const std::string &text, const std::string &end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

TEST(WriteFailureTest, EveryFailureSaysWhetherTheRemoteMayStillApplyTheWrite)
{
    for (const Case &c : CASES) {
        SCOPED_TRACE(c.what);
        const Tango::DevFailed failure = library_failure(c.kind, c.errors);
        const Tango::DevFailed told = Mensurex_ns::explained_write_failure(failure, "a/b/c/x", "the write of 3");
        ASSERT_EQ(told.errors.length(), c.errors.size() + 1);
        EXPECT_STREQ(told.errors[0].reason.in(), c.reason);
        const std::string description = told.errors[0].desc.in();
        EXPECT_TRUE(ends_with(description, c.ending)) << description;
        EXPECT_NE(description.find("a/b/c/x"), std::string::npos) << description;
        EXPECT_NE(description.find("the write of 3"), std::string::npos) << description;
        // The library's errors follow, as they were.
        EXPECT_STREQ(told.errors[1].reason.in(), c.errors[0].reason);
        EXPECT_EQ(Mensurex_ns::refused_for_attribute(failure), c.relearn);
    }
}

TEST(WriteFailureTest, TheGuardsOwnErrorsAlreadySayItAndPassAsTheyAre)
{
    const Tango::DevFailed guard = library_failure(
        Kind::plain, {{Mensurex_ns::MENSUREX_REMOTE_TIMEOUT, "did not answer the write of 3: nothing was written"}});
    const Tango::DevFailed told = Mensurex_ns::explained_write_failure(guard, "a/b/c/x", "the write of 3");
    ASSERT_EQ(told.errors.length(), 1u);
    EXPECT_STREQ(told.errors[0].desc.in(), "did not answer the write of 3: nothing was written");
}

TEST(WriteFailureTest, AFailureBeforeTheWriteWasSentSaysNothingWasWrittenWhateverItWas)
{
    const Tango::DevFailed lost = library_failure(
        Kind::communication_failed,
        {{"API_CorbaException", "COMM_FAILURE CORBA system exception: COMM_FAILURE_WaitingForReply"}});
    const Tango::DevFailed told = Mensurex_ns::unsent_write_failure(lost, "a/b/c/x", "the write of 3");
    EXPECT_STREQ(told.errors[0].reason.in(), Mensurex_ns::MENSUREX_WRITE_NOT_SENT);
    EXPECT_TRUE(ends_with(told.errors[0].desc.in(), NOT_WRITTEN)) << told.errors[0].desc.in();
}

TEST(WriteFailureTest, AConnectionThatFailedMayMeanARestartedRemoteButARefusalDoesNot)
{
    EXPECT_TRUE(Mensurex_ns::connection_broken(library_failure(
        Kind::communication_failed,
        {{"API_CorbaException", "COMM_FAILURE CORBA system exception: COMM_FAILURE_WaitingForReply"}})));
    EXPECT_TRUE(Mensurex_ns::connection_broken(
        library_failure(Kind::connection_failed, {{"API_CantConnectToDevice", "Failed to connect"}})));
    EXPECT_FALSE(Mensurex_ns::connection_broken(library_failure(Kind::plain, {{"PEER_FAILURE", "no"}})));
    EXPECT_FALSE(
        Mensurex_ns::connection_broken(library_failure(Kind::plain, {{"API_AttrNotFound", "x attribute not found"}})));
}

// What a failed subscription to the remote's events tells: a failure that
// may pass is made again later, a refusal is not. The stacks are those
// libtango 9.3.4 throws from subscribe_event, the reason of the admin
// device's command on top of the remote's.
TEST(WriteFailureTest, ASubscriptionFailedForNowMayPassButARefusalDoesNot)
{
    struct Subscription {
        const char *what;
        Kind kind;
        std::vector<Error> errors;
        bool may_pass;
    };
    const std::vector<Subscription> cases = {
        {"the admin device's command timed out", Kind::communication_failed,
         {{"API_CorbaException", "TRANSIENT CORBA system exception: TRANSIENT_CallTimedout"},
          {"API_DeviceTimedOut", "Timeout (100 mS) exceeded on device dserver/peer/1, command ZmqEventSubscriptionChange"},
          {"API_DSFailedRegisteringEvent", "Failed to connect to event channel for device a/b/c"}},
         true},
        {"the library's own command bound", Kind::plain,
         {{"API_CommandTimedOut", "Command timed out"}, {"API_DSFailedRegisteringEvent", "Failed to connect"}}, true},
        {"the remote's server not reachable", Kind::connection_failed,
         {{"API_CorbaException", "TRANSIENT CORBA system exception: TRANSIENT_ConnectFailed"},
          {"API_CantConnectToDevice", "Failed to connect to device a/b/c"}},
         true},
        {"the database not reachable", Kind::connection_failed,
         {{"API_CorbaException", "TRANSIENT CORBA system exception: TRANSIENT_ConnectFailed"},
          {"API_CantConnectToDatabase", "Failed to connect to database on host db with port 10000"}},
         true},
        {"no change event configured", Kind::plain,
         {{"API_AttributePollingNotStarted", "The polling (necessary to send events) for the attribute x is not started"},
          {"API_CommandFailed", "Failed to execute command_inout on device dserver/peer/1, command ZmqEventSubscriptionChange"},
          {"API_DSFailedRegisteringEvent", "Device server send exception while trying to register event"}},
         false},
        {"no change criteria set", Kind::plain,
         {{"API_EventPropertiesNotSet", "Event properties (abs_change or rel_change) for attribute x are not set"},
          {"API_CommandFailed", "Failed to execute command_inout on device dserver/peer/1"}},
         false},
        {"no such attribute", Kind::plain, {{"API_AttrNotFound", "x attribute not found"}}, false},
    };
    for (const Subscription &c : cases)
        EXPECT_EQ(Mensurex_ns::may_pass(library_failure(c.kind, c.errors)), c.may_pass) << c.what;
}

}  // namespace
