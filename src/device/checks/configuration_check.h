// What an initialisation refuses in the device's properties before it asks
// any remote, and once the remotes are connected. Knows nothing of Tango:
// the properties come in as texts and the search for remotes that this
// server serves as a lookup.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "device/checks/remote_loop.h"

namespace Mensurex_ns {

// The device properties as the database gave them.
struct Configuration {
    std::string attribute_read;
    std::string attribute_write;
    std::string expression_read;
    std::string expression_write;
    std::string variable_name;
    std::string remote_timeout;
};

// Why a configuration is refused: the device's status, and the line on the
// console (not always the same words: operators' scripts read both).
struct Refusal {
    std::string status;
    std::string console;
    // The refusal is also an error line of the device's log.
    bool logged = false;
};

// The database's own limit of one property value: an expression longer than
// that cannot have come from an operator, and is refused before it is
// parsed, which would take seconds for a megabyte.
constexpr std::size_t MAX_EXPRESSION_BYTES = 64 * 1024;

// Remote_timeout (its milliseconds go to `timeout_ms`), the lengths of the
// expressions, and, asked last, the remote that `local_remote` finds this
// server serving itself (see remote_loop.h): the first refusal, none when
// all pass.
std::optional<Refusal> refusal_before_connecting(const Configuration &configuration, long &timeout_ms,
                                                 const std::function<LocalRemote()> &local_remote);

// The refusal of the remote that `local` found this server serving (see
// remote_loop.h); none when it found none.
std::optional<Refusal> refusal_of_local(const LocalRemote &local);

// The variable, which no built-in may shadow, and both expressions, which
// must be given: the first
// refusal, none when all are. `echo` gets the console line of each
// expression that passed, before the next is checked.
std::optional<Refusal> refusal_of_expressions(const Configuration &configuration,
                                              const std::function<void(const std::string &)> &echo);

}  // namespace Mensurex_ns
