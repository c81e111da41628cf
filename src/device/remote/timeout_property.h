// The Remote_timeout property: how long a Mensurex device waits for its
// remote device. Knows nothing of Tango.
#pragma once

#include <string>

namespace Mensurex_ns {

// How long the library's calls that have no timeout of their own may take
// (it makes such calls when it reconnects to a device), in every device of
// the server: libtango's own bound of a connection attempt
// (Tango::NARROW_CLNT_TIMEOUT, which call_bounds.cpp holds it to).
constexpr long LIBRARY_CALL_BOUND_MS = 100;
// Each remote call gets this share of Remote_timeout (see call_bounds.cpp).
constexpr long REMOTE_CALLS_PER_TIMEOUT = 3;

// Used when the Remote_timeout property is absent or empty. A client with
// Tango's default timeout (3 s) then gets Mensurex's answer well before its
// own timeout, even when it waited for another client's request first.
constexpr long DEFAULT_REMOTE_TIMEOUT_MS = 2000;
// The same, as the default registered with the property.
constexpr const char DEFAULT_REMOTE_TIMEOUT_TEXT[] = "2000";
// Each remote call gets a third of Remote_timeout, and a reconnection the
// library's bound above: a shorter Remote_timeout could not be kept.
constexpr long MIN_REMOTE_TIMEOUT_MS = REMOTE_CALLS_PER_TIMEOUT * LIBRARY_CALL_BOUND_MS;
// Anything longer is a typing error: no client waits a minute for a value.
constexpr long MAX_REMOTE_TIMEOUT_MS = 60000;
// The time in milliseconds given by the Remote_timeout text `text`: the
// default for an empty text (blanks only count as empty). Returns false,
// with `problem` set to the device status that explains it, for a text
// that is not a whole number from MIN_REMOTE_TIMEOUT_MS to
// MAX_REMOTE_TIMEOUT_MS.
bool parse_remote_timeout(const std::string &text, long &milliseconds, std::string &problem);

}  // namespace Mensurex_ns
