#include "device/remote/write_failure.h"

#include "device/remote/error_stack.h"
#include "device/remote/failure_kind.h"
#include "device/remote/failure_text.h"
#include "device/remote/reasons.h"
#include "common/shown_text.h"

namespace Mensurex_ns {

namespace {

const char *const ORIGIN = "Mensurex::write_Value";

}  // namespace

Tango::DevFailed explained_write_failure(const Tango::DevFailed &failure, const std::string &attribute_name,
                                         const std::string &request)
{
    if (first_error(failure).reason == MENSUREX_REMOTE_TIMEOUT)
        return failure;
    const std::string why = " (" + shown_text(failure_summary(failure)) + ")";
    switch (write_fate(failure)) {
    case WriteFate::not_sent:
        return Tango::DevFailed(errors_with_ours_first(
            MENSUREX_WRITE_NOT_SENT,
            "The remote attribute " + attribute_name + " could not be reached for " + request + why + NOTHING_WRITTEN,
            ORIGIN, failure.errors));
    case WriteFate::maybe_applied:
        return Tango::DevFailed(errors_with_ours_first(
            MENSUREX_WRITE_UNCONFIRMED,
            "The remote attribute " + attribute_name + " gave no reply to " + request +
                ": the connection failed while it was sent or before its reply" + why + MAY_STILL_APPLY,
            ORIGIN, failure.errors));
    case WriteFate::refused: break;
    }
    return Tango::DevFailed(errors_with_ours_first(
        MENSUREX_WRITE_REFUSED, "The remote attribute " + attribute_name + " refused " + request + why + NOTHING_WRITTEN,
        ORIGIN, failure.errors));
}

Tango::DevFailed unsent_write_failure(const Tango::DevFailed &failure, const std::string &attribute_name,
                                      const std::string &request)
{
    if (first_error(failure).reason == MENSUREX_REMOTE_TIMEOUT)
        return failure;
    return Tango::DevFailed(errors_with_ours_first(
        MENSUREX_WRITE_NOT_SENT,
        "The remote attribute " + attribute_name + " could not be asked for its configuration before " + request +
            " (" + shown_text(failure_summary(failure)) + ")" + NOTHING_WRITTEN,
        ORIGIN, failure.errors));
}

}  // namespace Mensurex_ns
