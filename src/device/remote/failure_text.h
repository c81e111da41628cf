// What the device quotes of a Tango failure in its statuses and log lines.
#pragma once

#include <tango.h>

#include <string>

namespace Mensurex_ns {

// The reason and description of a failure's first error.
struct FirstError {
    std::string reason = "UNKNOWN";
    std::string description;
};

FirstError first_error(const Tango::DevFailed &failure);

// Why a remote could not be used, in one line: the first error's reason and
// the first line of its description, and the same of the deepest error when
// there are several (Tango puts the cause there, e.g. the CORBA failure).
std::string failure_summary(const Tango::DevFailed &failure);

// Every error of a failure, "REASON: DESCRIPTION (ORIGIN)" joined by " / ",
// escaped: a log line stays one line whatever a remote put in its texts.
std::string failure_log_line(const Tango::DevFailed &failure);

}  // namespace Mensurex_ns
