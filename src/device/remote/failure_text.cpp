#include "device/remote/failure_text.h"

#include "common/shown_text.h"

namespace Mensurex_ns {

namespace {

std::string first_line(const std::string &text)
{
    return text.substr(0, text.find('\n'));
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
        return std::string(failure.errors[i].reason.in()) + ": " + first_line(failure.errors[i].desc.in());
    };
    std::string summary = one(0);
    if (count > 1)
        summary += " (" + one(count - 1) + ")";
    return summary;
}

std::string failure_log_line(const Tango::DevFailed &failure)
{
    std::string line;
    for (CORBA::ULong i = 0; i < failure.errors.length(); ++i) {
        if (i > 0)
            line += " / ";
        line += std::string(failure.errors[i].reason.in()) + ": " + failure.errors[i].desc.in() + " (" +
                failure.errors[i].origin.in() + ")";
    }
    return escaped_text(line.empty() ? "UNKNOWN" : line);
}

}  // namespace Mensurex_ns
