#include "device/remote/error_stack.h"

#include "device/remote/failure_text.h"

namespace Mensurex_ns {

Tango::DevErrorList errors_with_ours_first(const char *reason, const std::string &description, const char *origin,
                                           const Tango::DevErrorList &below)
{
    const Tango::DevErrorList shown_below = shown_errors(below);
    Tango::DevErrorList errors;
    errors.length(shown_below.length() + 1);
    errors[0].reason = Tango::string_dup(reason);
    errors[0].desc = Tango::string_dup(description.c_str());
    errors[0].origin = Tango::string_dup(origin);
    errors[0].severity = Tango::ERR;
    for (CORBA::ULong i = 0; i < shown_below.length(); ++i)
        errors[i + 1] = shown_below[i];
    return errors;
}

}  // namespace Mensurex_ns
