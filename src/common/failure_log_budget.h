// Which failures of a device's requests reach its log. A polled Value of a
// remote that is down fails at every poll: each kind of failure of each
// kind of request is logged at most once per interval. The budgets are
// apart, so that the first failure of a new kind is always logged: a
// remote that froze after a read failed, a write that timed out while
// reads fail.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Mensurex_ns {

enum class FailedRequest { read, write, state };

// Not thread-safe: the device keeps it under its monitor.
class FailureLogBudget {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds INTERVAL{10};
    // The kinds kept apart per request; a remote that makes up a new reason
    // for every call shares one budget for the kinds beyond.
    static constexpr std::size_t KINDS_PER_REQUEST = 16;

    struct Admission {
        bool logged = false;
        // Failures of the same kind left out of the log since it was last
        // logged, when this one is logged.
        unsigned left_out = 0;
    };

    // Whether a failure of `request`, of kind `kind` (e.g. its reasons),
    // at `now`, is logged; the budget counts it either way.
    Admission admit(FailedRequest request, const std::string &kind, Clock::time_point now);

private:
    struct Kind {
        std::string name;
        Clock::time_point logged;
        unsigned left_out = 0;
    };
    struct Budgets {
        std::vector<Kind> kinds;
        // For the kinds beyond KINDS_PER_REQUEST.
        std::optional<Kind> beyond;
    };
    // Made at the first failure: every device holds a budget, and most
    // never fail (240 bytes each in a server of 10,000 devices).
    std::unique_ptr<std::array<Budgets, 3>> requests;

    static Admission admit_in(Kind &kind, Clock::time_point now);
};

}  // namespace Mensurex_ns
