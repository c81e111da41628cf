// The statuses the device shows and the texts of its initialisation
// failures, made in one place: operators' tools and the manual page look for
// these texts. Knows nothing of Tango.
#pragma once

#include <string>

namespace Mensurex_ns {

// Where every run of init_device starts.
constexpr char NOT_INITIALISED[] = "Not initialised";

// The statuses of a missing expression property.
constexpr char VARIABLE_NAME_MISSING_STATUS[] = "Variable_name properties is missing...";
constexpr char EXPRESSION_READ_MISSING_STATUS[] = "expression_read for reading properties is missing...";
constexpr char EXPRESSION_WRITE_MISSING_STATUS[] = "expression_write for writing properties is missing...";

// The statuses of a proxy that could not be built, inside the brackets of
// initialization_error; the attribute's name and why follow.
constexpr char CONNECTION_FAILED_STATUS[] = "TANGO_CONNECTION_FAILED caught while initializing DeviceProxy";
constexpr char WRONG_NAME_STATUS[] = "TANGO_WRONG_NAME_SYNTAX_ERROR caught while initializing DeviceProxy";
constexpr char OUT_OF_MEMORY_STATUS[] = "OUT_OF_MEMORY exception caught while initializing DeviceProxy";

// "Initialization error [CAUGHT]": how the status of every initialisation
// that a failure stopped begins.
std::string initialization_error(const std::string &caught);

// The status of a proxy refused with `reason` and `description` (already
// made safe to show), for a reason without a status of its own.
std::string proxy_refused(const std::string &reason, const std::string &description);

// The status of properties that the database could not give.
std::string properties_unreadable(const std::string &reason, const std::string &description);

// The status of a remote served by this server (`served_by`), and of one
// whose chain of such remotes leads back to the device (`chain`, as
// chain_text gives it). `remote` is already made safe to show.
std::string remote_loop_status(const std::string &remote, const std::string &chain);
std::string local_remote_status(const std::string &remote, const std::string &served_by);

// The end of the status of a remote that the device connects again by itself.
std::string retry_note(long next_attempt_ms);

// The status of a remote that the device connects again by itself:
// `caught` (CONNECTION_FAILED_STATUS, or the reason of a remote that answers
// but cannot serve), the attribute and why (both already made safe to
// show), and when it tries next. An initialisation and a reconnection give
// the same.
std::string retried_status(const std::string &caught, const std::string &attribute, const std::string &why,
                           long next_attempt_ms);

// "The device is in STATE state."
std::string state_status(const char *state_name);

// What the log and Status say of a property that an initialisation found
// removed from the database, and whose earlier value (already made safe to
// show) it kept: which property, the value, and how to clear it.
std::string kept_property_notice(const std::string &name, const std::string &value);

}  // namespace Mensurex_ns
