// The error stacks the device sends: its own error first, so that clients see
// it as the reason, and the library's or the remote's errors after it for
// whoever wants the details.
#pragma once

#include <tango.h>

#include <string>

namespace Mensurex_ns {

// An error `reason` with `description`, raised at `origin`, above the errors
// of `below` (none when empty), whose texts are shown (shown_errors): a
// remote's error of a megabyte reaches no client whole.
Tango::DevErrorList errors_with_ours_first(const char *reason, const std::string &description, const char *origin,
                                           const Tango::DevErrorList &below = Tango::DevErrorList());

}  // namespace Mensurex_ns
