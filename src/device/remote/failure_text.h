// What the device quotes of a Tango failure in its statuses and log lines.
#pragma once

#include <tango.h>

#include <string>

namespace Mensurex_ns {

// The reason and description of a failure's first error, as they came (a
// remote's texts may be a megabyte of anything: show them with shown_text).
struct FirstError {
    std::string reason = "UNKNOWN";
    std::string description;
};

FirstError first_error(const Tango::DevFailed &failure);

// Why a remote could not be used, in one line: the first error's reason and
// the first line of its description, and the same of the deepest error when
// there are several (Tango puts the cause there, e.g. the CORBA failure);
// each text shown (shown_text).
std::string failure_summary(const Tango::DevFailed &failure);

// Every error of a failure, "REASON: DESCRIPTION (ORIGIN)" joined by " / ",
// each text shown (shown_text): a log line stays one line of a bounded
// length whatever a remote put in its texts. Past MAX_LOGGED_ERRORS errors,
// the line says how many more there were.
constexpr unsigned MAX_LOGGED_ERRORS = 8;
std::string failure_log_line(const Tango::DevFailed &failure);

// The same errors with every text shown: what the device passes on of a
// remote's failure to its own clients.
Tango::DevErrorList shown_errors(const Tango::DevErrorList &errors);

// The reasons of every error, joined by "/": what tells one kind of
// failure from another (a time-out from a refused connection, under the
// device's own reason).
std::string reason_chain(const Tango::DevFailed &failure);

}  // namespace Mensurex_ns
