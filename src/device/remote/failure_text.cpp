#include "device/remote/failure_text.h"

#include "common/shown_text.h"

namespace Mensurex_ns {

namespace {

std::string first_line(const std::string &text)
{
    return text.substr(0, text.find('\n'));
}

// The reason of an error: a remote's word, kept short.
constexpr std::size_t REASON_LIMIT = 256;

std::string shown_reason(const char *reason)
{
    return shown_text(reason, REASON_LIMIT);
}

}  // namespace

FirstError first_error(const Tango::DevFailed &failure)
{
    FirstError first;
    if (failure.errors.length() > 0) {
        first.reason = failure.errors[0].reason.in();
        first.description = failure.errors[0].desc.in();
    }
    return first;
}

std::string failure_summary(const Tango::DevFailed &failure)
{
    const CORBA::ULong count = failure.errors.length();
    if (count == 0)
        return "UNKNOWN";
    auto one = [&](CORBA::ULong i) {
        return shown_reason(failure.errors[i].reason.in()) + ": " + shown_text(first_line(failure.errors[i].desc.in()));
    };
    std::string summary = one(0);
    if (count > 1)
        summary += " (" + one(count - 1) + ")";
    return summary;
}

std::string failure_log_line(const Tango::DevFailed &failure)
{
    const CORBA::ULong count = failure.errors.length();
    if (count == 0)
        return "UNKNOWN";
    std::string line;
    for (CORBA::ULong i = 0; i < count && i < MAX_LOGGED_ERRORS; ++i) {
        if (i > 0)
            line += " / ";
        line += shown_reason(failure.errors[i].reason.in()) + ": " + shown_text(failure.errors[i].desc.in()) + " (" +
                shown_text(failure.errors[i].origin.in(), REASON_LIMIT) + ")";
    }
    if (count > MAX_LOGGED_ERRORS)
        line += " / ...[" + std::to_string(count) + " errors in all]";
    return line;
}

Tango::DevErrorList shown_errors(const Tango::DevErrorList &errors)
{
    Tango::DevErrorList shown;
    shown.length(errors.length());
    for (CORBA::ULong i = 0; i < errors.length(); ++i) {
        shown[i].reason = Tango::string_dup(shown_reason(errors[i].reason.in()).c_str());
        shown[i].desc = Tango::string_dup(shown_text(errors[i].desc.in()).c_str());
        shown[i].origin = Tango::string_dup(shown_text(errors[i].origin.in(), REASON_LIMIT).c_str());
        shown[i].severity = errors[i].severity;
    }
    return shown;
}

std::string reason_chain(const Tango::DevFailed &failure)
{
    std::string chain;
    for (CORBA::ULong i = 0; i < failure.errors.length(); ++i)
        chain += (i > 0 ? "/" : "") + shown_reason(failure.errors[i].reason.in());
    return chain;
}

}  // namespace Mensurex_ns
