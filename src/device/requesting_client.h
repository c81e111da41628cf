// Which client a request of a device comes from, as far as Tango tells.
#pragma once

#include <tango.h>

#include <cstdint>

namespace Mensurex_ns {

// The client that never says who it is (a client of IDL 3 or older, whose
// requests carry no identity): all such clients count as one.
constexpr std::uint64_t UNNAMED_CLIENT = 0;

// A number equal for the requests of one client process, from the identity
// that Tango's clients of IDL 4 and later send with a write (the language,
// the process id or the Java client's identifier) and the address it comes
// from; for the request the calling thread serves. Distinct processes may
// rarely share a number (an IPv6 address or a Java client is hashed): their
// writes then keep each other's order, as one client's do.
std::uint64_t requesting_client(Tango::DeviceImpl &device);

}  // namespace Mensurex_ns
