// What a client is told of a write to the remote that failed: whether the
// remote may still apply it, whatever the library's error.
#pragma once

#include <tango.h>

#include <string>

namespace Mensurex_ns {

// How a message about a write ends when the write may have reached the
// remote, and when it cannot have.
constexpr char MAY_STILL_APPLY[] = ": the remote may still apply it";
constexpr char NOTHING_WRITTEN[] = ": nothing was written";

// The failure of `request` (e.g. "the write of 3 (set-point 1)") to the
// remote attribute `attribute_name` (already made safe to show), with the
// device's error above the library's: MENSUREX_WRITE_UNCONFIRMED when the
// request went out and no reply came, MENSUREX_WRITE_NOT_SENT when no
// connection could be made, MENSUREX_WRITE_REFUSED when the remote refused
// it. The guard's own errors (MENSUREX_REMOTE_TIMEOUT) say it already and
// are returned as they are.
Tango::DevFailed explained_write_failure(const Tango::DevFailed &failure, const std::string &attribute_name,
                                         const std::string &request);

// The failure of what comes before `request` was sent (learning the remote
// attribute again): MENSUREX_WRITE_NOT_SENT, whatever the library's error,
// or the guard's own errors as they are.
Tango::DevFailed unsent_write_failure(const Tango::DevFailed &failure, const std::string &attribute_name,
                                      const std::string &request);

}  // namespace Mensurex_ns
