// What the resolver says about host names: whether one is this machine, and
// whether two name one machine. Knows nothing of Tango.
#pragma once

#include <string>

namespace Mensurex_ns {

// `host` (a name or an address, in any form the resolver takes: "127.1",
// "0x7f000001", "0.0.0.0" ...) is this machine: a socket can be bound to
// an address it resolves to.
bool is_this_machine(const std::string &host);

// `first` and `second` name one machine: the same name in any case, both
// this machine, or an address in common.
bool same_host(const std::string &first, const std::string &second);

}  // namespace Mensurex_ns
