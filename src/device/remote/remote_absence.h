// What a remote's failures showed once it answers again: whoever depends on
// the remote's own state (the subscriptions it serves) learns from it
// whether the remote was gone or only its connection broke.
#pragma once

#include <chrono>
#include <cstdint>

namespace Mensurex_ns {

struct RemoteAbsence {
    // A connection to it was refused at once: nothing listened at its
    // address, so its process was gone. A connection attempt that timed out
    // (a host that drops packets, a lost SYN over a lossy link) or a
    // connection that broke does not count.
    bool refused = false;
    // When the first of the calls it failed was made.
    std::chrono::steady_clock::time_point since{};
};

// How many times a remote answered again after failing, and what the
// failures before the last answer showed.
struct RemoteReturns {
    std::uint64_t count = 0;
    RemoteAbsence last;
};

}  // namespace Mensurex_ns
